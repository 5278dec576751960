// libFuzzer target for opening an age file: the input is the file, given in pieces of
// varying size. Whatever it is, opening must end with a verdict, never reading or writing out
// of bounds, and never succeed: no input has a MAC made with the key the stanzas unwrap to.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "age/open.hpp"
#include "age/primitives.hpp"

using namespace rsaencrypt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = age::start_primitives();
    if (!started) {
        std::abort();
    }
    // Any stanza "unwraps" to the same key, so that the parser reaches the MAC and payload.
    age::file_opener opener([](const std::vector<age::stanza>& stanzas) {
        return stanzas.empty() ? std::optional<std::string>()
                               : std::optional<std::string>(std::string(16, 'k'));
    });
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    std::string out;
    bool open = true;
    for (std::size_t at = 0, piece = 1; open && at < file.size();
         at += piece, piece = piece * 3 % 97 + 1) {
        open = opener.add(file.substr(at, piece), out);
    }
    open = open && opener.finish(out);
    // Nothing opens without a MAC made with that key, which random input cannot make.
    if (open) {
        std::abort();
    }
    return 0;
}
