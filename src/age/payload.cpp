#include "age/payload.hpp"

#include "age/chacha20poly1305.hpp"
#include "age/primitives.hpp"

namespace rsaencrypt::age {

namespace {

constexpr std::size_t sealed_chunk_size = chunk_size + tag_size;

// The chunk's number, big-endian in 11 bytes, and whether it is the final one.
std::string chunk_nonce(std::uint64_t counter, bool final) {
    std::string nonce(nonce_size, '\0');
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[10 - i] = static_cast<char>(counter >> (8 * i) & 0xff);
    }
    nonce[11] = final ? '\x01' : '\0';
    return nonce;
}

// Moves what is pending and the new bytes, as far as they make whole chunks that are not the
// last ones, through step; keeps the rest pending (at most one chunk).
template <typename Step>
bool take(std::string& pending, std::string_view more, std::size_t size, Step step) {
    while (!more.empty()) {
        if (pending.size() == size) {
            // More comes after this chunk, so it is not the final one.
            if (!step()) {
                return false;
            }
            pending.clear();
        }
        const std::size_t room = size - pending.size();
        pending.append(more.substr(0, room));
        more.remove_prefix(std::min(room, more.size()));
    }
    return true;
}

} // namespace

payload_sealer::payload_sealer(std::string_view file_key, std::string_view nonce)
    : key_(hkdf_sha256(file_key, nonce, "payload")) {
    pending_.reserve(chunk_size);
}

payload_sealer::~payload_sealer() {
    wipe(key_);
    wipe(pending_);
}

void payload_sealer::add(std::string_view message, std::string& out) {
    take(pending_, message, chunk_size, [&] {
        seal(false, out);
        return true;
    });
}

void payload_sealer::finish(std::string& out) {
    seal(true, out);
    pending_.clear();
}

void payload_sealer::seal(bool final, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + pending_.size() + tag_size);
    chacha20poly1305_seal(key_, chunk_nonce(counter_++, final), pending_, out.data() + at);
}

payload_opener::payload_opener(std::string_view file_key, std::string_view nonce)
    : key_(hkdf_sha256(file_key, nonce, "payload")) {
    pending_.reserve(sealed_chunk_size);
}

payload_opener::~payload_opener() {
    wipe(key_);
}

bool payload_opener::add(std::string_view sealed, std::string& out) {
    failed_ =
        failed_ || !take(pending_, sealed, sealed_chunk_size, [&] { return open(false, out); });
    return !failed_;
}

bool payload_opener::finish(std::string& out) {
    // Only the first chunk may be empty, and then only as the final one: an empty message.
    if (failed_ || (pending_.size() == tag_size && counter_ > 0)) {
        return false;
    }
    return open(true, out);
}

bool payload_opener::open(bool final, std::string& out) {
    if (pending_.size() < tag_size) {
        return false;
    }
    const std::size_t at = out.size();
    out.resize(at + pending_.size() - tag_size);
    if (!chacha20poly1305_open(key_, chunk_nonce(counter_++, final), pending_, out.data() + at)) {
        out.resize(at);
        return false;
    }
    return true;
}

} // namespace rsaencrypt::age
