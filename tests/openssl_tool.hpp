// What the tests have OpenSSL make or compute, independently of the code under test: the
// openssl command on POSIX; on Windows libcrypto itself, since wine neither waits for a Linux
// program nor passes it the pipes. Each stops the running test on an error.
#pragma once

#include <string>
#include <vector>

// openssl genpkey -out out OPTIONS... (-algorithm A, -pkeyopt NAME:VALUE).
void openssl_genpkey(const std::string& out, const std::vector<std::string>& options);

// openssl pkey -in private_key -pubout -out out.
void openssl_public_half(const std::string& private_key, const std::string& out);

// openssl pkey -in private_key -aes256 -passout pass:passphrase -out out.
void openssl_lock(const std::string& private_key, const std::string& out,
                  const std::string& passphrase);
// openssl rsa -inform DER -in der -traditional -out out: PKCS#1 DER as its PEM, unchecked.
void openssl_pkcs1_pem(const std::string& der, const std::string& out);
// openssl pkey -in private_key -out out: the key as PKCS#8, unchecked.
void openssl_pkcs8(const std::string& private_key, const std::string& out);
// openssl rsa -check -noout -in private_key: whether OpenSSL finds the key valid, its primes
// tested too.
bool openssl_rsa_check(const std::string& private_key);

// openssl pkeyutl -decrypt -inkey private_key -pkeyopt rsa_padding_mode:none -in in: bytes.
std::string openssl_raw_decrypt(const std::string& private_key, const std::string& in);

// RSA-OAEP with SHA-256 and MGF1-SHA-256, as openssl pkeyutl does it: the message in the file
// in encrypted to out under public_key; the file in decrypted with private_key, as bytes.
void openssl_oaep_encrypt(const std::string& public_key, const std::string& in,
                          const std::string& out);
std::string openssl_oaep_decrypt(const std::string& private_key, const std::string& in);

// The SHA-256 of the public key's DER SubjectPublicKeyInfo in hexadecimal, as
// `openssl pkey -pubin -outform DER | sha256sum` prints it; scratch is a folder for the DER.
// Empty where only the code's own means could compute it (Windows): the caller skips.
std::string openssl_fingerprint(const std::string& public_pem, const std::string& scratch);
