# Run by CPack once it made the Windows zip: archive.py writes it again in a fixed order with
# fixed times, and writes the sources archive beside it, with the programs' source as they were
# built: what packaging/source_commit.cmake finds now must be what the build found, in a git
# checkout, whose tracked files alone are the source.
include(${CPACK_RSAENCRYPT_SOURCE_DIR}/packaging/source_commit.cmake)
# No zip is left without the source that goes with it.
macro(refuse)
    file(REMOVE ${CPACK_PACKAGE_FILES})
    string(CONCAT reason ${ARGN})
    message(FATAL_ERROR "${reason}")
endmacro()
source_commit(${CPACK_RSAENCRYPT_SOURCE_DIR} commit digest checkout)
if(NOT checkout OR NOT commit)
    refuse("cannot put the programs' source into the sources archive: "
           "${CPACK_RSAENCRYPT_SOURCE_DIR} is no git checkout, so which of its files are the "
           "source is unknown; pack from a checkout (in an unpacked archive: git init && "
           "git add -A && git commit, then build again)")
endif()
file(READ ${CPACK_RSAENCRYPT_STATE} built)
if(NOT built STREQUAL "${commit}\n${digest}\n")
    refuse("the source is no longer what the programs were built from (now commit ${commit}): "
           "build again, then pack")
endif()
if(CPACK_RSAENCRYPT_KEY)
    file(SHA256 ${CPACK_RSAENCRYPT_KEY} key_digest)
    if(NOT key_digest STREQUAL CPACK_RSAENCRYPT_KEY_DIGEST)
        refuse("${CPACK_RSAENCRYPT_KEY} changed since configuring: build again, then pack")
    endif()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND ${CPACK_RSAENCRYPT_PYTHON} ${CPACK_RSAENCRYPT_ARCHIVE} zip
                            ${package} ${CPACK_RSAENCRYPT_EPOCH}
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CPACK_RSAENCRYPT_PYTHON} ${CPACK_RSAENCRYPT_ARCHIVE} sources
                            ${CPACK_PACKAGE_DIRECTORY}/${CPACK_RSAENCRYPT_SOURCES} ${CPACK_RSAENCRYPT_DEPS}
                            ${CPACK_RSAENCRYPT_EPOCH} ${CPACK_RSAENCRYPT_SOURCE_DIR} "${commit}"
                            ${CPACK_RSAENCRYPT_KEY}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
