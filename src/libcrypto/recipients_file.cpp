/*
 * Reads a list of public keys line by line into recipients, stopping at the first line that cannot
 * be used. Each line is trimmed, sent by its opening characters to one of three readers, and
 * compared with the recipients already accepted. The readers return a bare reason, to which
 * parse_recipients adds the file name and line number. A fault discards what was gathered, so a
 * caller gets either the full list or one error.
 */
#include "libcrypto/recipients_file.hpp"

#include <algorithm>
#include <filesystem>

#include "core/bech32.hpp"
#include "core/ssh_wire.hpp"
#include "io/report.hpp"
#include "libcrypto/handles.hpp"
#include "libcrypto/key_policy.hpp"

namespace rsaencrypt {

namespace {

constexpr int min_bits = 2048;

// Removing the carriage return lets files with CRLF line ends parse alike. For "  a b\r" start is
// 2 and the last kept index is 4, which gives the three characters "a b".
std::string_view trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// The key policy's "cannot use NAME: reason" without its prefix, for the line's own.
std::string reason_of(const std::string& error, const std::string& name) {
    // This must match the wording of the key readers' errors; an error that starts otherwise is
    // passed on whole.
    const std::string prefix = "cannot use " + name + ": ";
    return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

// Kinds are compared first because an x25519 recipient has a null key. RSA keys are compared by
// their numbers, so one key given both inline and through a file counts as a duplicate.
bool same_key(const recipient& a, const recipient& b) {
    if (a.kind != b.kind) {
        return false;
    }
    if (a.kind == recipient_kind::x25519) {
        return a.share == b.share;
    }
    return modulus(a.key.get()) == modulus(b.key.get()) &&
           public_exponent(a.key.get()) == public_exponent(b.key.get());
}

// found is meaningful only while fault is none; refuse leaves it empty.
struct line_result {
    recipient found;
    recipients_fault fault = recipients_fault::none;
    std::string reason;
};

line_result refuse(recipients_fault fault, std::string reason) {
    return {{}, fault, std::move(reason)};
}

line_result age_line(std::string_view text) {
    const std::optional<std::array<unsigned char, 32>> share = age_x25519_share(text);
    if (!share) {
        return refuse(recipients_fault::no_key, "not a valid age X25519 recipient");
    }
    line_result result;
    result.found.kind = recipient_kind::x25519;
    result.found.share = *share;
    result.found.text = std::string(text);
    return result;
}

line_result ssh_line(std::string_view text) {
    // The first word must match exactly: "ssh-ed25519 AAAA" gives "ssh-ed25519" and is refused as
    // unsupported before its key data is parsed.
    const std::string type(text.substr(0, text.find_first_of(" \t")));
    if (type != "ssh-rsa") {
        return refuse(recipients_fault::unsupported,
                      "an OpenSSH key of a type that cannot be sealed for (ssh-rsa only)");
    }
    // "the line" serves as the name here so that reason_of can strip the same prefix again.
    key_result key = parse_public_key(text, "the line", min_bits);
    if (!key.key) {
        return refuse(recipients_fault::refused_key, reason_of(key.error, "the line"));
    }
    line_result result;
    result.found.kind = recipient_kind::ssh_rsa;
    result.found.key = std::move(key.key);
    return result;
}

line_result path_line(std::string_view text, const std::string& folder) {
    const std::filesystem::path relative{std::string(text)};
    // An empty folder leaves a relative path as it is, to be resolved against the working
    // directory.
    const std::string path = relative.is_absolute()
                                 ? relative.string()
                                 : (std::filesystem::path(folder) / relative).string();
    // This overload returns false on a file system error instead of throwing, so a path that
    // cannot be examined is reported as no_key.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) {
        return refuse(recipients_fault::no_key,
                      "not an ssh-rsa line, an age1 recipient or the path of a key file");
    }
    key_result key = read_public_key(path, min_bits);
    if (!key.key) {
        // The two faults are told apart by the error's opening words alone, so this depends on how
        // read_public_key phrases them.
        const bool unreadable = key.error.rfind("cannot read", 0) == 0;
        // Named as the line writes it: the resolved path could be cut short when quoted.
        const std::string why =
            unreadable ? key.error : reason_of(key.error, rsaencrypt::quoted(path));
        return refuse(unreadable ? recipients_fault::unreadable : recipients_fault::refused_key,
                      unreadable ? why : quoted(text) + ": " + why);
    }
    line_result result;
    result.found.kind = recipient_kind::ssh_rsa;
    result.found.key = std::move(key.key);
    result.found.path = std::string(text);
    return result;
}

// Prefixes win over paths: "ssh-keys/a.pub" is taken for a key line, while "./ssh-keys/a.pub"
// reaches path_line.
line_result read_line(std::string_view text, const std::string& folder) {
    if (text.rfind("age1", 0) == 0) {
        return age_line(text);
    }
    if (text.rfind("ssh-", 0) == 0 || text.rfind("ecdsa-", 0) == 0 || text.rfind("sk-", 0) == 0) {
        return ssh_line(text);
    }
    return path_line(text, folder);
}

} // namespace

bool holds_one_key(std::string_view text) {
    // A PEM marker anywhere in the text is enough, whatever stands around it.
    return text.find("-----BEGIN") != std::string_view::npos ||
           parse_ssh_public_line(text).has_value();
}

recipients_result parse_recipients(std::string_view text, const std::string& name,
                                   const std::string& folder) {
    recipients_result result;
    // Counts blank and comment lines too, so that it matches what an editor shows.
    int number = 0;
    bool commented = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A final newline adds no line: "a\nb\n" is read as two, and a last line without a newline
        // is still read.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == '#') {
            commented = commented || !line.empty();
            continue;
        }
        line_result read = read_line(line, folder);
        for (const recipient& earlier : result.recipients) {
            // Once a duplicate is found the fault stops further comparisons, which is needed
            // because refuse has emptied read.found. The reason therefore names the earliest
            // match.
            if (read.fault == recipients_fault::none && same_key(earlier, read.found)) {
                read = refuse(recipients_fault::duplicate,
                              "the same key as line " + std::to_string(earlier.line));
            }
        }
        // Text that starts like no recipients file is left to the one key's reader and reasons.
        if (read.fault == recipients_fault::no_key && !commented && result.recipients.empty()) {
            read.fault = recipients_fault::not_recipients;
        }
        if (read.fault != recipients_fault::none) {
            return {{},
                    read.fault,
                    number,
                    "cannot use " + name + " line " + std::to_string(number) + ": " + read.reason};
        }
        // Set before storing, as later duplicates cite it.
        read.found.line = number;
        result.recipients.push_back(std::move(read.found));
    }
    if (result.recipients.empty()) {
        return {{},
                recipients_fault::no_recipients,
                0,
                "cannot use " + name + ": it names no recipient"};
    }
    return result;
}

recipients_result read_recipients(const std::string& path) {
    secret text;
    if (const int error = read_key_text(path, text)) {
        return {{}, recipients_fault::unreadable, 0, cannot("read", path, error)};
    }
    // For "keys/team.txt" this is "keys", so the line "a.pub" means "keys/a.pub"; a bare file name
    // gives an empty folder.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return parse_recipients(text, rsaencrypt::quoted(path), folder);
}

} // namespace rsaencrypt
