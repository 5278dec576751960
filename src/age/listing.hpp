// Who an age file is for, as its header claims, with no key: its form, its header's size and
// stanzas, and its payload's size and chunks. Nothing is decrypted and the MAC is not checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "age/armor.hpp"
#include "age/decrypt.hpp"
#include "age/format.hpp"
#include "core/ssh_wire.hpp"

namespace rsaencrypt::age {

struct listing {
    bool armored = false;
    std::size_t header_size = 0;
    std::vector<stanza> stanzas;
    std::uint64_t payload_size = 0; // after the header and the payload's nonce
};

// The sealed chunks a payload of that size holds: whole ones and a shorter last one.
std::uint64_t chunks_of(std::uint64_t payload_size);

// Reads a file given in pieces, binary or armored, keeping only its header.
class file_lister {
  public:
    // Takes more of the file; after an error, nothing more. The errors are file_opener's:
    // malformed_armor, unsupported_version, malformed_header, header_cut_short,
    // header_too_large.
    error add(std::string_view bytes);
    // The verdict on the whole file; once none, result() holds the listing.
    error finish();
    const listing& result() const { return listing_; }

  private:
    void take(std::string_view decoded);

    bool started_ = false;
    std::optional<armor_reader> armor_;
    std::string decoded_;
    std::string header_text_; // until the header is whole
    header_end_finder finder_;
    bool header_read_ = false;
    std::uint64_t after_header_ = 0; // bytes after the header, the nonce among them
    listing listing_;
    error error_ = error::none;
};

// The lines of the listing, each ending in LF: "format: ...", "header: N bytes",
// "recipient I: ..." for each stanza, "payload: N bytes, M chunks".
std::string listing_lines(const listing& file);

// The numbers, from 1, of the ssh-rsa stanzas whose tag is key's.
std::vector<std::size_t> stanzas_for(const listing& file, const rsa_public_numbers& key);

} // namespace rsaencrypt::age
