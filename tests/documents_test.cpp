// The error lines that the manual pages and the README quote are ones the programs print: each
// is matched against what the programs write in a situation that gives it.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keytools_test.hpp"
#include "openssl_tool.hpp"
#include "reference.hpp"

namespace {

const std::string source_dir = SOURCE_DIR;
const std::string rsaencrypt = RSAENCRYPT_PATH;
const std::string rsaseal = RSASEAL_PATH;

std::string text_of(const std::string& path) {
    std::ifstream in(path);
    require(in.good(), "cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::regex error_line("^(rsaencrypt|rsaseal|rsakeygen|rsadecrypt): .*");

// A quoted error and the document it stands in.
struct quote {
    std::string document;
    std::string line;
};

// The errors a manual page quotes, as man shows them (mandoc's rendering, its overstrike for
// bold and underline taken out): lines of a display that start with a program's name. A line
// that follows one at its indentation and is no error of its own continues it (the page wraps
// a long one).
std::vector<quote> man_page_quotes(const std::string& name) {
    const run_result rendered =
        run(MANDOC_PATH, {"mandoc", "-Tascii", source_dir + "/man/" + name});
    require(rendered.status == 0, "mandoc cannot render " + name);
    const std::string text = std::regex_replace(rendered.out, std::regex(".\b"), "");
    const std::regex display("^( +)((rsaencrypt|rsaseal|rsakeygen|rsadecrypt): .*)");
    std::vector<quote> quotes;
    std::istringstream lines(text);
    std::string indent; // the last error line's, while the lines after it may continue it
    for (std::string line; std::getline(lines, line);) {
        std::smatch found;
        if (std::regex_match(line, found, display)) {
            quotes.push_back({"man/" + name, found[2]});
            indent = found[1];
        } else if (!indent.empty() && line.size() > indent.size() &&
                   line.compare(0, indent.size(), indent) == 0 && line[indent.size()] != ' ') {
            quotes.back().line += " " + line.substr(indent.size());
        } else {
            indent.clear();
        }
    }
    return quotes;
}

// The errors the README quotes: lines of its code blocks, and code spans, that start with a
// program's name; a span's line breaks and indentation are one space.
std::vector<quote> readme_quotes() {
    std::vector<quote> quotes;
    const std::string text = text_of(source_dir + "/README.md");
    std::istringstream lines(text);
    bool block = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("```", 0) == 0) {
            block = !block;
        } else if (block && std::regex_match(line, error_line)) {
            quotes.push_back({"README.md", line});
        }
    }
    const std::string prose = std::regex_replace(text, std::regex("\n *"), " ");
    const std::regex span("`((rsaencrypt|rsaseal|rsakeygen|rsadecrypt): [^`]*)`");
    for (std::sregex_iterator it(prose.begin(), prose.end(), span), end; it != end; ++it) {
        quotes.push_back({"README.md", (*it)[1]});
    }
    return quotes;
}

// The first line each program writes on standard error in situations that the documents use
// as their examples.
std::set<std::string> printed_errors() {
    const temp_dir dir;
    std::vector<run_result> runs;
    const auto in_dir = [&dir](const std::string& program, const std::vector<std::string>& argv) {
        return run(program, argv, {dir.path()});
    };
    runs.push_back(in_dir(rsaencrypt, {"rsaencrypt", "caf\xc3\xa9", "out"}));
    runs.push_back(in_dir(rsaencrypt, {"rsaencrypt", std::string(584, 'a'), "out"}));
    runs.push_back(in_dir(rsaencrypt, {"rsaencrypt", "hi", "x/y.txt"}));
    runs.push_back(in_dir(rsaencrypt, {"rsaencrypt", "hi", "/dev/full"}));
    runs.push_back(in_dir(rsaseal, {"rsaseal", "hi", "x/sealed.age"}));
    write_file(dir / "mykey.pem", "mine\n", 0600);
    runs.push_back(in_dir(rsakeygen, {"rsakeygen", "mykey"}));

    write_file(dir / "code.txt", "12\n34\n", 0644);
    runs.push_back(in_dir(rsadecrypt, {"rsadecrypt", own_key, "code.txt"}));
    openssl_lock(own_key, dir / "locked.pem", "secret");
    write_file(dir / "digits.txt", "12\n", 0644);
    run_options no_terminal{dir.path()};
    no_terminal.no_terminal = true;
    runs.push_back(run(rsadecrypt, {"rsadecrypt", "locked.pem", "digits.txt"}, no_terminal));
    write_file(dir / "id_rsa", read_file(own_dir + "/ssh-locked"), 0600);
    write_file(dir / "wrong", "not its passphrase\n", 0600);
    runs.push_back(
        in_dir(rsadecrypt, {"rsadecrypt", "--passphrase-file", "wrong", "id_rsa", "digits.txt"}));
    for (const char* sealed : {"sealed.txt", "sealed.age"}) {
        require(in_dir(own_rsaseal, {"rsaseal", "hi", sealed}).status == 0, "rsaseal failed");
        runs.push_back(in_dir(rsadecrypt, {"rsadecrypt", other_key, sealed}));
    }

    // A file of four chunks whose second is damaged, as a user meets one.
    write_file(dir / "message", std::string(200000, 'm'), 0600);
    write_file(dir / "short", "short\n", 0600);
    run_options input{dir.path()};
    input.stdin_path = dir / "message";
    require(run(own_rsaseal, {"rsaseal", "sealed.age"}, input).status == 0, "rsaseal failed");
    std::string armored = read_file(dir / "sealed.age");
    const std::size_t inside_second_chunk = armored.size() / 2;
    armored[inside_second_chunk] = armored[inside_second_chunk] == 'A' ? 'B' : 'A';
    write_file(dir / "sealed.age", armored, 0644);
    runs.push_back(in_dir(rsadecrypt, {"rsadecrypt", own_key, "sealed.age"}));
    // Its MAC changed, and the earlier one-line format for another key.
    std::string base64;
    for (std::size_t at = armored.find('\n') + 1; armored.compare(at, 5, "-----") != 0;
         at = armored.find('\n', at) + 1) {
        base64 += armored.substr(at, armored.find('\n', at) - at);
    }
    std::string binary = from_base64(base64);
    const std::size_t mac = binary.find("\n--- ") + 6;
    binary[mac] = binary[mac] == 'A' ? 'B' : 'A';
    write_file(dir / "sealed.age", binary, 0644);
    runs.push_back(in_dir(rsadecrypt, {"rsadecrypt", own_key, "sealed.age"}));
    openssl_oaep_encrypt(own_public_key, dir / "short", dir / "sealed.bin");
    write_file(dir / "sealed.txt", to_base64(read_bytes(dir / "sealed.bin")) + "\n", 0644);
    runs.push_back(in_dir(rsadecrypt, {"rsadecrypt", other_key, "sealed.txt"}));
    write_file(dir / "big.age", "age-encryption.org/v1\n" + std::string(17 << 20, 'A'), 0644);
    runs.push_back(in_dir(rsadecrypt, {"rsadecrypt", own_key, "big.age"}));

    // A file cut short at each place, and armor broken after its header, as a user meets one.
    write_file(dir / "message", std::string(2 * 65536 + 1000, 'm'), 0600);
    require(run(own_rsaseal, {"rsaseal", "sealed.age"}, input).status == 0, "rsaseal failed");
    armored = read_file(dir / "sealed.age");
    base64.clear();
    for (std::size_t at = armored.find('\n') + 1; armored.compare(at, 5, "-----") != 0;
         at = armored.find('\n', at) + 1) {
        base64 += armored.substr(at, armored.find('\n', at) - at);
    }
    binary = from_base64(base64);
    const std::size_t payload = binary.find('\n', binary.find("\n--- ") + 1) + 1;
    for (const std::size_t size : {payload, payload + 16 + 2 * (65536 + 16), binary.size() - 1}) {
        write_file(dir / "sealed.age", binary.substr(0, size), 0644);
        runs.push_back(in_dir(rsadecrypt, {"rsadecrypt", own_key, "sealed.age"}));
    }
    require(in_dir(own_rsaseal, {"rsaseal", "hi", "sealed.age"}).status == 0, "rsaseal failed");
    write_file(dir / "sealed.age", read_file(dir / "sealed.age") + "more\n", 0644);
    runs.push_back(in_dir(rsadecrypt, {"rsadecrypt", own_key, "sealed.age"}));
    // The key and the file the other way round, and a plaintext where the seal goes.
    write_file(dir / "mykey.pem", read_file(own_key), 0600);
    runs.push_back(in_dir(rsadecrypt, {"rsadecrypt", "sealed.age", "mykey.pem"}));
    write_file(dir / "secret.txt", "Meet at noon\n", 0600);
    runs.push_back(in_dir(rsaseal, {"rsaseal", "secret.txt"}));

    std::set<std::string> errors;
    for (const run_result& r : runs) {
        errors.insert(r.err.substr(0, r.err.find('\n')));
    }
    return errors;
}

TEST(Documents, QuoteOnlyErrorsThatTheProgramsPrint) {
    std::vector<quote> quotes = readme_quotes();
    for (const char* page : {"rsaencrypt.1", "rsaseal.1", "rsakeygen.1", "rsadecrypt.1"}) {
        const std::vector<quote> found = man_page_quotes(page);
        EXPECT_FALSE(found.empty()) << page << " quotes no error";
        quotes.insert(quotes.end(), found.begin(), found.end());
    }
    const std::set<std::string> errors = printed_errors();
    for (const quote& q : quotes) {
        EXPECT_EQ(errors.count(q.line), 1U) << q.document << " quotes an error no program prints"
                                            << " in its example's situation:\n  " << q.line;
    }
}

} // namespace
