/*
 * Derives from one RSA public key the names a person knows it by, a hex digest of the DER form, a
 * base64 digest of the wire form and the stanza's tag, and joins them into one line.
 */
#include "age/fingerprint.hpp"

#include "age/primitives.hpp"
#include "age/ssh_rsa.hpp"
#include "core/base64.hpp"
#include "core/der.hpp"

namespace rsaencrypt::age {

fingerprints fingerprints_of(const rsa_public_numbers& key) {
    fingerprints out;
    out.bits = mpz_sizeinbase(key.n.get_mpz_t(), 2);
    for (const unsigned char byte : sha256(rsa_public_key_der(key.n, key.e))) {
        // An unsigned byte shifts to 0 to 15: 0x3f adds '3', then 'f'.
        out.der_sha256 += "0123456789abcdef"[byte >> 4];
        out.der_sha256 += "0123456789abcdef"[byte & 15];
    }
    out.ssh_sha256 = "SHA256:" + base64_encode(sha256(ssh_rsa_blob(key)), base64_padding::unpadded);
    out.tag = ssh_rsa_tag(key);
    return out;
}

std::string describe(const fingerprints& key) {
    return "ssh-rsa tag " + key.tag + ", RSA " + std::to_string(key.bits) +
           " bits, SHA-256 fingerprint " + key.der_sha256 + " (" + key.ssh_sha256 +
           " as ssh-keygen -l shows it)";
}

} // namespace rsaencrypt::age
