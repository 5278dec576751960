/*
 * Carries numbers between GMP and libcrypto, wraps text for libcrypto to read, and takes the bytes
 * out of a base64 block or a key file. Whatever may be private is held in secret buffers rather
 * than plain strings.
 */
#include "libcrypto/handles.hpp"

#include "core/base64.hpp"
#include "core/ssh_wire.hpp"
#include "io/input_file.hpp"

namespace rsaencrypt {

bignum to_bignum(const mpz_class& value) {
    secret bytes(byte_size(value), '\0');
    write_big_endian(value, bytes.data(), bytes.size());
    return bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()), nullptr));
}

mpz_class to_mpz(const BIGNUM* bn) {
    secret bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    return from_big_endian(bytes);
}

bio memory_bio(std::string_view text) {
    return bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::optional<secret> block_bytes(std::string_view text, std::string_view begin,
                                  std::string_view end) {
    const std::size_t first = text.find(begin);
    const std::size_t last = text.find(end);
    // Both searches start at the beginning of text, so an end line that stands before the begin
    // line gives nothing too, and last - first below cannot wrap round.
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
        return std::nullopt;
    }
    secret base64;
    base64.reserve(last - first);
    for (std::size_t i = first + begin.size(); i < last; ++i) {
        if (text[i] != '\n' && text[i] != '\r') {
            base64 += text[i];
        }
    }
    std::optional<std::string> decoded = base64_decode(base64);
    if (!decoded) {
        return std::nullopt;
    }
    // The decoder gives a plain std::string, so its bytes are copied into a secret and the string
    // is wiped by hand.
    secret bytes(decoded->begin(), decoded->end());
    wipe(*decoded);
    return bytes;
}

int read_key_text(const std::string& path, secret& text) {
    constexpr std::size_t limit = 1 << 20; // far above any key file
    return read_file(path, text, limit);
}

} // namespace rsaencrypt
