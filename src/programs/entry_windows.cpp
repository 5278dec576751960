#include <string>
#include <vector>

#include <windows.h>

#include "programs/entry.hpp"

namespace {

// UTF-16 to UTF-8. A lone surrogate becomes its own three bytes, so that nothing is lost or
// replaced: like any byte above 127, it is then refused as not 7-bit text.
std::string utf8(const wchar_t* text) {
    std::string out;
    for (; *text != 0; ++text) {
        unsigned long c = static_cast<unsigned short>(*text);
        if (c >= 0xd800 && c < 0xdc00 && text[1] >= 0xdc00 && text[1] < 0xe000) {
            c = 0x10000 + ((c - 0xd800) << 10) + (static_cast<unsigned short>(text[1]) - 0xdc00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xc0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xe0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

} // namespace

// The arguments as given: no expansion of * and ? by the C runtime, which a shell does on
// POSIX and cmd does not, so that a word such as "*" is encrypted as it is typed.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t* argv[]) {
    // A DLL loaded from here on (by the C runtime or libcrypto) comes from System32 alone, as
    // the load configuration has it for the imports.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(utf8(argv[i]));
    }
    std::vector<char*> pointers;
    for (std::string& arg : args) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    return rsaencrypt::program_main(argc, pointers.data());
}
