// floor_ciphertext OUT.h: writes the ciphertext of "Code this message" under the built-in key
// as a C string, for the floor programs to write without computing it.
#include <cstdio>
#include <string_view>
#include <vector>

#include "builtin_key/key.hpp"
#include "core/ciphertext.hpp"
#include "core/fastpowmod.hpp"
#include "core/pack.hpp"

using namespace rsaencrypt;

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: floor_ciphertext OUT.h\n", stderr);
        return 2;
    }
    const mpz_class n(modulus_text), e(exponent_text);
    const packed message = pack({"Code", "this", "message"}, n);
    const std::string text = format_ciphertext(fastpowmod(message.plaintext, e, n));
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    // Digits only, so the text needs no escaping but its line end.
    std::fprintf(out, "static const char ciphertext[] = \"%.*s\\n\";\n",
                 static_cast<int>(text.size() - 1), text.c_str());
    return std::fclose(out) == 0 ? 0 : 1;
}
