// What the tests of the key tools share.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"

inline const std::string rsakeygen = RSAKEYGEN_PATH;
// The build's own rsadecrypt, or another link of it named in RSADECRYPT.
inline const std::string rsadecrypt =
    std::getenv("RSADECRYPT") ? std::getenv("RSADECRYPT") : RSADECRYPT_PATH;

// Made by the own_key_build fixture: two key pairs, and rsaencrypt and rsaseal built with the
// first.
inline const std::string own_dir = OWN_KEY_DIR;
inline const std::string own_key = own_dir + "/own.pem";
inline const std::string own_public_key = own_dir + "/own.pub.pem";
inline const std::string other_key = own_dir + "/other.pem";
inline const std::string own_rsaencrypt = own_dir + "/build/rsaencrypt" EXE_SUFFIX;
inline const std::string own_rsaseal = own_dir + "/build/rsaseal" EXE_SUFFIX;

// size bytes that differ from piece to piece, so that a piece out of place shows.
inline std::string bytes_of(std::size_t size) {
    std::string bytes(size, '\0');
    unsigned x = 12345;
    for (char& byte : bytes) {
        x = x * 1103515245 + 12345;
        byte = static_cast<char>(x >> 16);
    }
    return bytes;
}

// Waits, up to a few seconds, until rsakeygen is generating the key, which it does only once it
// has claimed its three names: it has spent CPU time beyond starting up (its temporaries may
// have no name to see), or its three hidden temporaries are in dir.
inline bool generating(const temp_dir& dir, const child& c) {
    for (int tries = 0; tries < 500; ++tries) {
        const std::vector<std::string> names = names_in(dir.path());
        if (cpu_seconds(c) >= 0.05 ||
            (names.size() == 3 && names[0][0] == '.' && names[1][0] == '.' && names[2][0] == '.')) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
