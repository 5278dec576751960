// Reference computations with OpenSSL, independent of the project's own code: the expected
// packing and RSA results that the programs are checked against.
#pragma once

#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/evp.h>

template <typename T, void (*Free)(T*)> struct openssl_deleter {
    void operator()(T* p) const { Free(p); }
};
using bignum = std::unique_ptr<BIGNUM, openssl_deleter<BIGNUM, BN_free>>;
using pkey = std::unique_ptr<EVP_PKEY, openssl_deleter<EVP_PKEY, EVP_PKEY_free>>;
using pkey_ctx = std::unique_ptr<EVP_PKEY_CTX, openssl_deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;

bignum decimal(const std::string& text);
std::string to_decimal(const BIGNUM* bn);

// text read as base-128 digits, first byte most significant.
bignum base128(const std::string& text);

// An RSA public key from its modulus and exponent, in decimal or as numbers; OpenSSL checks
// neither, so any pair can be made.
pkey public_key(const std::string& n, const std::string& e);
pkey public_key(const BIGNUM* n, const BIGNUM* e);

// key's public half as a SubjectPublicKeyInfo PEM file.
void write_public_pem(const std::string& path, const EVP_PKEY* key);

// Keys from PEM files, through OpenSSL's own readers; null if unreadable.
pkey read_public_pem(const std::string& path);
pkey read_private_pem(const std::string& path);

bignum key_param(const EVP_PKEY* key, const char* name); // OSSL_PKEY_PARAM_RSA_N, _E

// What rsaencrypt should write for the packed text under key: base128(text) encrypted by
// OpenSSL's raw RSA (no padding), in decimal, and a newline.
std::string expected_file(const EVP_PKEY* key, const std::string& text);

// The big-endian bytes of bn, left-padded to size.
std::string to_bytes(const BIGNUM* bn, int size);

// Standard base64 by OpenSSL's own codec (EVP_EncodeBlock, EVP_DecodeBlock).
std::string to_base64(const std::string& bytes);
std::string from_base64(const std::string& text);
