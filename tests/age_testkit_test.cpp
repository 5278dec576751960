// The age format's own test kit, translated to ssh-rsa stanzas for a key made at test time
// (testkit/translate.py), opened through the library with that key: each vector's expected
// outcome, as the kit names it, against the typed error, and a success's plaintext against
// the kit's SHA-256.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "age/chacha20poly1305.hpp"
#include "age/decrypt.hpp"
#include "age/primitives.hpp"
#include "age/ssh_rsa_libcrypto.hpp"
#include "libcrypto/rsa_key.hpp"

namespace rsaencrypt::age {
namespace {

const std::string kit = TESTKIT_DIR;

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 15];
    }
    return hex;
}

// What each of the kit's outcomes is among the library's errors.
const std::map<std::string, std::set<error>> outcomes = {
    {"success", {error::none}},
    // Armor without its end line is a file cut short, in its header or its payload.
    {"armor failure",
     {error::malformed_armor, error::armor_damaged, error::header_cut_short,
      error::payload_truncated}},
    {"header failure",
     {error::malformed_header, error::header_cut_short, error::unsupported_version,
      error::header_too_large}},
    {"HMAC failure", {error::wrong_key}},
    {"no match", {error::not_for_this_key}},
    {"payload failure",
     {error::payload_damaged, error::payload_truncated, error::payload_cut_or_damaged,
      error::trailing_data}},
};

// Where the library's classes differ from the kit's, by design: the ssh-rsa tag names the key,
// so a stanza with this key's tag whose body does not decrypt is this key's failure, not another
// recipient's; and that failure and a MAC that does not match share one error (and one line),
// so that the private-key step cannot be told from the MAC.
const std::map<std::string, std::string> ssh_rsa_outcome = {
    {"x25519_bad_tag", "HMAC failure"},
    {"bad_hmac", "HMAC failure"},
};

struct vector {
    std::string name, expect, payload;
};

std::vector<vector> manifest() {
    std::vector<vector> rows;
    std::ifstream in(kit + "/out/manifest.tsv");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        vector row;
        std::getline(fields, row.name, '\t');
        std::getline(fields, row.expect, '\t');
        std::getline(fields, row.payload, '\t');
        rows.push_back(row);
    }
    return rows;
}

TEST(TestKit, EveryTranslatedVectorHasItsOutcome) {
    ASSERT_TRUE(start_primitives());
    const private_key_result read = read_private_key(kit + "/key.pem");
    ASSERT_TRUE(read.key) << read.error;
    const rsa_private_key key(*read.key);
    const ssh_rsa_identity identity = ssh_rsa_identity_of(key);
    const std::vector<vector> rows = manifest();
    ASSERT_GE(rows.size(), 50U) << "the manifest is missing or short";
    for (const vector& row : rows) {
        const auto special = ssh_rsa_outcome.find(row.name);
        const std::string expect = special != ssh_rsa_outcome.end() ? special->second : row.expect;
        ASSERT_EQ(outcomes.count(expect), 1U) << row.name << ": " << expect;
        const std::string file = read_bytes(kit + "/out/" + row.name);
        // Whole, and in pieces that split every line and chunk somewhere.
        for (const std::size_t piece : {std::string::npos, std::size_t{1000}}) {
            file_opener opener(identity, chacha20poly1305_libcrypto);
            secret out;
            error failure = error::none;
            for (std::size_t at = 0; failure == error::none && at < file.size(); at += piece) {
                failure = opener.add(std::string_view(file).substr(at, piece), out);
            }
            if (failure == error::none) {
                failure = opener.finish(out);
            }
            EXPECT_EQ(outcomes.at(expect).count(failure), 1U)
                << row.name << " (" << expect << ") gives error " << static_cast<int>(failure);
            if (failure == error::none && !row.payload.empty()) {
                EXPECT_EQ(sha256_hex(std::string(out.data(), out.size())), row.payload) << row.name;
            }
        }
    }
}

} // namespace
} // namespace rsaencrypt::age
