# Part of the own-key fixture: one build folder switched between keys as a user does it, with
# the Makefile generator: the shipped key, then the own key, then the other key, then the
# shipped key again. Each stage's rsaencrypt is kept as SWITCH_DIR/rsaencrypt-STAGE.
# Takes SOURCE_DIR, WORK_DIR (which holds the keys), SWITCH_DIR, build_options and EXE_SUFFIX.
file(REMOVE_RECURSE ${SWITCH_DIR})
file(MAKE_DIRECTORY ${SWITCH_DIR})
set(stages shipped a b shipped-again)
set(keys "" ${WORK_DIR}/own.pub.pem ${WORK_DIR}/other.pub.pem "")
foreach(stage key IN ZIP_LISTS stages keys)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B build -G "Unix Makefiles"
                ${build_options} -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
                -DRSAENCRYPT_STATIC=OFF
                -DRSAENCRYPT_PUBLIC_KEY=${key}
        WORKING_DIRECTORY ${SWITCH_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_COMMAND} --build build --target rsaencrypt --parallel 8
                    WORKING_DIRECTORY ${SWITCH_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(COPY_FILE ${SWITCH_DIR}/build/rsaencrypt${EXE_SUFFIX}
         ${SWITCH_DIR}/rsaencrypt-${stage}${EXE_SUFFIX})
endforeach()
