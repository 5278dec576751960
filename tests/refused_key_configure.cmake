# Configuring with a key that the build refuses (here a private key) names no fingerprint: in
# particular not the SHA-256 of empty input, which a digest of a failed conversion would be.
# Takes -DSOURCE_DIR= -DWORK_DIR= -DKEY= -DGENERATOR= -DCXX=.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX} -DBUILD_TESTING=OFF -DRSAENCRYPT_PUBLIC_KEY=${KEY}
    OUTPUT_VARIABLE out ERROR_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
if(NOT out MATCHES "built-in key: [^\n]*, SHA-256 fingerprint not computed: ")
    message(FATAL_ERROR "configuring with ${KEY} gave no word on its fingerprint:\n${out}")
endif()
if(out MATCHES "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
    message(FATAL_ERROR "configuring with ${KEY} printed the digest of nothing:\n${out}")
endif()
