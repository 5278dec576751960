#include "age/stream.hpp"

#include <algorithm>

#include "age/primitives.hpp"

namespace rsaencrypt::age {

secret payload_key(std::string_view file_key, std::string_view nonce) {
    return hkdf_sha256(file_key, nonce, "payload");
}

std::string chunk_nonce(std::uint64_t counter, bool final) {
    std::string nonce(nonce_size, '\0');
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[10 - i] = static_cast<char>(counter >> (8 * i) & 0xff);
    }
    nonce[11] = final ? '\x01' : '\0';
    return nonce;
}

stream_sealer::stream_sealer(const aead_cipher& cipher, std::string_view file_key,
                             std::string_view nonce)
    : cipher_(cipher), key_(payload_key(file_key, nonce)) {
    pending_.reserve(chunk_size);
}

void stream_sealer::add(std::string_view message, std::string& out) {
    while (!message.empty()) {
        if (pending_.size() == chunk_size) {
            // More comes after this chunk, so it is not the final one.
            seal(false, out);
        }
        const std::size_t taken = std::min(chunk_size - pending_.size(), message.size());
        pending_.append(message.substr(0, taken));
        message.remove_prefix(taken);
    }
}

void stream_sealer::finish(std::string& out) {
    seal(true, out);
}

void stream_sealer::seal(bool final, std::string& out) {
    const std::size_t at = out.size();
    out.resize(at + pending_.size() + tag_size);
    cipher_.seal(key_, chunk_nonce(counter_++, final), pending_, out.data() + at);
    wipe(pending_);
}

stream_opener::stream_opener(const aead_cipher& cipher, std::string_view file_key,
                             std::string_view nonce)
    : cipher_(cipher), key_(payload_key(file_key, nonce)) {
    pending_.reserve(sealed_chunk_size);
}

stream_fault stream_opener::add(std::string_view sealed, std::string& out) {
    while (fault_ == stream_fault::none && !sealed.empty()) {
        if (pending_.size() == sealed_chunk_size) {
            fault_ = open_pending(out);
        }
        const std::size_t taken = std::min(sealed_chunk_size - pending_.size(), sealed.size());
        pending_.append(sealed.substr(0, taken));
        sealed.remove_prefix(taken);
    }
    return fault_;
}

stream_fault stream_opener::open_pending(std::string& out) {
    // A whole chunk with more after it is not the final one; if it opens only as the final
    // one, what follows it is trailing data.
    if (open(false, out)) {
        pending_.clear();
        return stream_fault::none;
    }
    std::string ignored;
    --counter_;
    const bool final = open(true, ignored);
    wipe(ignored);
    return final ? stream_fault::trailing_data : stream_fault::damaged;
}

stream_fault stream_opener::finish(std::string& out) {
    if (fault_ != stream_fault::none) {
        return fault_;
    }
    // Nothing after a whole chunk: the final chunk is missing, or the last one was damaged.
    if (pending_.empty()) {
        fault_ = stream_fault::truncated;
    } else if (pending_.size() == tag_size && counter_ > 0) {
        // Only an empty message has an empty final chunk.
        fault_ = stream_fault::damaged;
    } else if (!open(true, out)) {
        // A whole chunk that opens as one with more after it is verified text: give it out.
        --counter_;
        fault_ = pending_.size() == sealed_chunk_size && open(false, out) ? stream_fault::truncated
                                                                          : stream_fault::damaged;
    }
    return fault_;
}

bool stream_opener::open(bool final, std::string& out) {
    if (pending_.size() < tag_size) {
        ++counter_;
        return false;
    }
    const std::size_t at = out.size();
    out.resize(at + pending_.size() - tag_size);
    if (!cipher_.open(key_, chunk_nonce(counter_++, final), pending_, out.data() + at)) {
        wipe_memory(out.data() + at, out.size() - at);
        out.resize(at);
        return false;
    }
    return true;
}

} // namespace rsaencrypt::age
