# Test fixture: makes two key pairs with rsakeygen, then builds rsaencrypt and rsaseal with the public
# half of the first exactly as a user does, with -DRSAENCRYPT_PUBLIC_KEY=own.pub.pem.
# Then switches a second build folder between keys (key_switch.cmake).
# Takes -DRSAKEYGEN= -DSOURCE_DIR= -DWORK_DIR= -DSWITCH_DIR= -DGENERATOR= -DCXX=, and when
# cross-built -DEMULATOR= (its words joined by '|'), -DTOOLCHAIN=, -DWINDOWS_DEPS= and
# -DEXE_SUFFIX=.
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
if(TOOLCHAIN)
    set(build_options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DRSAENCRYPT_WINDOWS_DEPS=${WINDOWS_DEPS})
else()
    set(build_options -DCMAKE_CXX_COMPILER=${CXX})
endif()

file(MAKE_DIRECTORY ${WORK_DIR})
file(REMOVE ${WORK_DIR}/own.pem ${WORK_DIR}/own.pub.pem ${WORK_DIR}/other.pem ${WORK_DIR}/other.pub.pem)
foreach(name own other)
    execute_process(COMMAND ${EMULATOR} ${RSAKEYGEN} ${name} WORKING_DIRECTORY ${WORK_DIR}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B build -G ${GENERATOR} ${build_options}
            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DRSAENCRYPT_STATIC=OFF
            -DRSAENCRYPT_PUBLIC_KEY=own.pub.pem
    WORKING_DIRECTORY ${WORK_DIR} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build build --target rsaencrypt rsaseal --parallel 8
                WORKING_DIRECTORY ${WORK_DIR} COMMAND_ERROR_IS_FATAL ANY)

include(${CMAKE_CURRENT_LIST_DIR}/key_switch.cmake)
