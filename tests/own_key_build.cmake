# Test fixture: makes two key pairs with rsakeygen, then builds rsaencrypt and rsaseal with the
# public half of the first exactly as a user does, with -DRSAENCRYPT_PUBLIC_KEY=own.pub.pem, and
# rsaseal again (in ssh-build/) with a key that ssh-keygen made, -DRSAENCRYPT_PUBLIC_KEY=ssh.pub.
# Then switches a third build folder between keys (key_switch.cmake).
# Takes -DRSAKEYGEN= -DSOURCE_DIR= -DWORK_DIR= -DSWITCH_DIR= -DGENERATOR= -DCXX=, and when
# cross-built -DEMULATOR= (its words joined by '|'), -DTOOLCHAIN=, -DWINDOWS_DEPS=,
# -DWINEPREFIX= (the builds share it) and -DEXE_SUFFIX=.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
if(TOOLCHAIN)
    set(build_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DRSAENCRYPT_WINDOWS_DEPS=${WINDOWS_DEPS}
                      -DRSAENCRYPT_WINEPREFIX=${WINEPREFIX})
else()
    set(build_options -DCMAKE_CXX_COMPILER=${CXX})
endif()

file(MAKE_DIRECTORY ${WORK_DIR})
foreach(name own other)
    file(REMOVE ${WORK_DIR}/${name}.pem ${WORK_DIR}/${name}.pub.pem ${WORK_DIR}/${name}.ssh.pub)
    execute_process(COMMAND ${EMULATOR} ${RSAKEYGEN} ${name} WORKING_DIRECTORY ${WORK_DIR}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# An OpenSSH key pair as ssh-keygen makes it by default, but for its size, and a copy of the
# private key under a passphrase.
file(REMOVE ${WORK_DIR}/ssh ${WORK_DIR}/ssh.pub ${WORK_DIR}/ssh-locked)
execute_process(COMMAND ssh-keygen -q -t rsa -b 3072 -N "" -C "test key" -f ssh
                WORKING_DIRECTORY ${WORK_DIR} COMMAND_ERROR_IS_FATAL ANY)
file(COPY_FILE ${WORK_DIR}/ssh ${WORK_DIR}/ssh-locked)
execute_process(COMMAND ssh-keygen -q -p -N "a passphrase" -f ssh-locked
                WORKING_DIRECTORY ${WORK_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)

execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B build -G ${GENERATOR} ${build_options}
            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DRSAENCRYPT_STATIC=OFF
            -DRSAENCRYPT_PUBLIC_KEY=own.pub.pem
    WORKING_DIRECTORY ${WORK_DIR} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build build --target rsaencrypt rsaseal --parallel 8
                WORKING_DIRECTORY ${WORK_DIR} COMMAND_ERROR_IS_FATAL ANY)
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ssh-build -G ${GENERATOR} ${build_options}
            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DRSAENCRYPT_STATIC=OFF
            -DRSAENCRYPT_PUBLIC_KEY=ssh.pub
    WORKING_DIRECTORY ${WORK_DIR} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ssh-build --target rsaseal --parallel 8
                WORKING_DIRECTORY ${WORK_DIR} COMMAND_ERROR_IS_FATAL ANY)

include(${CMAKE_CURRENT_LIST_DIR}/key_switch.cmake)
