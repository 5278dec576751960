// libFuzzer target for opening an age file: the input is the file, given in pieces of
// varying size. Whatever it is, opening must end with a verdict, never reading or writing out
// of bounds, and give out only text that a verified chunk holds. The identity takes any
// "-> fuzz" stanza and unwraps it to one fixed file key, which the seeds' MACs and chunks are
// made with (make_age_seeds.cpp), so that inputs reach the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "age/chacha20poly1305.hpp"
#include "age/decrypt.hpp"
#include "age/primitives.hpp"
#include "fuzz_identity.hpp"

using namespace rsaencrypt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = age::start_primitives();
    if (!started) {
        std::abort();
    }
    const fuzz_identity identity;
    age::file_opener opener(identity, age::chacha20poly1305_sodium);
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    secret out;
    age::error failure = age::error::none;
    for (std::size_t at = 0, piece = 1; failure == age::error::none && at < file.size();
         at += piece, piece = piece * 3 % 97 + 1) {
        failure = opener.add(file.substr(at, piece), out);
    }
    if (failure == age::error::none) {
        failure = opener.finish(out);
    }
    // Nothing comes out of a file whose header did not verify (armor may fail anywhere).
    const bool in_header =
        failure == age::error::unsupported_version || failure == age::error::malformed_header ||
        failure == age::error::header_too_large || failure == age::error::not_for_this_key ||
        failure == age::error::wrong_key;
    if (in_header && !out.empty()) {
        std::abort();
    }
    return 0;
}
