// Writes the age opener's seeds into the folder given: files for the fuzz identity, binary
// and armored, of none, one, and several chunks, so that mutations start past the MAC.
#include <cstdio>
#include <fstream>
#include <string>

#include "age/armor.hpp"
#include "age/chacha20poly1305.hpp"
#include "age/format.hpp"
#include "age/primitives.hpp"
#include "age/stream.hpp"
#include "fuzz_identity.hpp"

using namespace rsaencrypt;

namespace {

std::string age_file(std::size_t size) {
    const std::string nonce(age::payload_nonce_size, 'n');
    std::string file =
        age::format_header({{{"fuzz"}, "body"}, {{"other", "x"}, ""}}, fuzz_file_key) + nonce;
    return file + age::seal_chunks(age::chacha20poly1305_sodium,
                                   age::payload_key(fuzz_file_key, nonce), 0,
                                   std::string(size, 'm'), true);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2 || !age::start_primitives()) {
        std::fputs("usage: make_age_seeds FOLDER\n", stderr);
        return 2;
    }
    for (const std::size_t size : {std::size_t{0}, std::size_t{100}, 2 * age::chunk_size + 7}) {
        const std::string binary = age_file(size);
        std::string armored;
        age::armor_writer armor;
        armor.add(binary, armored);
        armor.finish(armored);
        std::ofstream(std::string(argv[1]) + "/binary-" + std::to_string(size) + ".age",
                      std::ios::binary)
            << binary;
        std::ofstream(std::string(argv[1]) + "/armored-" + std::to_string(size) + ".age",
                      std::ios::binary)
            << armored;
    }
    return 0;
}
