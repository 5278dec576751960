#include "age/encrypt.hpp"

#include "age/format.hpp"
#include "age/primitives.hpp"
#include "age/ssh_rsa.hpp"

namespace rsaencrypt::age {

namespace {

// What one job seals: enough to keep every worker busy, little enough to bound memory.
constexpr std::size_t run_chunks = 4;
constexpr std::size_t run_size = run_chunks * chunk_size;

} // namespace

file_sealer::file_sealer(const std::vector<recipient>& recipients, const aead_cipher& cipher,
                         unsigned workers)
    : cipher_(cipher), workers_(workers), jobs_(workers_, true) {
    const secret file_key = random_bytes(file_key_size);
    std::vector<stanza> stanzas;
    for (const recipient& each : recipients) {
        std::optional<stanza> wrapped =
            std::holds_alternative<rsa_public_numbers>(each)
                ? ssh_rsa_wrap(std::get<rsa_public_numbers>(each), file_key)
                : x25519_wrap(std::get<x25519_share>(each), file_key);
        if (!wrapped) {
            return;
        }
        stanzas.push_back(std::move(*wrapped));
    }
    if (!stanzas.empty()) {
        start(format_header(stanzas, file_key), file_key,
              std::string(random_bytes(payload_nonce_size)));
    }
}

file_sealer::file_sealer(const std::string& header, std::string_view file_key,
                         std::string_view nonce, const aead_cipher& cipher, unsigned workers)
    : cipher_(cipher), workers_(workers), jobs_(workers_, true) {
    start(header, file_key, nonce);
}

void file_sealer::start(const std::string& header, std::string_view file_key,
                        std::string_view nonce) {
    key_ = std::make_shared<const secret>(payload_key(file_key, nonce));
    // The header and nonce go out with the first chunks.
    armor_.add(header, started_);
    armor_.add(nonce, started_);
    offset_ = header.size() + nonce.size();
    ready_ = true;
}

void file_sealer::add(std::string_view message, text_parts& out) {
    take_started(out);
    while (!message.empty()) {
        // A whole run with more after it holds no final chunk.
        if (pending_.size() == run_size) {
            give(false, out);
        }
        // Room for a whole run only when one comes: a secret's memory is zeroed when freed,
        // all of it, and a short message should not pay for a run's.
        if (pending_.empty() && message.size() >= chunk_size) {
            pending_.reserve(run_size);
        }
        const std::size_t taken = std::min(run_size - pending_.size(), message.size());
        pending_.append(message.substr(0, taken));
        message.remove_prefix(taken);
    }
    take_done(false, out);
}

void file_sealer::add(secret&& message, text_parts& out) {
    if (pending_.size() == run_size) {
        give(false, out);
    }
    if (!pending_.empty() || message.size() != run_size) {
        add(std::string_view(message), out);
        return;
    }
    take_started(out);
    pending_.swap(message);
    take_done(false, out);
}

void file_sealer::finish(text_parts& out) {
    take_started(out);
    give(true, out);
    take_done(true, out);
    std::string end;
    armor_.finish(end);
    out.push_back(std::move(end));
}

void file_sealer::take_started(text_parts& out) {
    if (!started_.empty()) {
        out.push_back(std::move(started_));
        started_.clear();
    }
}

void file_sealer::give(bool final, text_parts& out) {
    // The run's text moves to the job, which frees (and so wipes) it.
    const std::size_t size = pending_.size();
    auto text = std::make_shared<const secret>(std::move(pending_));
    pending_ = secret();
    jobs_.give_when_room(
        [cipher = &cipher_, key = key_, counter = counter_, text = std::move(text), final,
         offset = offset_, size] {
            // Each chunk armored as it is sealed, while it is in the cache.
            piece_armorer armorer(offset, size + (size / chunk_size + 1) * tag_size);
            seal_chunks(*cipher, *key, counter, *text, final,
                        [&armorer](std::string_view sealed) { armorer.add(sealed); });
            return armorer.take();
        },
        [&](armored_piece piece) { armor_.add(std::move(piece), out); });
    const std::size_t chunks = (size + chunk_size - 1) / chunk_size;
    counter_ += chunks;
    offset_ += size + chunks * tag_size;
}

void file_sealer::take_done(bool all, text_parts& out) {
    jobs_.take_done(all, [&](armored_piece piece) { armor_.add(std::move(piece), out); });
}

} // namespace rsaencrypt::age
