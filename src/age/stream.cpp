#include "age/stream.hpp"

#include <algorithm>
#include <memory>

#include "age/primitives.hpp"

namespace rsaencrypt::age {

namespace {

// The nonce of the chunk numbered counter, final or not.
std::string chunk_nonce(std::uint64_t counter, bool final) {
    std::string nonce(nonce_size, '\0');
    for (std::size_t i = 0; i < 8; ++i) {
        nonce[10 - i] = static_cast<char>(counter >> (8 * i) & 0xff);
    }
    nonce[11] = final ? '\x01' : '\0';
    return nonce;
}

// Opens one sealed chunk into out, appending; false, with out as it was, when it does not.
bool open_one(const aead_cipher& cipher, std::string_view key, std::uint64_t counter,
              std::string_view sealed, bool final, secret& out) {
    if (sealed.size() < tag_size) {
        return false;
    }
    const std::size_t at = out.size();
    out.resize(at + sealed.size() - tag_size);
    if (!cipher.open(key, chunk_nonce(counter, final), sealed, out.data() + at)) {
        wipe_memory(out.data() + at, out.size() - at);
        out.resize(at);
        return false;
    }
    return true;
}

} // namespace

secret payload_key(std::string_view file_key, std::string_view nonce) {
    return hkdf_sha256(file_key, nonce, "payload");
}

void seal_chunks(const aead_cipher& cipher, std::string_view key, std::uint64_t counter,
                 std::string_view plaintext, bool final,
                 const std::function<void(std::string_view sealed)>& use) {
    const std::size_t chunks =
        final ? plaintext.size() / chunk_size + 1 : plaintext.size() / chunk_size;
    // A final message of whole chunks ends with its last whole chunk, not an empty one.
    const bool whole_end = final && !plaintext.empty() && plaintext.size() % chunk_size == 0;
    const std::size_t count = whole_end ? chunks - 1 : chunks;
    // One chunk's room for the run, not zeroed first: what is sealed in it is no secret.
    const std::unique_ptr<char[]> sealed(new char[sealed_chunk_size]);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view text = plaintext.substr(i * chunk_size, chunk_size);
        cipher.seal(key, chunk_nonce(counter + i, final && i + 1 == count), text, sealed.get());
        use(std::string_view(sealed.get(), text.size() + tag_size));
    }
}

std::string seal_chunks(const aead_cipher& cipher, std::string_view key, std::uint64_t counter,
                        std::string_view plaintext, bool final) {
    std::string out;
    seal_chunks(cipher, key, counter, plaintext, final,
                [&out](std::string_view sealed) { out.append(sealed); });
    return out;
}

opened_chunks open_chunks(const aead_cipher& cipher, std::string_view key, std::uint64_t counter,
                          std::string_view sealed, bool final) {
    opened_chunks opened;
    opened.text.reserve(sealed.size());
    if (final && sealed.empty()) {
        opened.fault = stream_fault::truncated;
        return opened;
    }
    for (std::uint64_t number = counter; !sealed.empty(); ++number) {
        const std::string_view chunk = sealed.substr(0, sealed_chunk_size);
        sealed.remove_prefix(chunk.size());
        if (!final || !sealed.empty()) {
            // More comes after this chunk, so it is not the final one; if it opens only as the
            // final one, what follows it is trailing data.
            if (!open_one(cipher, key, number, chunk, false, opened.text)) {
                secret ignored;
                const bool is_final = open_one(cipher, key, number, chunk, true, ignored);
                wipe(ignored);
                opened.fault = is_final ? stream_fault::trailing_data : stream_fault::damaged;
                return opened;
            }
            continue;
        }
        // The last: only an empty message has an empty final chunk; a whole chunk that opens
        // as one with more after it is verified text, and the final chunk is missing.
        if (chunk.size() == tag_size && number > 0) {
            opened.fault = stream_fault::damaged;
        } else if (!open_one(cipher, key, number, chunk, true, opened.text)) {
            const bool whole = chunk.size() == sealed_chunk_size;
            opened.fault = whole && open_one(cipher, key, number, chunk, false, opened.text)
                               ? stream_fault::truncated
                           : whole ? stream_fault::damaged
                                   : stream_fault::cut_or_damaged;
        }
    }
    return opened;
}

} // namespace rsaencrypt::age
