# The age test kit's vectors translated to ssh-rsa stanzas for two keys made here: leaves
# WORK_DIR/key.pem, WORK_DIR/other.pem (PKCS#8 PEM, unencrypted, in the build folder only)
# and WORK_DIR/out with the translated files and manifest.tsv (name, expect, payload SHA-256).
# cmake -DWORK_DIR=... -DSOURCE_DIR=... -DPYTHON=... -P tests/testkit.cmake
foreach(var WORK_DIR SOURCE_DIR PYTHON)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()
find_program(OPENSSL openssl REQUIRED)
find_program(SSH_KEYGEN ssh-keygen REQUIRED)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
foreach(key key other)
    execute_process(COMMAND ${OPENSSL} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
                            -out ${WORK_DIR}/${key}.pem
                    RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
        message(FATAL_ERROR "openssl genpkey: ${error}")
    endif()
    # ssh-keygen refuses a private key that others may read.
    file(CHMOD ${WORK_DIR}/${key}.pem PERMISSIONS OWNER_READ OWNER_WRITE)
    execute_process(COMMAND ${SSH_KEYGEN} -y -f ${WORK_DIR}/${key}.pem
                    OUTPUT_FILE ${WORK_DIR}/${key}.ssh.pub
                    RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
        message(FATAL_ERROR "ssh-keygen -y: ${error}")
    endif()
endforeach()

execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/tests/testkit/translate.py
                        ${SOURCE_DIR}/tests/testkit/vectors ${WORK_DIR}/out
                        ${WORK_DIR}/key.ssh.pub ${WORK_DIR}/other.ssh.pub
                RESULT_VARIABLE failed ERROR_VARIABLE error)
if(failed)
    message(FATAL_ERROR "translate.py: ${error}")
endif()
if(error)
    message(STATUS "${error}")
endif()
