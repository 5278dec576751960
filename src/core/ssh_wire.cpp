/*
 * Converts numbers and strings to and from length-prefixed big-endian fields, and builds the RSA
 * key blob and its text line from them. Writing goes from big_endian() through ssh_mpint() to
 * ssh_rsa_blob(); reading goes through ssh_reader, which drops each field from the front of its
 * view, so the fields must be asked for in the order they were written.
 */
#include "core/ssh_wire.hpp"

#include <algorithm>

#include "core/base64.hpp"

namespace rsaencrypt {

std::size_t byte_size(const mpz_class& value) {
    // GMP counts one digit for 0, so zero is set apart to take no bytes. 65537 has 17 bits: (17 +
    // 7) / 8 = 3 bytes.
    return value == 0 ? 0 : (mpz_sizeinbase(value.get_mpz_t(), 2) + 7) / 8;
}

void write_big_endian(const mpz_class& value, char* out, std::size_t size) {
    // A size below used would wrap around in the subtraction below and write far outside out.
    const std::size_t used = byte_size(value);
    std::fill(out, out + (size - used), '\0');
    mpz_export(out + (size - used), nullptr, 1, 1, 1, 0, value.get_mpz_t());
}

std::string big_endian(const mpz_class& value, std::size_t size) {
    std::string bytes(std::max(size, byte_size(value)), '\0');
    write_big_endian(value, bytes.data(), bytes.size());
    return bytes;
}

mpz_class from_big_endian(std::string_view bytes) {
    mpz_class value;
    mpz_import(value.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
    return value;
}

std::string ssh_uint32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16 & 0xff),
            static_cast<char>(value >> 8 & 0xff), static_cast<char>(value & 0xff)};
}

std::string ssh_string(std::string_view bytes) {
    // The length field has 32 bits, so bytes must be shorter than 4 GiB.
    return ssh_uint32(static_cast<std::uint32_t>(bytes.size())) + std::string(bytes);
}

std::string ssh_mpint(const mpz_class& value) {
    // 128 is the byte 80 in hex and goes out as 00 80 with length 2; 0 has no bytes and goes out
    // as length 0.
    std::string bytes = big_endian(value);
    // A set top bit would make it negative.
    if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80) != 0) {
        bytes.insert(0, 1, '\0');
    }
    return ssh_string(bytes);
}

std::optional<std::uint32_t> ssh_reader::uint32() {
    if (text_.size() < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(text_[static_cast<std::size_t>(i)]);
    }
    text_.remove_prefix(4);
    return value;
}

std::optional<std::string_view> ssh_reader::string() {
    const std::optional<std::uint32_t> size = uint32();
    if (!size || *size > text_.size()) {
        // The length is already consumed, so the rest is dropped to make later reads fail too.
        // at_end() is then true, which is why callers must also check each field.
        text_ = {};
        return std::nullopt;
    }
    const std::string_view bytes = text_.substr(0, *size);
    text_.remove_prefix(*size);
    return bytes;
}

std::optional<mpz_class> ssh_reader::mpint() {
    const std::optional<std::string_view> bytes = string();
    if (!bytes) {
        return std::nullopt;
    }
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>((*bytes)[i]); };
    const bool negative = !bytes->empty() && (byte(0) & 0x80) != 0;
    // A leading zero byte is allowed only before a set top bit: 00 80 is 128, but 00 7f has a
    // shorter form and is refused.
    const bool padded = bytes->size() > 1 && byte(0) == 0 && (byte(1) & 0x80) == 0;
    if (negative || padded || (bytes->size() == 1 && byte(0) == 0)) {
        return std::nullopt;
    }
    return from_big_endian(*bytes);
}

std::string ssh_rsa_blob(const rsa_public_numbers& key) {
    // The wire order is e before n, the reverse of the struct's members.
    return ssh_string("ssh-rsa") + ssh_mpint(key.e) + ssh_mpint(key.n);
}

std::optional<rsa_public_numbers> parse_ssh_rsa_blob(std::string_view blob) {
    ssh_reader fields(blob);
    const std::optional<std::string_view> type = fields.string();
    if (!type || *type != "ssh-rsa") {
        return std::nullopt;
    }
    std::optional<mpz_class> e = fields.mpint();
    std::optional<mpz_class> n = fields.mpint();
    if (!e || !n || !fields.at_end()) {
        return std::nullopt;
    }
    return rsa_public_numbers{std::move(*n), std::move(*e)};
}

std::string ssh_public_line(const rsa_public_numbers& key) {
    return "ssh-rsa " + base64_encode(ssh_rsa_blob(key)) + "\n";
}

std::optional<ssh_public_line_parts> parse_ssh_public_line(std::string_view text) {
    // One line: a CR LF or LF at the end only.
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
    }
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t type_end = text.find(' ');
    if (type_end == 0 || type_end == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(type_end + 1);
    // With no comment, find gives npos and substr takes the whole rest. The type word is not
    // compared with the type inside the blob.
    const std::optional<std::string> blob = base64_decode(rest.substr(0, rest.find(' ')));
    if (!blob) {
        return std::nullopt;
    }
    return ssh_public_line_parts{std::string(text.substr(0, type_end)), *blob};
}

} // namespace rsaencrypt
