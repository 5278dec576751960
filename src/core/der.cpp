#include "core/der.hpp"

#include <cstdint>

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
    const std::string algorithm = element(0x30, std::string(rsa_encryption_algorithm));
    const std::string key = element(0x30, integer(n) + integer(e));
    // The key in a BIT STRING with no unused bits.
    return element(0x30, algorithm + element(0x03, std::string(1, '\0') + key));
}

std::optional<std::string_view> der_reader::element(unsigned char tag) {
    if (text_.size() < 2 || static_cast<unsigned char>(text_[0]) != tag) {
        return std::nullopt;
    }
    const auto first = static_cast<unsigned char>(text_[1]);
    std::size_t length = first;
    std::size_t head = 2;
    if (first >= 0x80) {
        // The long form, for 128 bytes and more: its length's bytes, none of them a leading zero.
        const std::size_t count = first & 0x7f;
        if (count == 0 || count > sizeof(std::uint32_t) || text_.size() < head + count ||
            text_[head] == '\0') {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length = length << 8 | static_cast<unsigned char>(text_[head + i]);
        }
        head += count;
        if (length < 0x80) {
            return std::nullopt;
        }
    }
    if (text_.size() - head < length) {
        return std::nullopt;
    }
    const std::string_view content = text_.substr(head, length);
    text_.remove_prefix(head + length);
    return content;
}

std::optional<mpz_class> der_reader::natural() {
    const std::optional<std::string_view> content = element(0x02);
    // Not empty, not negative, and a leading zero only before a byte whose top bit is set.
    if (!content || content->empty() || (static_cast<unsigned char>((*content)[0]) & 0x80) != 0 ||
        (content->size() > 1 && (*content)[0] == '\0' &&
         (static_cast<unsigned char>((*content)[1]) & 0x80) == 0)) {
        return std::nullopt;
    }
    return from_big_endian(*content);
}

} // namespace rsaencrypt
