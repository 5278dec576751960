# Test fixture: rsakeygen --from writes the public half of the key on the SoftHSM2 token that
# softhsm_token.py made (token.pub.pem, token.ssh.pub), and rsaencrypt and rsaseal are built
# with it as a user does, -DRSAENCRYPT_PUBLIC_KEY=token.pub.pem.
# Takes -DRSAKEYGEN= -DSOURCE_DIR= -DWORK_DIR= -DGENERATOR= -DCXX=; SOFTHSM2_CONF is set.
file(MAKE_DIRECTORY ${WORK_DIR})
file(REMOVE ${WORK_DIR}/token.pem ${WORK_DIR}/token.pub.pem ${WORK_DIR}/token.ssh.pub)
execute_process(COMMAND ${RSAKEYGEN} --from "pkcs11:token=rsaencrypt-test;object=rsa" token
                WORKING_DIRECTORY ${WORK_DIR} ERROR_FILE ${WORK_DIR}/fingerprint.txt
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B build -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX}
            -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DRSAENCRYPT_STATIC=OFF
            -DRSAENCRYPT_PUBLIC_KEY=token.pub.pem
    WORKING_DIRECTORY ${WORK_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build build --target rsaencrypt rsaseal --parallel 4
                WORKING_DIRECTORY ${WORK_DIR} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
