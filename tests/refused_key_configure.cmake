# Configuring with a key that the build refuses fails, with rsakeysource's own line, and names
# no fingerprint: not the SHA-256 of empty input either, which a digest of a failed conversion
# would be. The ed25519 and 1024-bit keys are made here by ssh-keygen.
# Takes -DSOURCE_DIR= -DWORK_DIR= -DKEY_DIR= (the own-key fixture's folder) -DGENERATOR= -DCXX=.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
find_program(SSH_KEYGEN ssh-keygen REQUIRED)
foreach(kind ed25519 rsa)
    execute_process(COMMAND ${SSH_KEYGEN} -q -t ${kind} -b 1024 -N "" -C "" -f ${WORK_DIR}/${kind}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# Each key with the reason the build gives, worked out from its key policy.
set(keys ${KEY_DIR}/own.pem ${WORK_DIR}/ed25519.pub ${WORK_DIR}/rsa.pub)
set(reasons "it holds a private key\; give the public key (NAME.pub.pem)"
            "not an RSA public key" "a 1024-bit key\; at least 2048 bits are needed")
# One build folder for all: reconfigured with each key, as a user would, it builds its checker
# once.
set(empty_digest e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)
set(failures "")
foreach(key reason IN ZIP_LISTS keys reasons)
    get_filename_component(name ${key} NAME)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
                -DCMAKE_CXX_COMPILER=${CXX} -DBUILD_TESTING=OFF -DRSAENCRYPT_PUBLIC_KEY=${key}
        OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
    # rsakeysource may shorten a long name; the reason follows it.
    string(REGEX MATCH "rsakeysource: cannot use '[^'\n]*': ([^\n]*)" said "${out}")
    set(fault "")
    if(status EQUAL 0)
        set(fault "configuring succeeded")
    elseif(NOT CMAKE_MATCH_1 STREQUAL reason)
        set(fault "not refused with \"${reason}\"")
    elseif(out MATCHES "fingerprint|${empty_digest}")
        set(fault "a fingerprint was printed")
    endif()
    if(fault)
        string(APPEND failures "\n  ${name}: ${fault}:\n${out}")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "configuring with a refused key:${failures}")
endif()
