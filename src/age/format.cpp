/*
 * Writes age's text header, finds its end in growing text, and reads it back. Writer and reader
 * agree on one strict form, and both take the MAC over the text up to and including the dashes of
 * the last line. parse_header wants text cut exactly where header_end_finder puts the end. It
 * checks only the form of the MAC, so mac_matches has to follow once a stanza has yielded the file
 * key.
 */
#include "age/format.hpp"

#include <algorithm>
#include <optional>

#include "age/primitives.hpp"
#include "core/base64.hpp"

namespace rsaencrypt::age {

namespace {

constexpr std::size_t columns = 64;
constexpr std::size_t mac_size = 32;

// The file key does not key the HMAC itself: HKDF first derives a separate key under the label
// "header".
secret header_mac(std::string_view covered, std::string_view file_key) {
    return hmac_sha256(hkdf_sha256(file_key, "", "header"), covered);
}

// A stanza argument: visible ASCII, at least one character.
bool is_argument(std::string_view word) {
    if (word.empty()) {
        return false;
    }
    for (const char c : word) {
        if (c < '!' || c > '~') {
            return false;
        }
    }
    return true;
}

// Doubled, leading or trailing spaces give empty words, which is_argument then refuses: "a  b"
// splits into "a", "" and "b".
std::vector<std::string> split_arguments(std::string_view text) {
    std::vector<std::string> words;
    for (std::size_t at = 0;;) {
        const std::size_t space = text.find(' ', at);
        words.emplace_back(text.substr(at, space - at));
        if (space == std::string_view::npos) {
            return words;
        }
        at = space + 1;
    }
}

} // namespace

std::string format_header(const std::vector<stanza>& stanzas, std::string_view file_key) {
    std::string text = version_line;
    for (const stanza& each : stanzas) {
        text += "->";
        for (const std::string& argument : each.arguments) {
            text += " " + argument;
        }
        text += "\n";
        // Full lines of 64 columns, then one shorter, perhaps empty.
        const std::string body = base64_encode(each.body, base64_padding::unpadded);
        for (std::size_t at = 0;; at += columns) {
            text += body.substr(at, columns) + "\n";
            // A body of exactly 64 characters goes round twice: 64 - 0 is not below 64, then 64 -
            // 64 is, which leaves an empty line. The reader needs that shorter line to see the
            // body's end.
            if (body.size() - at < columns) {
                break;
            }
        }
    }
    text += "---";
    // The MAC is taken while text ends in "---", so it covers the dashes but not the space after
    // them.
    return text + " " + base64_encode(header_mac(text, file_key), base64_padding::unpadded) + "\n";
}

std::size_t header_end_finder::find(std::string_view text) {
    // The MAC line is the first that starts with "---": no other line of a header can.
    while (looked_ < text.size()) {
        const std::size_t end = text.find('\n', looked_);
        if (end == std::string_view::npos) {
            // The next call searches only the new bytes, while line_start_ still marks where the
            // unfinished line began.
            looked_ = text.size();
            return 0;
        }
        looked_ = end + 1;
        if (text.compare(line_start_, 3, "---") == 0) {
            return looked_;
        }
        line_start_ = looked_;
    }
    return 0;
}

// read is untouched when the version line is refused and may hold some stanzas after a later
// fault, so it is fit for use only after none.
header_fault parse_header(std::string_view text, header& read) {
    if (text.rfind(version_line, 0) != 0) {
        // Another version is a first line of the same form, "age-encryption.org/" and a word.
        const std::string_view first = text.substr(0, text.find('\n'));
        // The min keeps substr from throwing on a first line shorter than the prefix.
        // "age-encryption.org/v2" leaves "v2", an unsupported version; the bare prefix leaves an
        // empty word and is malformed.
        const std::string_view version =
            first.substr(std::min(first.size(), sizeof version_prefix - 1));
        return first.rfind(version_prefix, 0) == 0 && is_argument(version)
                   ? header_fault::unsupported_version
                   : header_fault::malformed;
    }
    read = header();
    std::size_t at = sizeof version_line - 1;
    const auto next_line = [&text, &at](std::string_view& line) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            return false;
        }
        line = text.substr(at, end - at);
        at = end + 1;
        return true;
    };
    for (std::string_view line;;) {
        const std::size_t line_start = at;
        if (!next_line(line)) {
            return header_fault::malformed;
        }
        if (line.rfind("---", 0) == 0) {
            // The MAC line ends the header, after at least one stanza: "--- " and 32 bytes.
            const std::optional<std::string> mac =
                line.rfind("--- ", 0) == 0 ? base64_decode(line.substr(4), base64_padding::unpadded)
                                           : std::nullopt;
            // at has moved past the MAC line's LF, so any byte after the header makes it
            // malformed.
            if (read.stanzas.empty() || !mac || mac->size() != mac_size || at != text.size()) {
                return header_fault::malformed;
            }
            read.mac = *mac;
            read.covered = std::string(text.substr(0, line_start + 3));
            return header_fault::none;
        }
        if (line.rfind("-> ", 0) != 0) {
            return header_fault::malformed;
        }
        stanza each;
        each.arguments = split_arguments(line.substr(3));
        for (const std::string& argument : each.arguments) {
            if (!is_argument(argument)) {
                return header_fault::malformed;
            }
        }
        // The body: lines of 64 columns until a shorter one.
        std::string body;
        for (std::string_view body_line;;) {
            // An empty line is a valid short line and ends the body; running out of lines before a
            // short one is a fault.
            if (!next_line(body_line) || body_line.size() > columns) {
                return header_fault::malformed;
            }
            body += body_line;
            if (body_line.size() < columns) {
                break;
            }
        }
        const std::optional<std::string> decoded = base64_decode(body, base64_padding::unpadded);
        if (!decoded) {
            return header_fault::malformed;
        }
        each.body = *decoded;
        read.stanzas.push_back(std::move(each));
    }
}

bool mac_matches(const header& read, std::string_view file_key) {
    // The MAC is computed over the text as it was read, not over stanzas formatted again.
    return equal_in_constant_time(header_mac(read.covered, file_key), read.mac);
}

} // namespace rsaencrypt::age
