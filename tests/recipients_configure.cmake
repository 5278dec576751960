# Configuring with a recipients file prints each recipient, in the file's order, with the
# fingerprint openssl computes (the OpenSSH key converted by ssh-keygen first) or the age1
# string that age-keygen -y derives; a duplicate is refused with its line.
# Takes -DSOURCE_DIR= -DWORK_DIR= -DKEY_DIR= (the own-key fixture's folder) -DGENERATOR= -DCXX=.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/keys)
find_program(AGE_KEYGEN age-keygen REQUIRED)
find_program(SSH_KEYGEN ssh-keygen REQUIRED)
find_program(OPENSSL openssl REQUIRED)
file(COPY_FILE ${KEY_DIR}/own.pub.pem ${WORK_DIR}/keys/own.pub.pem)
execute_process(COMMAND ${AGE_KEYGEN} -o ${WORK_DIR}/age.key ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${AGE_KEYGEN} -y ${WORK_DIR}/age.key OUTPUT_VARIABLE age_recipient
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OPENSSL} pkey -pubin -in ${KEY_DIR}/own.pub.pem -outform DER
                COMMAND ${OPENSSL} dgst -sha256 -r OUTPUT_VARIABLE own_digest
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${SSH_KEYGEN} -e -m PKCS8 -f ${KEY_DIR}/ssh.pub
                COMMAND ${OPENSSL} pkey -pubin -outform DER
                COMMAND ${OPENSSL} dgst -sha256 -r OUTPUT_VARIABLE ssh_digest
                COMMAND_ERROR_IS_FATAL ANY)
string(SUBSTRING "${own_digest}" 0 64 own_digest)
string(SUBSTRING "${ssh_digest}" 0 64 ssh_digest)
file(READ ${KEY_DIR}/ssh.pub ssh_line)
string(STRIP "${ssh_line}" ssh_line)

set(team ${WORK_DIR}/team.txt)
file(WRITE ${team} "# the team\nkeys/own.pub.pem\n${ssh_line}\n${age_recipient}\n")
set(failures "")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX} -DBUILD_TESTING=OFF -DRSAENCRYPT_PUBLIC_KEY=${team}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
set(wanted "-- recipient line 2: ssh-rsa ${own_digest}\n-- recipient line 3: ssh-rsa ${ssh_digest}\n"
           "-- recipient line 4: ${age_recipient}\n"
           "-- rsaencrypt keeps one key, the file's first RSA key (line 2)")
string(CONCAT wanted ${wanted})
string(FIND "${out}" "${wanted}" found)
if(NOT status EQUAL 0 OR found EQUAL -1)
    string(APPEND failures "\n  the three recipients were not listed as\n${wanted}\n:\n${out}")
endif()

file(APPEND ${team} "\n${ssh_line}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
            -DCMAKE_CXX_COMPILER=${CXX} -DBUILD_TESTING=OFF -DRSAENCRYPT_PUBLIC_KEY=${team}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT out MATCHES "rsakeysource: cannot use '[^'\n]*' line 6: the same key as line 3")
    string(APPEND failures "\n  a duplicate was not refused with its line:\n${out}")
endif()
file(REMOVE ${WORK_DIR}/age.key)
if(failures)
    message(FATAL_ERROR "configuring with a recipients file:${failures}")
endif()
