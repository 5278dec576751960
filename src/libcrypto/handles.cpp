/*
 * Carries numbers between GMP and libcrypto, and lends text and key files to libcrypto's parsers.
 * read_key_file owns the file's text and passes parse only a view, which ends with the call.
 */
#include "libcrypto/handles.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "core/secret.hpp"
#include "core/ssh_wire.hpp"
#include "io/input_file.hpp"
#include "io/report.hpp"

namespace rsaencrypt {

bignum to_bignum(const mpz_class& value) {
    secret bytes(byte_size(value), '\0');
    write_big_endian(value, bytes.data(), bytes.size());
    return bignum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()), nullptr));
}

mpz_class to_mpz(const BIGNUM* bn) {
    // BN_num_bytes counts no leading zeros: 65537 takes three bytes, 01 00 01, and zero takes
    // none.
    secret bytes(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    return from_big_endian(bytes);
}

bio memory_bio(std::string_view text) {
    return bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

key_result refused(std::string reason) {
    return {nullptr, std::move(reason)};
}

key_result read_key_file(
    const std::string& path,
    const std::function<key_result(std::string_view pem, const std::string& name)>& parse) {
    constexpr std::size_t limit = 1 << 20; // far above any key file
    secret pem;
    if (const int error = read_file(path, pem, limit)) {
        return refused(cannot("read", path, error));
    }
    key_result result = parse(pem, quoted(path));
    // Errors that parse left in this thread's libcrypto queue could otherwise be taken for a later
    // call's.
    ERR_clear_error();
    return result;
}

} // namespace rsaencrypt
