# Keys on a PKCS#11 token: URIs against RFC 7512's examples.
add_executable(pkcs11_uri_tests pkcs11_uri_test.cpp)
target_link_libraries(pkcs11_uri_tests PRIVATE pkcs11_token GTest::gtest_main)
gtest_discover_tests(pkcs11_uri_tests NO_PRETTY_VALUES)
