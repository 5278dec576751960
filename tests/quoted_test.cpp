// How an error line quotes a name or word, on each system: the expected texts are worked out
// by hand, POSIX's as the programs have always shown them.
#include <string>

#include <gtest/gtest.h>

#include "io/report.hpp"

namespace {

struct quoting_case {
    std::string name;
    std::string text;
    std::string posix;   // how POSIX shows it
    std::string windows; // how Windows shows it
};

class Quoted : public testing::TestWithParam<quoting_case> {};

TEST_P(Quoted, ShowsEachTextOneWayOnOneLine) {
    const quoting_case& c = GetParam();
    EXPECT_EQ(rsaencrypt::quoted(c.text), QUOTING_ON_WINDOWS ? c.windows : c.posix);
}

const std::string forty(40, 'a');
const std::string nihon = "\xe6\x97\xa5\xe6\x9c\xac"; // 日本

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Shown the same way on both systems.
quoting_case alike(const std::string& name, const std::string& text, const std::string& shown) {
    return {name, text, shown, shown};
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Quoted,
    testing::Values(
        alike("Plain", "k2.pub.pem", "'k2.pub.pem'"), alike("Empty", "", "''"),
        quoting_case{"Backslashes", "C:\\t\\keys\\k2.pub.pem", "'C:\\x5ct\\x5ckeys\\x5ck2.pub.pem'",
                     "'C:\\t\\keys\\k2.pub.pem'"},
        quoting_case{"TrailingBackslash", "sub\\", "'sub\\x5c'", "'sub\\'"},
        // on Windows only where it would read as an escape: before x and two hex digits
        alike("BackslashBeforeHex", "C:\\x86\\xAb", "'C:\\x5cx86\\x5cxAb'"),
        quoting_case{"BackslashBeforeOtherX", "C:\\xampp\\x1\\Xab", "'C:\\x5cxampp\\x5cx1\\x5cXab'",
                     "'C:\\xampp\\x1\\Xab'"},
        quoting_case{"Japanese", nihon + ".pub.pem", "'\\xe6\\x97\\xa5\\xe6\\x9c\\xac.pub.pem'",
                     "'" + nihon + ".pub.pem'"},
        quoting_case{"LatinAndGreek", "caf\xc3\xa9 \xce\xa9", "'caf\\xc3\\xa9 \\xce\\xa9'",
                     "'caf\xc3\xa9 \xce\xa9'"},
        quoting_case{"OutsideTheBasicPlane", "\xf0\x9f\x94\x91", "'\\xf0\\x9f\\x94\\x91'",
                     "'\xf0\x9f\x94\x91'"},
        alike("Quote", "Bob's", "'Bob\\x27s'"),
        alike("Controls", "two\nlines\r\x1b[2J\x7f", "'two\\x0alines\\x0d\\x1b[2J\\x7f'"),
        // U+0085 and U+009B: a line end and a terminal's command start in some terminals
        alike("C1Controls", "a\xc2\x85\xc2\x9b", "'a\\xc2\\x85\\xc2\\x9b'"),
        alike("LineSeparator", "a\xe2\x80\xa8z", "'a\\xe2\\x80\\xa8z'"),
        // U+202E would show "exe.txt" and the closing quote reversed
        alike("RightToLeftOverride", "a\xe2\x80\xaetxt.exe", "'a\\xe2\\x80\\xaetxt.exe'"),
        alike("Isolate", "\xe2\x81\xa6x\xe2\x81\xa9", "'\\xe2\\x81\\xa6x\\xe2\\x81\\xa9'"),
        alike("Latin1Byte", "caf\xe9", "'caf\\xe9'"),
        alike("StrayContinuation", "\x80z", "'\\x80z'"),
        alike("CutCharacter", "\xe6\x97z", "'\\xe6\\x97z'"),
        alike("Overlong", "\xc0\xaf\xe0\x80\xaf", "'\\xc0\\xaf\\xe0\\x80\\xaf'"),
        // how a lone surrogate reaches the programs from wmain
        alike("Surrogate", "\xed\xa0\x80", "'\\xed\\xa0\\x80'"),
        alike("PastU10FFFF", "\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"),
        alike("FortyShown", forty, "'" + forty + "'"),
        alike("FortyOneCut", forty + "b", "'" + forty + "...'"),
        alike("EscapesCountOne", std::string(41, '\n'), "'" + repeated("\\x0a", 40) + "...'"),
        // a character is never cut in two on Windows: 39 letters and one character are 40
        quoting_case{"CutAfterACharacter", forty.substr(1) + nihon,
                     "'" + forty.substr(1) + "\\xe6...'",
                     "'" + forty.substr(1) + "\xe6\x97\xa5...'"},
        quoting_case{"FortyCharacters", repeated(nihon, 21),
                     "'" + repeated("\\xe6\\x97\\xa5\\xe6\\x9c\\xac", 6) +
                         "\\xe6\\x97\\xa5\\xe6...'",
                     "'" + repeated(nihon, 20) + "...'"}),
    [](const testing::TestParamInfo<quoting_case>& info) { return info.param.name; });

} // namespace
