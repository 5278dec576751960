# Keys on a PKCS#11 token: URIs against RFC 7512's examples, and keys on SoftHSM2 tokens made
# in the build tree (no daemon: SOFTHSM2_CONF names a folder of their own) against what
# pkcs11-tool, openssl and GMP make of them.
add_executable(pkcs11_uri_tests pkcs11_uri_test.cpp)
target_link_libraries(pkcs11_uri_tests PRIVATE pkcs11_token GTest::gtest_main)
gtest_discover_tests(pkcs11_uri_tests NO_PRETTY_VALUES)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(token_dir ${CMAKE_CURRENT_BINARY_DIR}/softhsm)
# The one key that pkcs11-tool cannot make: its private half may not decrypt.
add_executable(sign_only_key sign_only_key.cpp)
target_link_libraries(sign_only_key PRIVATE PkgConfig::P11KIT)
add_test(NAME softhsm_tokens
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/softhsm_token.py ${token_dir}
                 $<TARGET_FILE:sign_only_key>)
set_tests_properties(softhsm_tokens PROPERTIES FIXTURES_SETUP softhsm)
set(token_environment SOFTHSM2_CONF=${token_dir}/softhsm2.conf)

add_executable(pkcs11_token_tests pkcs11_token_test.cpp)
target_link_libraries(pkcs11_token_tests PRIVATE pkcs11_token OpenSSL::Crypto GTest::gtest_main)
target_compile_definitions(pkcs11_token_tests PRIVATE TOKEN_DIR="${token_dir}")
# One at a time: SoftHSM2 keeps its tokens in files that parallel logins would share.
gtest_discover_tests(pkcs11_token_tests NO_PRETTY_VALUES
                     PROPERTIES FIXTURES_REQUIRED softhsm ENVIRONMENT ${token_environment}
                                RESOURCE_LOCK softhsm)

# rsakeygen --from the token's key, and rsaencrypt and rsaseal built with its public half.
set(token_build_dir ${CMAKE_CURRENT_BINARY_DIR}/token-key)
add_test(NAME token_key_build
         COMMAND ${CMAKE_COMMAND} -DRSAKEYGEN=$<TARGET_FILE:rsakeygen>
                 -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DWORK_DIR=${token_build_dir}
                 -DGENERATOR=${CMAKE_GENERATOR} -DCXX=${CMAKE_CXX_COMPILER}
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/token_key_build.cmake)
set_tests_properties(token_key_build PROPERTIES FIXTURES_SETUP token_key
                     FIXTURES_REQUIRED softhsm ENVIRONMENT ${token_environment}
                     RESOURCE_LOCK softhsm)
# rsadecrypt with the key on the token: the stock age's files, rsaencrypt's and rsaseal's, and
# each refusal, the PIN from a file, the URI's pin-source and a pseudo-terminal.
add_test(NAME token_end_to_end
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/token_end_to_end.py
                 $<TARGET_FILE:rsadecrypt> ${token_build_dir} ${token_dir})
set_tests_properties(token_end_to_end PROPERTIES FIXTURES_REQUIRED "softhsm;token_key"
                     ENVIRONMENT ${token_environment} RESOURCE_LOCK softhsm)
