#include <string>

#include <gtest/gtest.h>

#include "core/ssh_wire.hpp"

namespace rsaencrypt {
namespace {

std::string bytes_from_hex(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

// RFC 4251 section 5's own examples of mpint, both ways; a negative or padded one is refused.
TEST(SshWire, MpintMatchesTheRfcExamples) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "00000000"},
        {"9a378f9b2e332a7", "0000000809a378f9b2e332a7"},
        {"80", "000000020080"},
    };
    for (const auto& [value, wire] : cases) {
        EXPECT_EQ(ssh_mpint(mpz_class(value, 16)), bytes_from_hex(wire)) << value;
        const std::string bytes = bytes_from_hex(wire); // the reader views it
        ssh_reader reader(bytes);
        EXPECT_EQ(reader.mpint(), std::optional<mpz_class>(mpz_class(value, 16))) << value;
        EXPECT_TRUE(reader.at_end());
    }
    for (const char* wire : {"0000000180", "000000020001", "0000000100", "00000002ff"}) {
        EXPECT_FALSE(ssh_reader(bytes_from_hex(wire)).mpint().has_value()) << wire;
    }
}

// A key line as ssh-keygen writes it (type, base64, comment) gives its numbers back; a blob
// of another type, a truncated one or text after it do not.
TEST(SshWire, PublicKeyLineRoundTrips) {
    const rsa_public_numbers key{mpz_class("c5a1e3f7", 16), 65537};
    const std::string line = ssh_public_line(key);
    EXPECT_EQ(line.rfind("ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB", 0), 0U); // ssh-keygen's start
    const auto parts = parse_ssh_public_line(line.substr(0, line.size() - 1) + " a comment\n");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->type, "ssh-rsa");
    const auto numbers = parse_ssh_rsa_blob(parts->blob);
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->n, key.n);
    EXPECT_EQ(numbers->e, key.e);
    const std::string blob = ssh_rsa_blob(key);
    EXPECT_FALSE(parse_ssh_rsa_blob(blob.substr(0, blob.size() - 1)));
    EXPECT_FALSE(parse_ssh_rsa_blob(blob + "x"));
    EXPECT_FALSE(parse_ssh_rsa_blob(ssh_string("ssh-dss") + blob.substr(11)));
    EXPECT_FALSE(parse_ssh_public_line("ssh-rsa\n"));
    EXPECT_FALSE(parse_ssh_public_line(line + line));
}

} // namespace
} // namespace rsaencrypt
