/*
 * Turns the text of a URI into a uri struct or one line of error, and a pin-source value into a
 * file path. parse_uri cuts the text at its first '?' and hands each half that is not empty to
 * take_part, which splits it into attributes, checks each name, decodes the value and passes both
 * to the function for that half. Splitting comes before decoding, so a percent-encoded separator
 * stays part of its value. The first error ends the parse, and the half-filled uri is dropped.
 * pin_source_path stands apart and decodes nothing itself.
 */
#include "pkcs11/uri.hpp"

#include <cctype>
#include <cstdio>
#include <map>

namespace rsaencrypt::pkcs11 {

namespace {

constexpr std::string_view scheme = "pkcs11:";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// The digit's value, 0 to 15 in either case, or -1 for any other character. The cast to unsigned
// char is needed: std::tolower is undefined for a negative char, which a byte above 0x7f is where
// char is signed.
int hex_value(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// The characters a value may hold as they are: unreserved, and the reserved ones that do not
// end it where it is (a path's value may hold '&', a query's '/', '?' and '|').
bool literal_in(char c, bool in_query) {
    // '%' and ';' are in neither list: decode takes '%' before it asks here, and a ';' inside a
    // value has to be written %3B, in the query too. '+' stands for itself, not for a space.
    static constexpr std::string_view both = "-._~:[]@!$'()*+,=";
    if (is_alpha(c) || is_digit(c) || both.find(c) != std::string_view::npos) {
        return true;
    }
    return in_query ? (c == '/' || c == '?' || c == '|') : c == '&';
}

std::string shown(char c) {
    // A byte from 0x80 up fails one of these two tests whether char is signed or not, so it is
    // named by its hex code and not put raw into the message.
    if (c > ' ' && c < 0x7f) {
        return std::string("'") + c + "'";
    }
    char code[8];
    std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
    return c == ' ' ? std::string("a space") : std::string("the byte ") + code;
}

// The value's bytes, its %XX decoded; or the line that says what is wrong with it.
bool decode(std::string_view text, bool in_query, std::string& value, std::string& error) {
    value.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie inside the value. In "%41" i is 0 and 2 < 3 holds, giving 'A';
            // in "a%4" i is 1 and 3 < 3 fails, so it is refused without reading past the end.
            const bool room = i + 2 < text.size();
            const int high = room ? hex_value(text[i + 1]) : -1;
            const int low = room ? hex_value(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "'%' must start a byte as two hex digits (%25 for '%' itself)";
                return false;
            }
            value += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (literal_in(text[i], in_query)) {
            value += text[i];
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(text[i]));
            error = shown(text[i]) + " must be percent-encoded there, as " + code;
            return false;
        }
    }
    return true;
}

// '%' is not allowed, so names are never decoded: "to%6Ben" is refused, not read as "token".
bool valid_name(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

// Digits alone, within an unsigned long.
std::optional<unsigned long> number(std::string_view text) {
    // Nine digits at most keep the sum from overflowing: 999999999 fits a 32-bit unsigned long,
    // and the unsigned that a version number is narrowed to. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    unsigned long value = 0;
    for (const char c : text) {
        if (!is_digit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value;
}

std::optional<object_type> type_named(std::string_view name) {
    static const std::map<std::string_view, object_type> types{
        {"public", object_type::public_key}, {"private", object_type::private_key},
        {"cert", object_type::certificate},  {"secret-key", object_type::secret_key},
        {"data", object_type::data},
    };
    const auto found = types.find(name);
    return found == types.end() ? std::nullopt : std::optional<object_type>(found->second);
}

// One attribute of the path into out, or the line that says why not.
bool take_path_attribute(std::string_view name, const std::string& value, uri& out,
                         std::string& error) {
    // Maps a name to the member that holds its text, so another plain text attribute needs only a
    // row here. Names match exactly, case included.
    static const std::map<std::string_view, std::optional<std::string> uri::*> texts{
        {"token", &uri::token},
        {"manufacturer", &uri::manufacturer},
        {"serial", &uri::serial},
        {"model", &uri::model},
        {"library-manufacturer", &uri::library_manufacturer},
        {"library-description", &uri::library_description},
        {"slot-description", &uri::slot_description},
        {"slot-manufacturer", &uri::slot_manufacturer},
        {"object", &uri::object},
        {"id", &uri::id},
    };
    if (const auto text = texts.find(name); text != texts.end()) {
        out.*(text->second) = value;
    } else if (name == "type") {
        out.type = type_named(value);
        if (!out.type) {
            error = "type=" + value + " is none of public, private, cert, secret-key and data";
            return false;
        }
    } else if (name == "library-version") {
        // "1.23" splits at the first dot into 1 and 23; "3" has no dot and gets minor 0. "3." and
        // "1.2.3" fail, as number takes neither an empty text nor a second dot.
        const std::size_t dot = value.find('.');
        const auto major = number(std::string_view(value).substr(0, dot));
        const auto minor = dot == std::string::npos
                               ? std::optional<unsigned long>(0)
                               : number(std::string_view(value).substr(dot + 1));
        if (!major || !minor) {
            error = "library-version=" + value + " is not a version (3, or 1.23)";
            return false;
        }
        out.library_version =
            version_number{static_cast<unsigned>(*major), static_cast<unsigned>(*minor)};
    } else if (name == "slot-id") {
        out.slot_id = number(value);
        if (!out.slot_id) {
            error = "slot-id=" + value + " is not a slot's number";
            return false;
        }
    } else if (!out.unknown_attribute) {
        // Not an error: the parse goes on, and a later unknown name does not replace the first.
        out.unknown_attribute = std::string(name);
    }
    return true;
}

// A name that is none of those below stores nothing and still succeeds, but take_part has by then
// checked its form, its value's encoding and that it came once.
bool take_query_attribute(std::string_view name, const std::string& value, uri& out,
                          std::string& error) {
    if (name == "pin-value") {
        error = "pin-value would show the PIN to every user's ps: give pin-source=FILE or "
                "--passphrase-file FILE, or type it when asked";
        return false;
    }
    if (name == "module-name") {
        out.module_name = value;
    } else if (name == "module-path") {
        out.module_path = value;
    } else if (name == "pin-source") {
        out.pin_source = value;
    }
    return true;
}

// The attributes of one part, split at separator; each name once.
bool take_part(std::string_view part, char separator, bool in_query, uri& out, std::string& error) {
    std::map<std::string, bool> seen;
    // The test is <=, not <, so that a trailing separator is caught: after "token=a;" start is 8,
    // the size, and the empty attribute there is refused. Without the ';' the size is 7, start
    // becomes 8 and the loop ends.
    for (std::size_t start = 0; start <= part.size();) {
        const std::size_t end = std::min(part.find(separator, start), part.size());
        const std::string_view attribute = part.substr(start, end - start);
        // Only the first '=' divides name from value, so "object=a=b" gives the value "a=b".
        const std::size_t equals = attribute.find('=');
        const std::string_view name = attribute.substr(0, equals);
        if (attribute.empty()) {
            error = std::string("an empty attribute: a '") + separator + "' with none after it";
            return false;
        }
        if (equals == std::string_view::npos || !valid_name(name)) {
            error =
                "'" + std::string(attribute.substr(0, 40)) + "' is not an attribute (NAME=VALUE)";
            return false;
        }
        // seen belongs to one call, so a name may stand once in the path and once again in the
        // query. Unknown names are held to this rule too.
        if (seen[std::string(name)]) {
            error = std::string(name) + " is given twice";
            return false;
        }
        seen[std::string(name)] = true;
        std::string value;
        if (!decode(attribute.substr(equals + 1), in_query, value, error)) {
            // decode does not know whose value it reads, so the name is put before its message
            // here.
            error = std::string(name) + ": " + error;
            return false;
        }
        if (!(in_query ? take_query_attribute(name, value, out, error)
                       : take_path_attribute(name, value, out, error))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

parsed_uri parse_uri(std::string_view text) {
    if (!is_pkcs11_uri(text)) {
        return {std::nullopt, "not a pkcs11: URI"};
    }
    // Relies on the check above having matched a prefix of just this length.
    text.remove_prefix(scheme.size());
    const std::size_t question = text.find('?');
    const std::string_view path = text.substr(0, question);
    uri out;
    std::string error;
    // An empty path is valid, but take_part would report it as an empty attribute, so it is
    // skipped; the query below is treated alike. "pkcs11:" alone thus gives a uri with nothing
    // set.
    if (!path.empty() && !take_part(path, ';', false, out, error)) {
        return {std::nullopt, error};
    }
    if (question != std::string_view::npos) {
        const std::string_view query = text.substr(question + 1);
        if (!query.empty() && !take_part(query, '&', true, out, error)) {
            return {std::nullopt, error};
        }
    }
    return {std::move(out), ""};
}

std::optional<std::string> pin_source_path(std::string_view pin_source) {
    if (pin_source.rfind("file:", 0) != 0) {
        // A path, absolute or relative; a URI of another scheme is not one.
        const std::size_t colon = pin_source.find(':');
        // A colon before the first slash marks a scheme. With no slash, npos is larger than any
        // position, so "a:b" is refused, while "./a:b" has its slash first and is a path.
        const std::size_t slash = pin_source.find('/');
        // "|program" runs a program elsewhere: never here.
        if (pin_source.empty() || pin_source[0] == '|' ||
            (colon != std::string_view::npos && colon < slash)) {
            return std::nullopt;
        }
        return std::string(pin_source);
    }
    std::string_view rest = pin_source.substr(5);
    if (rest.rfind("//", 0) == 0) {
        // file://HOST/PATH: no host, or localhost, is this machine.
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string_view host = rest.substr(0, slash);
        if (slash == std::string_view::npos || (!host.empty() && host != "localhost")) {
            return std::nullopt;
        }
        rest.remove_prefix(slash);
    }
    // A file: URI must give an absolute path: "file:/etc/pin" passes, "file:pin" and "file:" do
    // not.
    return rest.empty() || rest[0] != '/' ? std::nullopt : std::optional<std::string>(rest);
}

} // namespace rsaencrypt::pkcs11
