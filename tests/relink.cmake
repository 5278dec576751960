# Follows NOTICES.md's steps for relinking the static rsaencrypt against another GMP: a GMP in a
# prefix of its own (here a copy of the machine's, with .pc files of its own), then
# PKG_CONFIG_PATH=PREFIX/lib/pkgconfig cmake --preset release and a build; then the link alone,
# with the link command NOTICES.md names. Each result must encrypt as the tested rsaencrypt does.
# Takes -DSOURCE_DIR= -DWORK_DIR= -DGMP_LIBDIR= (the machine's libgmp.a) -DRSAENCRYPT= (to compare).
file(READ ${SOURCE_DIR}/packaging/NOTICES.md.in notices)
if(NOT notices MATCHES "`cd build/([^ `]+) && sh ([^ `]+)` writes `build/rsaencrypt`")
    message(FATAL_ERROR "NOTICES.md.in gives no link command in the form the test runs")
endif()
set(link_folder ${CMAKE_MATCH_1})
set(link_script ${CMAKE_MATCH_2})
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/gmp)
file(MAKE_DIRECTORY ${prefix}/lib/pkgconfig ${prefix}/include)
file(COPY ${GMP_LIBDIR}/libgmp.a ${GMP_LIBDIR}/libgmpxx.a DESTINATION ${prefix}/lib)
foreach(header gmp.h gmpxx.h)
    find_file(found ${header} PATHS /usr/include /usr/include/x86_64-linux-gnu NO_CACHE
              REQUIRED)
    file(COPY ${found} DESTINATION ${prefix}/include)
    unset(found)
endforeach()
foreach(pc gmp gmpxx)
    set(requires "")
    if(pc STREQUAL gmpxx)
        set(requires "Requires: gmp\n")
    endif()
    file(WRITE ${prefix}/lib/pkgconfig/${pc}.pc
         "prefix=${prefix}\nlibdir=\${prefix}/lib\nincludedir=\${prefix}/include\n"
         "Name: ${pc}\nDescription: GMP in a prefix of its own\nVersion: 6\n${requires}"
         "Cflags: -I\${includedir}\nLibs: -L\${libdir} -l${pc}\n")
endforeach()

# The steps as NOTICES.md gives them, in a build folder of the test's (-B) with the shipped key.
set(build ${WORK_DIR}/build)
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig
            ${CMAKE_COMMAND} --preset release -B ${build} -DRSAENCRYPT_PUBLIC_KEY=
    WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target rsaencrypt --parallel 8
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(READ ${build}/${link_folder}/${link_script} link_line)
string(FIND "${link_line}" "-L${prefix}/lib" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the link does not take GMP from ${prefix}/lib: ${link_line}")
endif()

# Encrypts with program into name and fails unless it writes what the tested rsaencrypt writes.
execute_process(COMMAND ${RSAENCRYPT} Relinked at will expected.txt WORKING_DIRECTORY ${WORK_DIR}
                COMMAND_ERROR_IS_FATAL ANY)
function(encrypts_alike program name)
    execute_process(COMMAND ${program} Relinked at will ${name} WORKING_DIRECTORY ${WORK_DIR}
                    COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${WORK_DIR}/expected.txt expected)
    file(READ ${WORK_DIR}/${name} got)
    if(NOT got STREQUAL expected)
        message(FATAL_ERROR "${program} does not encrypt as ${RSAENCRYPT} does")
    endif()
endfunction()
encrypts_alike(${build}/rsaencrypt rebuilt.txt)

# The link alone, from the objects, with the command NOTICES.md gives.
file(REMOVE ${build}/rsaencrypt)
execute_process(COMMAND sh ${link_script} WORKING_DIRECTORY ${build}/${link_folder}
                COMMAND_ERROR_IS_FATAL ANY)
encrypts_alike(${build}/rsaencrypt relinked.txt)
