# Run by CPack once it made the Windows zip: archive.py writes it again in a fixed order with
# fixed times, and writes the sources archive beside it.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(COMMAND ${CPACK_RSAENCRYPT_PYTHON} ${CPACK_RSAENCRYPT_ARCHIVE} zip
                            ${package} ${CPACK_RSAENCRYPT_EPOCH}
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CPACK_RSAENCRYPT_PYTHON} ${CPACK_RSAENCRYPT_ARCHIVE} sources
                            ${CPACK_PACKAGE_DIRECTORY}/${CPACK_RSAENCRYPT_SOURCES} ${CPACK_RSAENCRYPT_DEPS}
                            ${CPACK_RSAENCRYPT_EPOCH}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
