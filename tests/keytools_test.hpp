// What the tests of the key tools share.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"

inline const std::string rsakeygen = RSAKEYGEN_PATH;

// Waits, up to a few seconds, until rsakeygen has claimed its hidden temporaries in dir:
// it is then generating the key.
inline bool generating(const temp_dir& dir) {
    for (int tries = 0; tries < 500; ++tries) {
        const std::vector<std::string> names = names_in(dir.path());
        if (names.size() == 2 && names[0][0] == '.' && names[1][0] == '.') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}
