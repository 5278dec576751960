/*
 * Reads an age file in pieces, tells its form from the first byte, keeps the parsed header and
 * only counts what follows. Pieces go from add to take, through the armor reader when the file is
 * armored, and finish settles the payload's size. The first error stays in error_ and stops later
 * calls from reading on. The remaining functions turn a listing into text and pick the stanzas
 * that carry a key's tag.
 */
#include "age/listing.hpp"

#include "age/ssh_rsa.hpp"
#include "age/stream.hpp"

namespace rsaencrypt::age {

std::uint64_t chunks_of(std::uint64_t payload_size) {
    // Rounds up: for sealed chunks of S bytes, S gives 1, S + 1 gives 2 and 0 gives 0.
    return (payload_size + sealed_chunk_size - 1) / sealed_chunk_size;
}

error file_lister::add(std::string_view bytes) {
    // An empty piece must not get past here: bytes[0] below decides the form once.
    if (error_ != error::none || bytes.empty()) {
        return error_;
    }
    if (!started_) {
        started_ = true;
        // As file_opener tells them: a binary file begins with its version line.
        if (bytes[0] != version_prefix[0]) {
            armor_.emplace();
            listing_.armored = true;
        }
    }
    if (!armor_) {
        take(bytes);
        return error_;
    }
    const bool armor = armor_->add(bytes, decoded_);
    // Taken before the armor's failure is looked at, so a header error in the decoded bytes wins
    // over malformed_armor.
    take(decoded_);
    decoded_.clear();
    if (!armor && error_ == error::none) {
        error_ = error::malformed_armor;
    }
    return error_;
}

void file_lister::take(std::string_view decoded) {
    if (error_ != error::none || decoded.empty()) {
        return;
    }
    if (header_read_) {
        after_header_ += decoded.size();
        return;
    }
    header_text_.append(decoded);
    const std::size_t end = finder_.find(header_text_);
    // Too large either way: an end found past the limit, or none yet in more text than the limit.
    if (end == 0 || end > header_limit) {
        if (end != 0 || header_text_.size() > header_limit) {
            error_ = error::header_too_large;
        }
        return;
    }
    header read;
    switch (parse_header(std::string_view(header_text_).substr(0, end), read)) {
    case header_fault::none:
        break;
    case header_fault::unsupported_version:
        error_ = error::unsupported_version;
        return;
    case header_fault::malformed:
        error_ = error::malformed_header;
        return;
    }
    header_read_ = true;
    listing_.header_size = end;
    listing_.stanzas = std::move(read.stanzas);
    // The last piece may run past the header: 300 bytes held and an end at 200 leave 100 to count.
    after_header_ = header_text_.size() - end;
    header_text_.clear();
    header_text_.shrink_to_fit();
}

error file_lister::finish() {
    // Armor cut short before the header was whole counts as a cut header, later as malformed
    // armor.
    if (error_ == error::none && armor_ && !armor_->finish()) {
        error_ =
            armor_->cut_short() && !header_read_ ? error::header_cut_short : error::malformed_armor;
    }
    if (error_ == error::none && (!header_read_ || after_header_ < payload_nonce_size)) {
        error_ = error::header_cut_short;
    }
    if (error_ == error::none) {
        // Cannot wrap below zero, as fewer bytes than the nonce were an error above.
        listing_.payload_size = after_header_ - payload_nonce_size;
    }
    return error_;
}

namespace {

// The line of one stanza: its type, and for a type that names its recipient, that name.
std::string describe(const stanza& each) {
    const std::string& type = each.arguments[0];
    const std::string second = each.arguments.size() > 1 ? each.arguments[1] : "";
    if (type == "ssh-rsa" || type == "ssh-ed25519") {
        return type + " tag " + (second.empty() ? "(none)" : second);
    }
    if (type == "X25519" || type == "scrypt" || type == "mlkem768x25519") {
        return type;
    }
    return "other type '" + type + "'";
}

std::string plural(std::uint64_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

} // namespace

std::string listing_lines(const listing& file) {
    std::string out = std::string("format: ") + (file.armored ? "armored" : "binary") + " age v1\n";
    out += "header: " + plural(file.header_size, "byte") + "\n";
    for (std::size_t i = 0; i < file.stanzas.size(); ++i) {
        out += "recipient " + std::to_string(i + 1) + ": " + describe(file.stanzas[i]) + "\n";
    }
    out += "payload: " + plural(file.payload_size, "byte") + ", " +
           plural(chunks_of(file.payload_size), "chunk") + "\n";
    return out;
}

std::vector<std::size_t> stanzas_for(const listing& file, const rsa_public_numbers& key) {
    const std::string tag = ssh_rsa_tag(key);
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < file.stanzas.size(); ++i) {
        const stanza& each = file.stanzas[i];
        if (each.arguments[0] == "ssh-rsa" && each.arguments.size() > 1 &&
            each.arguments[1] == tag) {
            // The same number that listing_lines prints for this stanza.
            found.push_back(i + 1);
        }
    }
    return found;
}

} // namespace rsaencrypt::age
