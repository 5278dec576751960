/*
 * Makes ssh-rsa stanzas and writes, delimits and reads the header that carries them. A file key is
 * wrapped into a stanza, and format_header then needs that same key for the MAC line. In the other
 * direction header_end gives the length to cut, parse_header accepts only that exact text, and
 * mac_matches checks the MAC against the text kept in covered once the file key is known. No state
 * is held between calls.
 */
#include "age/header.hpp"

#include "age/primitives.hpp"
#include "age/rsa_oaep.hpp"
#include "core/base64.hpp"

namespace rsaencrypt::age {

namespace {

constexpr std::size_t columns = 64;
constexpr std::size_t mac_size = 32;

std::string header_mac(std::string_view covered, std::string_view file_key) {
    std::string mac_key = hkdf_sha256(file_key, "", "header");
    std::string mac = hmac_sha256(mac_key, covered);
    // The derived key sits in an ordinary string, so it is wiped by hand; the MAC is written in
    // the header for all to read.
    wipe(mac_key);
    return mac;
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

std::string ssh_rsa_tag(const rsa_public_numbers& key) {
    // Four bytes of the hash make six base64 characters. So short a tag can be shared by two keys,
    // so a match suggests the key but does not prove it.
    return base64_encode(sha256(ssh_rsa_blob(key)).substr(0, 4), base64_padding::unpadded);
}

std::optional<stanza> ssh_rsa_stanza(const rsa_public_numbers& key, std::string_view file_key) {
    std::optional<std::string> wrapped = rsa_oaep_encrypt(key, file_key, ssh_rsa_label);
    if (!wrapped) {
        return std::nullopt;
    }
    // The arguments give the line "-> ssh-rsa TAG"; the body stays raw bytes here, as
    // format_header does the base64.
    return stanza{{"ssh-rsa", ssh_rsa_tag(key)}, std::move(*wrapped)};
}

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
            // The 256 bytes wrapped for a 2048-bit key make 342 characters: five lines of 64, then
            // at 320 the last 22, which end the loop. A body that fills its last line gets an
            // empty one after it.
            if (body.size() - at < columns) {
                break;
            }
        }
    }
    text += "---";
    return text + " " + base64_encode(header_mac(text, file_key), base64_padding::unpadded) + "\n";
}

// 0 means that the MAC line or its LF has not come yet. Each call searches from the start of text.
std::size_t header_end(std::string_view text) {
    // The MAC line is the first that starts with "---": no other line of a header can.
    std::size_t mark = text.rfind("---", 0) == 0 ? 0 : text.find("\n---");
    if (mark == std::string_view::npos) {
        return 0;
    }
    // mark is the LF before the dashes, or 0 when text starts with them, so the search begins one
    // past it to find the MAC line's own LF. In "ab\n--- x\n" mark is 2, the LF found is at 8, and
    // the result is 9.
    const std::size_t end = text.find('\n', mark + 1);
    return end == std::string_view::npos ? 0 : end + 1;
}

std::optional<header> parse_header(std::string_view text) {
    if (text.rfind(version_line, 0) != 0) {
        return std::nullopt;
    }
    header read;
    std::size_t at = sizeof version_line - 1;
    // A last line without its LF counts as no line, so a header cut short is refused.
    const auto next_line = [&text, &at]() -> std::optional<std::string_view> {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        return line;
    };
    for (;;) {
        const std::size_t line_start = at;
        const std::optional<std::string_view> line = next_line();
        if (!line) {
            return std::nullopt;
        }
        // Dashes without the space after them fall through to the stanza test below and are
        // refused there.
        if (line->rfind("--- ", 0) == 0) {
            // The MAC line ends the header, after at least one stanza.
            const std::optional<std::string> mac =
                base64_decode(line->substr(4), base64_padding::unpadded);
            if (read.stanzas.empty() || !mac || mac->size() != mac_size || at != text.size()) {
                return std::nullopt;
            }
            read.mac = *mac;
            // line_start + 3 stops after the dashes, the same span that format_header puts under
            // the MAC.
            read.covered = std::string(text.substr(0, line_start + 3));
            return read;
        }
        if (line->rfind("-> ", 0) != 0) {
            return std::nullopt;
        }
        stanza each;
        each.arguments = split_arguments(line->substr(3));
        for (const std::string& argument : each.arguments) {
            if (!is_argument(argument)) {
                return std::nullopt;
            }
        }
        // The body: lines of 64 columns until a shorter one.
        std::string body;
        for (;;) {
            const std::optional<std::string_view> body_line = next_line();
            // Only the last body line may be short, and it must be there even if empty; a line of
            // 65 columns is refused.
            if (!body_line || body_line->size() > columns) {
                return std::nullopt;
            }
            body += *body_line;
            if (body_line->size() < columns) {
                break;
            }
        }
        const std::optional<std::string> decoded = base64_decode(body, base64_padding::unpadded);
        if (!decoded) {
            return std::nullopt;
        }
        each.body = *decoded;
        read.stanzas.push_back(std::move(each));
    }
}

bool mac_matches(const header& read, std::string_view file_key) {
    return equal_in_constant_time(header_mac(read.covered, file_key), read.mac);
}

} // namespace rsaencrypt::age
