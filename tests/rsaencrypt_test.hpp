// What the tests of rsaencrypt share: the program under test and the texts it should write.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builtin_key/key.hpp"
#include "process.hpp"
#include "reference.hpp"

// The program under test: the build's own, or another link of it named in RSAENCRYPT.
inline const std::string program =
    std::getenv("RSAENCRYPT") ? std::getenv("RSAENCRYPT") : RSAENCRYPT_PATH;

// rsaseal, the same key's padded sibling with the same file handling.
inline const std::string rsaseal = RSASEAL_PATH;

// The program's argument vector: its name, the words, then the file name.
inline std::vector<std::string> command(const std::vector<std::string>& words,
                                        const std::string& file) {
    std::vector<std::string> argv{"rsaencrypt"};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(file);
    return argv;
}

// The built-in public key as an OpenSSL RSA key.
inline pkey builtin_public_key() {
    return public_key(rsaencrypt::modulus_text, rsaencrypt::exponent_text);
}

inline std::string expected_file(const std::string& text) {
    return expected_file(builtin_public_key().get(), text);
}

inline std::string usage_text(const std::string& name) {
    return "Type the message you want coded followed bythe filename where you want to store it.\n"
           "Ex.: " +
           name + " Code this message code.txt\n";
}

// Whether the folder holds name and, at the most, hidden temporaries of it (".name.XXXXXX").
inline bool only_with_temporaries(const temp_dir& dir, const std::string& name) {
    for (const std::string& entry : names_in(dir.path())) {
        if (entry != name && entry.rfind("." + name + ".", 0) != 0) {
            return false;
        }
    }
    return true;
}

// What a message too long for the shipped key gets.
inline const std::string too_long = "rsaencrypt: cannot encrypt the message: too long for the key; "
                                    "up to 584 characters fit, counting a space after each word\n";

// A message that is refused: nothing is written, an existing file stays as it was. The test is
// in rsaencrypt_test.cpp; the POSIX file adds the argument bytes only it can pass.
struct refusal {
    std::string name;
    std::vector<std::string> words;
    std::string err;
};

class Refuses : public testing::TestWithParam<refusal> {};

// Two runs at once on one file, the second through other_name (the same name, or a second name
// that setup made for it). The test is in rsaencrypt_test.cpp; the POSIX file adds hard links.
struct concurrent_runs {
    std::string name;
    std::function<void(const temp_dir&)> setup;
    std::string other_name;
    int rounds;
};

class ConcurrentRuns : public testing::TestWithParam<concurrent_runs> {};

// Output that cannot be written: after setup, writing path is refused for reason. The test
// is in rsaencrypt_test.cpp; each platform adds its own cases.
struct bad_output {
    std::string name;
    std::function<void(const temp_dir&)> setup;
    std::string path;
    std::string reason;
    std::string shown = ""; // the path as the error line quotes it, when not plainly
};

class BadOutput : public testing::TestWithParam<bad_output> {};
