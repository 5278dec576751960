// PKCS#11 URIs read as RFC 7512's own examples say they read, and the faults refused.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "pkcs11/uri.hpp"

namespace {

using rsaencrypt::pkcs11::object_type;
using rsaencrypt::pkcs11::parse_uri;
using rsaencrypt::pkcs11::pin_source_path;
using rsaencrypt::pkcs11::uri;

using text = std::optional<std::string>;

// Runs parse_uri over tables of written URIs and compares either the fields it fills or the one
// error line it gives. An example row lists the expected attributes in the order of these members,
// where {} means the attribute is absent and "" that it was given with no value, as serial= is in
// the long example. A refusal row holds a URI that must yield no result, with the exact wording of
// its error. The last test covers pin_source_path, which turns the value of a pin-source attribute
// into a file path or refuses it.
struct example {
    const char* written;
    text token, manufacturer, serial, model, object, id;
    std::optional<object_type> type;
    // The first three come from the query, after the '?'. The last is the name, without its value,
    // of a path attribute that the parser does not know, such as vendor-aaa; an unknown query
    // attribute leaves it empty.
    text module_name, module_path, pin_source, unknown;
};

// RFC 7512's examples (section 3), each with what its text says the attributes are.
const example examples[] = {
    {"pkcs11:", {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}},
    {"pkcs11:object=my-pubkey;type=public",
     {},
     {},
     {},
     {},
     "my-pubkey",
     {},
     object_type::public_key,
     {},
     {},
     {},
     {}},
    {"pkcs11:object=my-key;type=private?pin-source=file:/etc/token",
     {},
     {},
     {},
     {},
     "my-key",
     {},
     object_type::private_key,
     {},
     {},
     "file:/etc/token",
     {}},
    {"pkcs11:token=The%20Software%20PKCS%2311%20Softtoken;manufacturer=Snake%20Oil,%20Inc.;"
     "model=1.0;object=my-certificate;type=cert;id=%69%95%3E%5C%F4%BD%EC%91;serial="
     "?pin-source=file:/etc/token_pin",
     "The Software PKCS#11 Softtoken",
     "Snake Oil, Inc.",
     "",
     "1.0",
     "my-certificate",
     std::string("\x69\x95\x3e\x5c\xf4\xbd\xec\x91"),
     object_type::certificate,
     {},
     {},
     "file:/etc/token_pin",
     {}},
    {"pkcs11:object=my-sign-key;type=private?module-name=mypkcs11",
     {},
     {},
     {},
     {},
     "my-sign-key",
     {},
     object_type::private_key,
     "mypkcs11",
     {},
     {},
     {}},
    {"pkcs11:object=my-sign-key;type=private?module-path=/mnt/libmypkcs11.so.1",
     {},
     {},
     {},
     {},
     "my-sign-key",
     {},
     object_type::private_key,
     {},
     "/mnt/libmypkcs11.so.1",
     {},
     {}},
    {"pkcs11:token=A%20name%20with%20a%20substring%20%25%3B;object=my-certificate;type=cert",
     "A name with a substring %;",
     {},
     {},
     {},
     "my-certificate",
     {},
     object_type::certificate,
     {},
     {},
     {},
     {}},
    {"pkcs11:token=Name%20with%20a%20small%20A%20with%20acute:%20%C3%A1;object=my-certificate;"
     "type=cert",
     "Name with a small A with acute: \xc3\xa1",
     {},
     {},
     {},
     "my-certificate",
     {},
     object_type::certificate,
     {},
     {},
     {},
     {}},
    // A vendor's attribute in the path matches nothing; one in the query is passed over.
    {"pkcs11:token=my-token;object=my-certificate;type=cert;vendor-aaa=value-a"
     "?pin-source=file:/etc/token_pin&vendor-bbb=value-b",
     "my-token",
     {},
     {},
     {},
     "my-certificate",
     {},
     object_type::certificate,
     {},
     {},
     "file:/etc/token_pin",
     "vendor-aaa"},
    // A path's value may hold '&', a query's '/' and '?'; the scheme in any case.
    {"PKCS11:object=a&b?module-path=/usr/lib/x.so?y",
     {},
     {},
     {},
     {},
     "a&b",
     {},
     {},
     {},
     "/usr/lib/x.so?y",
     {},
     {}},
};

class RfcExample : public testing::TestWithParam<example> {};

TEST_P(RfcExample, ReadsAsItsTextSays) {
    const example& want = GetParam();
    // The result holds a uri or an error, so the error is printed when the uri is missing, and the
    // assertion stops the test before the empty optional is dereferenced.
    const auto parsed = parse_uri(want.written);
    ASSERT_TRUE(parsed.uri) << parsed.error;
    const uri& got = *parsed.uri;
    EXPECT_EQ(got.token, want.token);
    EXPECT_EQ(got.manufacturer, want.manufacturer);
    EXPECT_EQ(got.serial, want.serial);
    EXPECT_EQ(got.model, want.model);
    EXPECT_EQ(got.object, want.object);
    // The id is compared as raw bytes, not as text: %69%95 in the URI must come out as the two
    // bytes 0x69 0x95.
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.module_name, want.module_name);
    EXPECT_EQ(got.module_path, want.module_path);
    EXPECT_EQ(got.pin_source, want.pin_source);
    EXPECT_EQ(got.unknown_attribute, want.unknown);
}
INSTANTIATE_TEST_SUITE_P(Pkcs11Uri, RfcExample, testing::ValuesIn(examples));

TEST(Pkcs11Uri, ReadsTheLibraryAndSlotAttributesOfRfc7512) {
    const auto library = parse_uri("pkcs11:library-manufacturer=Snake%20Oil,%20Inc.;"
                                   "library-description=Soft%20Token%20Library;"
                                   "library-version=1.23");
    ASSERT_TRUE(library.uri) << library.error;
    EXPECT_EQ(library.uri->library_manufacturer, "Snake Oil, Inc.");
    EXPECT_EQ(library.uri->library_description, "Soft Token Library");
    ASSERT_TRUE(library.uri->library_version);
    // The two parts are separate whole numbers, not a decimal fraction: in 1.23 the minor is 23.
    EXPECT_EQ(library.uri->library_version->major, 1U);
    EXPECT_EQ(library.uri->library_version->minor, 23U);
    // Hex digits in either case; a version of one number is its major, minor 0.
    const auto mixed = parse_uri("pkcs11:token=My%20token%25%20created%20by%20Joe;"
                                 "library-version=3;id=%01%02%03%Ba%dd%Ca%fe%04%05%06");
    ASSERT_TRUE(mixed.uri) << mixed.error;
    // Decoding makes a single pass: in token%25%20created the %25 becomes a plain '%', which does
    // not start another escape, and the %20 after it becomes a space.
    EXPECT_EQ(mixed.uri->token, "My token% created by Joe");
    EXPECT_EQ(mixed.uri->id, std::string("\x01\x02\x03\xba\xdd\xca\xfe\x04\x05\x06", 10));
    EXPECT_EQ(mixed.uri->library_version->major, 3U);
    EXPECT_EQ(mixed.uri->library_version->minor, 0U);
    const auto slot = parse_uri("pkcs11:slot-description=Sun%20Metaslot;slot-id=42");
    ASSERT_TRUE(slot.uri) << slot.error;
    EXPECT_EQ(slot.uri->slot_description, "Sun Metaslot");
    EXPECT_EQ(slot.uri->slot_id, 42UL);
}

// The error is compared whole, so a change to the parser's wording has to be made in this table
// too.
struct refusal {
    const char* written;
    const char* error;
};

// Most lines name the attribute at fault or quote the text that could not be read. A '%' with one
// hex digit (%4) and one with none (%zz) get the same line. Repeats are refused in the path and in
// the query alike. In pin-source=a&b the '&' ends the value, so b is read as an attribute of its
// own and lacks its '=', whereas in a path the same character is part of the value. The pin-value
// row is refused although its path is well formed, and its error does not echo the PIN.
const refusal refusals[] = {
    {"pkcs11:token=Software%20PKCS%2311%20softtoken;manufacturer=Snake%20Oil,%20Inc."
     "?pin-value=the-pin",
     "pin-value would show the PIN to every user's ps: give pin-source=FILE or "
     "--passphrase-file FILE, or type it when asked"},
    {"pkcs11:token=My Token", "token: a space must be percent-encoded there, as %20"},
    {"pkcs11:object=a/b", "object: '/' must be percent-encoded there, as %2F"},
    {"pkcs11:object=%4", "object: '%' must start a byte as two hex digits (%25 for '%' itself)"},
    {"pkcs11:object=%zz", "object: '%' must start a byte as two hex digits (%25 for '%' itself)"},
    {"pkcs11:token=a;token=b", "token is given twice"},
    {"pkcs11:token=a;", "an empty attribute: a ';' with none after it"},
    {"pkcs11:token", "'token' is not an attribute (NAME=VALUE)"},
    {"pkcs11:type=key", "type=key is none of public, private, cert, secret-key and data"},
    {"pkcs11:library-version=1.x", "library-version=1.x is not a version (3, or 1.23)"},
    {"pkcs11:slot-id=-1", "slot-id=-1 is not a slot's number"},
    {"pkcs11:?module-path=/a&module-path=/b", "module-path is given twice"},
    {"pkcs11:?pin-source=a&b", "'b' is not an attribute (NAME=VALUE)"},
    {"token=a", "not a pkcs11: URI"},
};

class Refused : public testing::TestWithParam<refusal> {};

TEST_P(Refused, WithItsOneLine) {
    const auto parsed = parse_uri(GetParam().written);
    // A fault leaves no partly filled uri behind, even when the attributes before it were good, as
    // in token=a;token=b.
    EXPECT_FALSE(parsed.uri);
    EXPECT_EQ(parsed.error, GetParam().error);
}
INSTANTIATE_TEST_SUITE_P(Pkcs11Uri, Refused, testing::ValuesIn(refusals));

TEST(Pkcs11Uri, TakesAPinSourceAsAPathOrALocalFileUri) {
    // A file URI may have no host part, an empty one (three slashes) or localhost. All three give
    // the same path, which keeps its leading slash.
    EXPECT_EQ(pin_source_path("file:/etc/token_pin"), "/etc/token_pin");
    EXPECT_EQ(pin_source_path("file:///etc/token_pin"), "/etc/token_pin");
    EXPECT_EQ(pin_source_path("file://localhost/etc/token_pin"), "/etc/token_pin");
    EXPECT_EQ(pin_source_path("/etc/token_pin"), "/etc/token_pin");
    // Text without a scheme is returned as it stands, so a relative path stays relative.
    EXPECT_EQ(pin_source_path("pin.txt"), "pin.txt");
    // Another host's file is not a local path, so the result is empty rather than the path with
    // the host dropped.
    EXPECT_EQ(pin_source_path("file://elsewhere/etc/token_pin"), std::nullopt);
    // A leading '|' introduces a command in RFC 7512's pin-source; it is refused here, not taken
    // as a file name.
    EXPECT_EQ(pin_source_path("|/bin/ask-pin"), std::nullopt);
    EXPECT_EQ(pin_source_path("https://example.org/pin"), std::nullopt);
    EXPECT_EQ(pin_source_path(""), std::nullopt);
}

} // namespace
