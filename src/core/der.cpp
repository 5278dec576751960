#include "core/der.hpp"

#include "core/ssh_wire.hpp"

namespace rsaencrypt {

namespace {

// A tag, its length (short form below 128, else the long form) and the content.
std::string element(char tag, const std::string& content) {
    std::string length;
    if (content.size() < 0x80) {
        length = std::string(1, static_cast<char>(content.size()));
    } else {
        for (std::size_t rest = content.size(); rest != 0; rest >>= 8) {
            length.insert(length.begin(), static_cast<char>(rest & 0xff));
        }
        length.insert(length.begin(), static_cast<char>(0x80 | length.size()));
    }
    return tag + length + content;
}

// A positive INTEGER: its big-endian bytes, a zero before a first byte whose top bit is set.
std::string integer(const mpz_class& value) {
    std::string bytes = big_endian(value);
    if (static_cast<unsigned char>(bytes[0]) & 0x80) {
        bytes.insert(bytes.begin(), '\0');
    }
    return element(0x02, bytes);
}

} // namespace

std::string rsa_public_key_der(const mpz_class& n, const mpz_class& e) {
    // rsaEncryption, 1.2.840.113549.1.1.1, with its NULL parameters.
    const std::string algorithm = element(
        0x30, element(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01") + std::string("\x05\x00", 2));
    const std::string key = element(0x30, integer(n) + integer(e));
    // The key in a BIT STRING with no unused bits.
    return element(0x30, algorithm + element(0x03, std::string(1, '\0') + key));
}

} // namespace rsaencrypt
