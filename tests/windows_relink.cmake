# Follows the steps that the Windows zip's NOTICES.md gives for relinking the programs against
# another GMP, on the sources archive packed beside it: its two blocks of commands run as they
# are written, and between them "your GMP" installed into the copy of the libraries as GMP's
# make install puts it there (here the GMP this build linked, installed anew). The programs
# built must take every library from that copy, never from the folder it was copied from, and
# must do what the released ones do: rsaencrypt.exe the same ciphertext, and the others the same
# --version, the commit and the key included.
# Takes -DRELEASE_DIR= (where windows_release_pack wrote the zip and the sources archive)
# -DRELEASE_NAME= -DWORK_DIR= -DDEPS= (this build's libraries) -DEMULATOR= (its words joined by
# '|').
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
file(REMOVE_RECURSE ${WORK_DIR})
file(ARCHIVE_EXTRACT INPUT ${RELEASE_DIR}/${RELEASE_NAME}.zip DESTINATION ${WORK_DIR}/zip)
set(released ${WORK_DIR}/zip/${RELEASE_NAME})
file(COPY ${RELEASE_DIR}/${RELEASE_NAME}-sources.tar.xz DESTINATION ${WORK_DIR})

file(READ ${released}/NOTICES.md notices)
string(REGEX MATCHALL "```sh\n[^`]*```" blocks "${notices}")
list(LENGTH blocks count)
if(NOT count EQUAL 2)
    message(FATAL_ERROR "NOTICES.md gives ${count} blocks of commands, not the two that relink")
endif()
# Runs a block with sh, stopping at the first command that fails, in folder; where it ends goes
# into the variable named by end.
function(run_block index folder end)
    list(GET blocks ${index} block)
    string(REGEX REPLACE "^```sh\n(.*)```$" "\\1" block "${block}")
    execute_process(COMMAND sh -ec "${block}pwd" WORKING_DIRECTORY ${folder}
                    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "NOTICES.md's commands failed:\n${block}\n${out}")
    endif()
    string(REGEX MATCH "[^\n]+\n$" last "${out}")
    string(STRIP "${last}" last)
    set(${end} ${last} PARENT_SCOPE)
endfunction()

run_block(0 ${WORK_DIR} source)
# Your GMP, installed with --prefix=DEPS as its make install does: headers, static libraries
# and pkg-config files naming that prefix.
cmake_path(SET deps NORMALIZE "${source}/../deps")
if(deps STREQUAL DEPS OR NOT EXISTS ${deps}/lib/libcrypto.a)
    message(FATAL_ERROR "NOTICES.md's commands make no copy of the libraries in ${deps}")
endif()
file(COPY ${DEPS}/include/gmp.h ${DEPS}/include/gmpxx.h DESTINATION ${deps}/include)
file(COPY ${DEPS}/lib/libgmp.a ${DEPS}/lib/libgmpxx.a DESTINATION ${deps}/lib)
foreach(pc gmp gmpxx)
    file(READ ${DEPS}/lib/pkgconfig/${pc}.pc text)
    string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=${deps}" text "${text}")
    file(WRITE ${deps}/lib/pkgconfig/${pc}.pc "${text}")
endforeach()
set(ENV{CMAKE_BUILD_PARALLEL_LEVEL} 4)
run_block(1 ${source} source)

# Every compile and link of the programs takes the copy, and nothing from the folder copied:
# their flags, link commands and the response files these name.
set(build ${source}/build-windows-release)
function(commands_of folder out)
    file(GLOB_RECURSE files ${folder}/flags.make ${folder}/link.txt ${folder}/*.rsp)
    set(text "")
    foreach(file IN LISTS files)
        file(READ ${file} content)
        string(APPEND text "${content}\n")
    endforeach()
    set(${out} "${text}" PARENT_SCOPE)
endfunction()
commands_of(${build}/src/programs/CMakeFiles/rsaencrypt.dir link_line)
commands_of(${build}/src/core/CMakeFiles/rsacore.dir core_flags)
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" deps_pattern "${deps}")
if(NOT link_line MATCHES "-L\"?${deps_pattern}/lib[\" ]"
   OR NOT core_flags MATCHES "-I\"?${deps_pattern}/include[\" ]")
    message(FATAL_ERROR "rsaencrypt is not built with GMP from ${deps}: ${link_line}${core_flags}")
endif()
file(GLOB_RECURSE commands ${build}/src/*/flags.make ${build}/src/*/link.txt ${build}/src/*.rsp)
foreach(command IN LISTS commands)
    file(READ ${command} text)
    string(FIND "${text}" "${DEPS}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "${command} takes a library from ${DEPS}, not from the copy")
    endif()
endforeach()

# Runs the released program and the relinked one with the same arguments, in folders of their
# own; fails unless they print the same and, where file is not "", write the same file.
function(expect_alike name file)
    foreach(which released relinked)
        set(folder ${released})
        if(which STREQUAL relinked)
            set(folder ${build})
        endif()
        file(MAKE_DIRECTORY ${WORK_DIR}/${which})
        execute_process(COMMAND ${EMULATOR} ${folder}/${name}.exe ${ARGN} ${file}
                        WORKING_DIRECTORY ${WORK_DIR}/${which} OUTPUT_VARIABLE ${which}
                        RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${folder}/${name}.exe ${ARGN} failed (${status})")
        endif()
        if(file)
            file(READ ${WORK_DIR}/${which}/${file} written)
            string(APPEND ${which} "${file}: ${written}")
        endif()
    endforeach()
    if(NOT relinked STREQUAL released)
        message(FATAL_ERROR "the relinked ${name}.exe ${ARGN} does not do what the released one "
                            "does:\n${relinked}\nnot\n${released}")
    endif()
endfunction()
expect_alike(rsaencrypt code.txt Relinked at will)
foreach(program rsaseal rsakeygen rsadecrypt)
    expect_alike(${program} "" --version)
endforeach()
