# rsaseal and rsadecrypt against the stock age command, both ways, for messages of every size
# that matters to the format (empty, one byte, a chunk less one, one chunk, one and a byte,
# several chunks, a few megabytes) and for words: rsaseal's files opened by `age -d`, and
# `age -R` and `age -a -R` files opened by rsadecrypt, with rsakeygen's PKCS#8 key and with an
# OpenSSH key that ssh-keygen made, unencrypted and under a passphrase with each of its ciphers,
# and a file for two recipients. The programs run through the
# emulator where cross-built.
# Takes -DRSADECRYPT= -DKEY_DIR= (the own-key fixture's folder) -DWORK_DIR= -DEMULATOR= (its
# words joined by '|').
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
find_program(AGE age REQUIRED)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")

# Fails the case when the two files differ.
function(expect_same case expected actual)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${expected} ${actual}
                    RESULT_VARIABLE differ)
    if(differ)
        set(failures "${failures}\n  ${case}: the message differs" PARENT_SCOPE)
    endif()
endfunction()

# Runs the pipeline given (its COMMANDs) into sha256sum; fails the case when any command fails
# or the sum is not the one expected.
function(expect_sum case expected)
    execute_process(${ARGN} COMMAND sha256sum RESULTS_VARIABLE statuses OUTPUT_VARIABLE summed
                    ERROR_VARIABLE err WORKING_DIRECTORY ${WORK_DIR})
    string(REGEX MATCH "^[0-9a-f]+" summed "${summed}")
    list(REMOVE_ITEM statuses 0)
    if(statuses)
        set(failures "${failures}\n  ${case}: failed (${statuses}): ${err}" PARENT_SCOPE)
    elseif(NOT summed STREQUAL expected)
        set(failures "${failures}\n  ${case}: the message differs" PARENT_SCOPE)
    endif()
endfunction()

# Runs execute_process with the arguments given (COMMAND and its files); fails the case when the
# command does not succeed, since an empty message would otherwise pass for a run that failed.
macro(step case)
    execute_process(${ARGN} RESULT_VARIABLE status ERROR_VARIABLE err WORKING_DIRECTORY ${WORK_DIR})
    if(NOT status EQUAL 0)
        string(APPEND failures "\n  ${case}: failed (${status}): ${err}")
    endif()
endmacro()

# rsadecrypt opens a file under 4 MiB with libsodium's ChaCha20-Poly1305, a longer one with
# libcrypto's.
set(sizes 0 1 65535 65536 65537 200003 3000000 5000011)
# Each identity with the rsaseal built for its key, and the public key age encrypts to.
set(identities own ssh)
set(sealers ${KEY_DIR}/build/rsaseal ${KEY_DIR}/ssh-build/rsaseal)
set(recipients ${KEY_DIR}/own.ssh.pub ${KEY_DIR}/ssh.pub)
foreach(size IN LISTS sizes)
    set(message ${WORK_DIR}/m${size})
    execute_process(COMMAND head -c ${size} /dev/urandom OUTPUT_FILE ${message})
    foreach(identity rsaseal recipient IN ZIP_LISTS identities sealers recipients)
        set(key ${KEY_DIR}/${identity})
        if(identity STREQUAL own)
            set(key ${KEY_DIR}/own.pem)
        endif()
        set(case "${size} bytes, ${identity} key")
        # rsaseal, standard input -> age -d
        set(sealed ${WORK_DIR}/${identity}-${size}.age)
        step("${case}, rsaseal" COMMAND ${EMULATOR} ${rsaseal}${EXE_SUFFIX} ${sealed}
             INPUT_FILE ${message})
        step("${case}, rsaseal then age -d" COMMAND ${AGE} -d -i ${key} ${sealed}
             OUTPUT_FILE ${sealed}.out)
        expect_same("${case}, rsaseal then age -d" ${message} ${sealed}.out)
        # age -R and age -a -R -> rsadecrypt
        foreach(armor "" -a)
            set(made ${WORK_DIR}/${identity}-${size}${armor}.age)
            step("${case}, age ${armor} -R" COMMAND ${AGE} ${armor} -R ${recipient} ${message}
                 OUTPUT_FILE ${made})
            step("${case}, age ${armor} -R then rsadecrypt" COMMAND ${EMULATOR} ${RSADECRYPT}
                 ${key} ${made} OUTPUT_FILE ${made}.out)
            expect_same("${case}, age ${armor} -R then rsadecrypt" ${message} ${made}.out)
        endforeach()
    endforeach()
endforeach()

# Words: sealed as echo prints them.
file(WRITE ${WORK_DIR}/words "Code this message café\n")
step("words, rsaseal" COMMAND ${EMULATOR} ${KEY_DIR}/build/rsaseal${EXE_SUFFIX} Code this message
     café ${WORK_DIR}/words.age)
step("words" COMMAND ${AGE} -d -i ${KEY_DIR}/own.pem ${WORK_DIR}/words.age
     OUTPUT_FILE ${WORK_DIR}/words.out)
expect_same("words" ${WORK_DIR}/words ${WORK_DIR}/words.out)

# age's own command line, both ways: -o and an input file, and a pipe with no argument.
set(m ${WORK_DIR}/m200003)
step("rsaseal -o" COMMAND ${EMULATOR} ${KEY_DIR}/build/rsaseal${EXE_SUFFIX} -o
     ${WORK_DIR}/o.age ${m})
step("rsaseal -o, age -d -o" COMMAND ${AGE} -d -i ${KEY_DIR}/own.pem -o ${WORK_DIR}/o.out
     ${WORK_DIR}/o.age)
expect_same("rsaseal -o, age -d -o" ${m} ${WORK_DIR}/o.out)
step("rsaseal < in > out" COMMAND ${EMULATOR} ${KEY_DIR}/build/rsaseal${EXE_SUFFIX}
     INPUT_FILE ${m} OUTPUT_FILE ${WORK_DIR}/piped.age)
step("rsaseal < in > out, age -d" COMMAND ${AGE} -d -i ${KEY_DIR}/own.pem ${WORK_DIR}/piped.age
     OUTPUT_FILE ${WORK_DIR}/piped.out)
expect_same("rsaseal < in > out, age -d" ${m} ${WORK_DIR}/piped.out)
step("age -R -o" COMMAND ${AGE} -R ${KEY_DIR}/own.ssh.pub -o ${WORK_DIR}/r.age ${m})
step("age -R -o, rsadecrypt -o" COMMAND ${EMULATOR} ${RSADECRYPT} -o ${WORK_DIR}/r.out
     ${KEY_DIR}/own.pem ${WORK_DIR}/r.age)
expect_same("age -R -o, rsadecrypt -o" ${m} ${WORK_DIR}/r.out)

# Several recipients, this key's stanza last: rsadecrypt finds it by its tag.
set(both ${WORK_DIR}/both.age)
step("two recipients" COMMAND ${AGE} -R ${KEY_DIR}/other.ssh.pub -R ${KEY_DIR}/own.ssh.pub
     ${WORK_DIR}/words OUTPUT_FILE ${both})
step("two recipients, rsadecrypt" COMMAND ${EMULATOR} ${RSADECRYPT} ${KEY_DIR}/own.pem ${both}
     OUTPUT_FILE ${both}.out)
expect_same("two recipients" ${WORK_DIR}/words ${both}.out)

# The OpenSSH key under a passphrase with each cipher ssh-keygen offers, given in a passphrase
# file: the file for its public key, armored, opens with it.
file(WRITE ${WORK_DIR}/pass "a passphrase\n")
foreach(cipher aes128-ctr aes192-ctr aes256-ctr aes128-cbc aes192-cbc aes256-cbc 3des-cbc
               aes128-gcm@openssh.com aes256-gcm@openssh.com chacha20-poly1305@openssh.com)
    set(locked ${WORK_DIR}/ssh-${cipher})
    file(COPY_FILE ${KEY_DIR}/ssh ${locked})
    step("${cipher}, ssh-keygen -p" COMMAND ssh-keygen -q -p -N "a passphrase" -Z ${cipher}
         -a 1 -f ${locked} OUTPUT_QUIET)
    step("${cipher}, rsadecrypt" COMMAND ${EMULATOR} ${RSADECRYPT} --passphrase-file
         ${WORK_DIR}/pass ${locked} ${WORK_DIR}/ssh-65537-a.age OUTPUT_FILE ${locked}.out)
    expect_same("${cipher}, rsadecrypt" ${WORK_DIR}/m65537 ${locked}.out)
endforeach()

# A few hundred megabytes, sealed and opened on every core, both ways, with the ssh key. At most
# the message and one sealed file are on the disk at a time, and an opened message is summed
# from a pipe where it need not be a file: CI's disk is shared. Natively only: under the
# emulator it would take minutes.
if(NOT EMULATOR)
    set(big ${WORK_DIR}/big)
    execute_process(COMMAND head -c 250000007 /dev/urandom OUTPUT_FILE ${big})
    file(SHA256 ${big} big_sum)
    step("250 MB, rsaseal" COMMAND ${KEY_DIR}/ssh-build/rsaseal ${big}.age INPUT_FILE ${big})
    expect_sum("250 MB, rsaseal then age -d" ${big_sum} COMMAND ${AGE} -d -i ${KEY_DIR}/ssh
               ${big}.age)
    file(REMOVE ${big}.age)
    # Binary opened into a named file, as its own commit writes it; armored into a pipe.
    step("250 MB, age -R" COMMAND ${AGE} -R ${KEY_DIR}/ssh.pub -o ${big}.age ${big})
    step("250 MB, age -R then rsadecrypt -o" COMMAND ${RSADECRYPT} -o ${big}.opened
         ${KEY_DIR}/ssh ${big}.age)
    file(REMOVE ${big}.age)
    expect_sum("250 MB, age -R then rsadecrypt -o" ${big_sum} COMMAND cat ${big}.opened)
    file(REMOVE ${big}.opened)
    step("250 MB, age -a -R" COMMAND ${AGE} -a -R ${KEY_DIR}/ssh.pub -o ${big}-a.age ${big})
    expect_sum("250 MB, age -a -R then rsadecrypt" ${big_sum} COMMAND ${RSADECRYPT}
               ${KEY_DIR}/ssh ${big}-a.age)
    file(GLOB big_files ${big}*)
    file(REMOVE ${big_files})
endif()

if(failures)
    message(FATAL_ERROR "rsaseal and rsadecrypt against age:${failures}")
endif()
