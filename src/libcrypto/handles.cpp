#include "libcrypto/handles.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "io/input_file.hpp"
#include "io/report.hpp"

namespace rsaencrypt {

bignum to_bignum(const mpz_class& value) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, value.get_str(16).c_str());
    return bignum(bn);
}

mpz_class to_mpz(const BIGNUM* bn) {
    char* hex = BN_bn2hex(bn);
    mpz_class value(hex, 16);
    OPENSSL_free(hex);
    return value;
}

bio memory_bio(const std::string& text) {
    return bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

key_result refused(std::string reason) {
    return {nullptr, std::move(reason)};
}

key_result read_key_file(
    const std::string& path,
    const std::function<key_result(const std::string& pem, const std::string& name)>& parse) {
    constexpr std::size_t limit = 1 << 20; // far above any key file
    std::string pem;
    if (const int error = read_file(path, pem, limit)) {
        cleanse(pem);
        return refused(cannot("read", path, error));
    }
    key_result result = parse(pem, quoted(path));
    cleanse(pem);
    ERR_clear_error();
    return result;
}

} // namespace rsaencrypt
