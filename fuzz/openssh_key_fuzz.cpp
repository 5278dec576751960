// libFuzzer target for the OpenSSH private key reader: the input is the file's binary content
// (openssh-key-v1 and its fields), put in the block as base64 lines as ssh-keygen writes it.
// Whatever it is, reading must end with a key, a reason or a key under a passphrase, one of
// them, and opening that key with a key or a reason; never reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/base64.hpp"
#include "libcrypto/library_start.hpp"
#include "libcrypto/openssh_key.hpp"

using namespace rsaencrypt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The programs' own start, with its zeroing memory functions, under AddressSanitizer.
    static const bool started = start_libcrypto();
    if (!started) {
        std::abort();
    }
    const std::string base64 =
        base64_encode(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string text = std::string(openssh_private_begin) + "\n";
    for (std::size_t at = 0; at < base64.size(); at += 70) {
        text += base64.substr(at, 70) + "\n";
    }
    text += "-----END OPENSSH "
            "PRIVATE KEY-----\n";
    const openssh_key_file file = read_openssh_private_key(text, "'k'");
    if (file.key.key.has_value() + !file.key.error.empty() + file.locked.has_value() != 1) {
        std::abort();
    }
    // The seeds under a passphrase are locked with "fuzz", over one round; many more rounds
    // would spend the run on the KDF.
    if (!file.locked || file.locked->rounds > 2) {
        return 0;
    }
    const private_key_result opened = unlock_openssh_private_key(*file.locked, "fuzz", "'k'");
    if (!opened.key == opened.error.empty()) {
        std::abort();
    }
    return 0;
}
