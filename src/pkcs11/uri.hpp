// A PKCS#11 URI (RFC 7512), "pkcs11:PATH?QUERY", read into the attributes that pick a library,
// slot, token and object, and those that say which module to load and where the PIN is. Text
// only: nothing is loaded or looked up here. pin-value is refused, as it puts the PIN in the
// command line, where any user's ps sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkcs11/scheme.hpp"

namespace rsaencrypt::pkcs11 {

enum class object_type { public_key, private_key, certificate, secret_key, data };

struct version_number {
    unsigned major = 0;
    unsigned minor = 0; // "3" is 3.0
};

struct uri {
    // The path's attributes, percent-decoded; an empty value ("serial=") is a value.
    std::optional<std::string> token, manufacturer, serial, model;
    std::optional<std::string> library_manufacturer, library_description;
    std::optional<version_number> library_version;
    std::optional<std::string> slot_description, slot_manufacturer;
    std::optional<unsigned long> slot_id;
    std::optional<std::string> object, id; // id as the bytes of CKA_ID
    std::optional<object_type> type;
    // The first path attribute not known here: the URI then matches nothing (RFC 7512, 2.3).
    std::optional<std::string> unknown_attribute;
    // The query's; unknown ones are passed over. module-path wins over module-name.
    std::optional<std::string> module_name, module_path, pin_source;
};

struct parsed_uri {
    std::optional<pkcs11::uri> uri;
    std::string error; // when there is no uri: one lower-case line
};
parsed_uri parse_uri(std::string_view text);

// The file that a pin-source names: a path, or a file: URI with no host or localhost; nothing
// for any other form.
std::optional<std::string> pin_source_path(std::string_view pin_source);

} // namespace rsaencrypt::pkcs11
