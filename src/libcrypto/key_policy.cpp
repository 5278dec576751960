#include "libcrypto/key_policy.hpp"

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include "core/ssh_wire.hpp"
#include "libcrypto/handles.hpp"

namespace rsaencrypt {

namespace {

using decoder_ctx =
    std::unique_ptr<OSSL_DECODER_CTX, freer<OSSL_DECODER_CTX, OSSL_DECODER_CTX_free>>;

// How many PEM blocks the text holds, and whether any is labelled as a private key. The
// blocks' contents are wiped as they are passed over.
struct pem_blocks {
    int count = 0;
    bool any_private = false;
};

pem_blocks scan_pem_blocks(std::string_view pem) {
    const bio in = memory_bio(pem);
    pem_blocks found;
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    while (PEM_read_bio(in.get(), &name, &header, &data, &size) == 1) {
        ++found.count;
        found.any_private =
            found.any_private || std::string(name).find("PRIVATE") != std::string::npos;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_clear_free(data, static_cast<std::size_t>(size));
    }
    ERR_clear_error();
    return found;
}

// Why e does not make an RSA public key safe for unpadded encryption, or "" when it does: it
// must be odd, at least 65537 (a small e lets a short message be read back by an integer
// root), below 2^256 (NIST SP 800-56B's range; a huge one makes each run take minutes) and
// below n. Large exponents are described by their size, to keep the line short.
std::string exponent_fault(const mpz_class& e, const mpz_class& n) {
    const std::string bits = std::to_string(e.get_str(2).size());
    if (e >= n) {
        return "public exponent of " + bits + " bits is not below the modulus";
    }
    if (e >= mpz_class(1) << 256) {
        return "public exponent of " + bits + " bits is too large (below 2^256)";
    }
    if (e % 2 == 0) {
        return "public exponent " + e.get_str() + " is even";
    }
    if (e < 65537) {
        return "public exponent " + e.get_str() + " is too small for unpadded RSA (at least 65537)";
    }
    return "";
}

rsa_key from_pem(std::string_view pem) {
    EVP_PKEY* decoded = nullptr;
    const decoder_ctx ctx(OSSL_DECODER_CTX_new_for_pkey(&decoded, "PEM", nullptr, "RSA",
                                                        EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
    const bio in = memory_bio(pem);
    if (!ctx || OSSL_DECODER_from_bio(ctx.get(), in.get()) != 1) {
        EVP_PKEY_free(decoded);
        return nullptr;
    }
    return rsa_key(decoded);
}

// An "ssh-rsa BASE64 comment" line's key: the type word must match the blob's own.
rsa_key from_ssh_line(const ssh_public_line_parts& line) {
    const std::optional<rsa_public_numbers> numbers = parse_ssh_rsa_blob(line.blob);
    return line.type == "ssh-rsa" && numbers ? public_key_from(numbers->n, numbers->e) : nullptr;
}

key_result parse_key_text(std::string_view pem, const std::string& name, int min_bits) {
    const auto unusable = [&name](const std::string& reason) {
        return refused("cannot use " + name + ": " + reason);
    };
    const pem_blocks blocks = scan_pem_blocks(pem);
    if (blocks.any_private) {
        return unusable("it holds a private key; give the public key (NAME.pub.pem)");
    }
    std::optional<ssh_public_line_parts> line;
    if (blocks.count == 0 && !(line = parse_ssh_public_line(pem))) {
        return unusable("not a PEM file, nor an OpenSSH public key line");
    }
    if (blocks.count > 1) {
        return unusable("it holds " + std::to_string(blocks.count) +
                        " PEM blocks; give one public key");
    }

    rsa_key key = line ? from_ssh_line(*line) : from_pem(pem);
    if (!key) {
        return unusable("not an RSA public key");
    }
    if (!EVP_PKEY_is_a(key.get(), "RSA")) {
        return unusable("not an RSA public key");
    }
    const int bits = EVP_PKEY_get_bits(key.get());
    if (bits < min_bits) {
        return unusable("a " + std::to_string(bits) + "-bit key; at least " +
                        std::to_string(min_bits) + " bits are needed");
    }
    // Before libcrypto's own check, which refuses an even exponent without saying so.
    if (const std::string fault = exponent_fault(public_exponent(key.get()), modulus(key.get()));
        !fault.empty()) {
        return unusable(fault);
    }
    const pkey_ctx check(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        return unusable("not a valid RSA public key");
    }
    return {std::move(key), {}};
}

} // namespace

key_result read_public_key(const std::string& path, int min_bits) {
    return read_key_file(path, [min_bits](std::string_view pem, const std::string& name) {
        return parse_public_key(pem, name, min_bits);
    });
}

key_result parse_public_key(std::string_view text, const std::string& name, int min_bits) {
    key_result result = parse_key_text(text, name, min_bits);
    ERR_clear_error();
    return result;
}

} // namespace rsaencrypt
