/*
 * Finds the one RSA key that a URI names on a token and does the raw private-key operation with
 * it. token_key::open loads the modules, filters their tokens, searches the matching ones without
 * a login, and keeps the session of the token that holds the key. It reads the public numbers,
 * logging in first only if the key was not shown. raise then logs in when needed, finds the
 * private object once, decrypts and checks the result against the public key. Failures come back
 * as a token_failure with a finished line of text.
 */
#include "pkcs11/token_key.hpp"

#include <cstring>
#include <vector>

#include "core/fastpowmod.hpp"
#include "io/report.hpp"

namespace rsaencrypt::pkcs11 {

namespace {

// A blank-padded field of PKCS#11's info structures, as text.
template <std::size_t size> std::string field(const unsigned char (&text)[size]) {
    // These fields have a fixed size and no terminating NUL: "my token" in a 32-byte label is
    // followed by 24 blanks and comes back as 8 characters. An all-blank field gives "".
    std::size_t length = size;
    while (length > 0 && text[length - 1] == ' ') {
        --length;
    }
    return std::string(reinterpret_cast<const char*>(text), length);
}

bool matches(const std::optional<std::string>& wanted, const std::string& value) {
    // An attribute the URI leaves out matches any value; one it gives must be equal byte for byte.
    return !wanted || *wanted == value;
}

// An attribute's bytes; nothing when the object has none or keeps it from us.
std::optional<std::string> attribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                     CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    // Asked twice, as PKCS#11 has it: with a null pValue the module gives just the length, then it
    // fills a buffer of that length. The final resize drops the tail if the second answer is
    // shorter.
    CK_ATTRIBUTE query{type, nullptr, 0};
    if (f->C_GetAttributeValue(session, object, &query, 1) != CKR_OK ||
        query.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        return std::nullopt;
    }
    std::string value(query.ulValueLen, '\0');
    query.pValue = value.data();
    if (f->C_GetAttributeValue(session, object, &query, 1) != CKR_OK) {
        return std::nullopt;
    }
    value.resize(query.ulValueLen);
    return value;
}

std::optional<CK_ULONG> ulong_attribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                        CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    const std::optional<std::string> bytes = attribute(f, session, object, type);
    // The value is a CK_ULONG in the machine's own layout, so another length cannot be one; memcpy
    // avoids reading it through a pointer that may be misaligned.
    if (!bytes || bytes->size() != sizeof(CK_ULONG)) {
        return std::nullopt;
    }
    CK_ULONG value;
    std::memcpy(&value, bytes->data(), sizeof value);
    return value;
}

// The template that finds objects of a class with the URI's label and id, or id where given.
struct object_search {
    // attributes() returns pointers into this object, so it must outlive their use. An absent
    // label or id adds no attribute and so does not narrow the search.
    CK_OBJECT_CLASS object_class;
    std::optional<std::string> label, id;

    std::vector<CK_ATTRIBUTE> attributes() {
        std::vector<CK_ATTRIBUTE> all{{CKA_CLASS, &object_class, sizeof object_class}};
        if (label) {
            all.push_back({CKA_LABEL, label->data(), label->size()});
        }
        if (id) {
            all.push_back({CKA_ID, id->data(), id->size()});
        }
        return all;
    }
};

// The objects that search finds; nothing when the token fails it.
std::optional<std::vector<CK_OBJECT_HANDLE>>
find_objects(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, object_search search) {
    std::vector<CK_ATTRIBUTE> wanted = search.attributes();
    if (f->C_FindObjectsInit(session, wanted.data(), wanted.size()) != CKR_OK) {
        return std::nullopt;
    }
    std::vector<CK_OBJECT_HANDLE> found;
    CK_OBJECT_HANDLE each[16];
    CK_ULONG count = 0;
    CK_RV rv;
    // Handles come in batches of up to 16 until a batch is empty: 20 objects take three calls,
    // giving 16, 4 and 0.
    while ((rv = f->C_FindObjects(session, each, 16, &count)) == CKR_OK && count > 0) {
        found.insert(found.end(), each, each + count);
    }
    // Ends the search even after an error, because a session can have just one search active and
    // the next C_FindObjectsInit would be refused.
    f->C_FindObjectsFinal(session);
    return rv == CKR_OK ? std::optional(found) : std::nullopt;
}

// A token that the URI's library, slot and token attributes match.
struct candidate {
    CK_FUNCTION_LIST* functions;
    CK_SLOT_ID slot;
    std::string label;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    std::vector<CK_OBJECT_HANDLE> keys; // the key objects shown before a login
};

bool library_matches(const uri& which, CK_FUNCTION_LIST* f) {
    CK_INFO info;
    if (f->C_GetInfo(&info) != CKR_OK) {
        return false;
    }
    return matches(which.library_manufacturer, field(info.manufacturerID)) &&
           matches(which.library_description, field(info.libraryDescription)) &&
           (!which.library_version || (which.library_version->major == info.libraryVersion.major &&
                                       which.library_version->minor == info.libraryVersion.minor));
}

// The initialised tokens in the modules that the URI matches; labels of all tokens in seen.
std::vector<candidate> matching_tokens(const uri& which, const module_set& modules,
                                       std::vector<std::string>& seen) {
    std::vector<candidate> found;
    for (const module& each : modules.started()) {
        CK_FUNCTION_LIST* f = each.functions;
        CK_ULONG count = 0;
        if (!library_matches(which, f) || f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) {
            continue;
        }
        // The slot count may change between the two calls: fewer slots shrink the vector below,
        // and more make the second call fail, which passes the module over.
        std::vector<CK_SLOT_ID> slots(count);
        if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) {
            continue;
        }
        slots.resize(count);
        for (const CK_SLOT_ID slot : slots) {
            CK_SLOT_INFO slot_info;
            CK_TOKEN_INFO token;
            if (f->C_GetSlotInfo(slot, &slot_info) != CKR_OK ||
                f->C_GetTokenInfo(slot, &token) != CKR_OK ||
                (token.flags & CKF_TOKEN_INITIALIZED) == 0) {
                continue;
            }
            const std::string label = field(token.label);
            // Recorded before the URI's attributes are compared, so that the error for no match
            // can list what is there. Tokens not yet initialised were skipped above and are not
            // listed.
            seen.push_back(label);
            if (matches(which.token, label) &&
                matches(which.manufacturer, field(token.manufacturerID)) &&
                matches(which.serial, field(token.serialNumber)) &&
                matches(which.model, field(token.model)) &&
                matches(which.slot_description, field(slot_info.slotDescription)) &&
                matches(which.slot_manufacturer, field(slot_info.manufacturerID)) &&
                (!which.slot_id || *which.slot_id == slot)) {
                found.push_back({f, slot, label, CK_INVALID_HANDLE, {}});
            }
        }
    }
    return found;
}

// 'a', 'b' and 'c'
std::string listed(const std::vector<std::string>& labels) {
    std::string text;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        text += (i == 0                   ? ""
                 : i + 1 == labels.size() ? " and "
                                          : ", ") +
                rsaencrypt::quoted(labels[i]);
    }
    return text;
}

std::string named_token(const std::string& label) {
    return "token " + rsaencrypt::quoted(label);
}

// token= is suggested only when the keys lie on more than one token, as it could not tell apart
// two keys on the same one.
std::string several_keys(std::size_t count, const std::vector<std::string>& holders) {
    return "the URI matches " + std::to_string(count) + " keys on " + listed(holders) +
           ": name one with " + (holders.size() > 1 ? "token=, " : "") + "object= or id=";
}

} // namespace

token_key::opened token_key::open(const uri& which, pin_callback pin) {
    // Refused before any module is loaded: ignoring the attribute could pick a key that the URI
    // was meant to exclude.
    if (which.unknown_attribute) {
        return {nullptr,
                {token_error::no_such_token, "no token matches: the URI's attribute " +
                                                 rsaencrypt::quoted(*which.unknown_attribute) +
                                                 " is unknown here, so it matches nothing"}};
    }
    if (which.type && *which.type != object_type::public_key &&
        *which.type != object_type::private_key) {
        return {nullptr,
                {token_error::no_such_key, "the URI names no key: type= is public or private"}};
    }
    // Owned from the start, so that an early return runs the destructor, which closes the session,
    // if one was handed over, and unloads the modules.
    std::unique_ptr<token_key> key(new token_key());
    key->modules_ = std::make_unique<module_set>();
    if (token_failure failure = key->modules_->load(which)) {
        return {nullptr, failure};
    }
    std::vector<std::string> seen;
    std::vector<candidate> tokens = matching_tokens(which, *key->modules_, seen);
    if (tokens.empty()) {
        return {nullptr,
                {token_error::no_such_token,
                 seen.empty() ? "no token matches the URI: none is present"
                              : "no token matches the URI; those present are " + listed(seen)}};
    }
    // The key objects each token shows before a login: public ones, else private ones.
    std::size_t keys = 0;
    // Points into tokens, which must not grow from here on.
    candidate* holder = nullptr;
    for (candidate& each : tokens) {
        if (each.functions->C_OpenSession(each.slot, CKF_SERIAL_SESSION, nullptr, nullptr,
                                          &each.session) != CKR_OK) {
            each.session = CK_INVALID_HANDLE;
            continue;
        }
        // The first class that shows anything ends the search, so a pair whose halves are both
        // visible counts as one key, not two. Public objects go first because tokens commonly hide
        // private ones until a login.
        for (const CK_OBJECT_CLASS object_class : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
            const auto found =
                find_objects(each.functions, each.session, {object_class, which.object, which.id});
            if (found && !found->empty()) {
                each.keys = *found;
                break;
            }
        }
        keys += each.keys.size();
        // A sole matching token is kept even with no key shown, since a login may reveal it. With
        // several tokens and no key shown, none is chosen, and no PIN is asked for on a guess.
        if (!each.keys.empty() || tokens.size() == 1) {
            holder = &each;
        }
    }
    std::vector<std::string> labels, holders;
    for (candidate& each : tokens) {
        labels.push_back(each.label);
        if (!each.keys.empty()) {
            holders.push_back(each.label);
        }
        // At most the holder's session stays open, and not even that when several keys match. With
        // one key on A and none on B, B's is closed; with one on each, keys is 2 and both are
        // closed. A null holder equals no element, so then too every open session is closed.
        if ((&each != holder || keys > 1) && each.session != CK_INVALID_HANDLE) {
            each.functions->C_CloseSession(each.session);
        }
    }
    if (keys > 1) {
        return {nullptr, {token_error::several_keys, several_keys(keys, holders)}};
    }
    if (holder == nullptr || holder->session == CK_INVALID_HANDLE) {
        return {nullptr,
                {token_error::no_such_key,
                 "no key on " + listed(labels) +
                     " matches the URI (one that its token shows only after a login "
                     "needs token= to say which)"}};
    }
    // From here the session belongs to key, whose destructor closes it on the error returns below.
    key->functions_ = holder->functions;
    key->session_ = holder->session;
    key->label_ = holder->label;
    key->which_ = which;
    key->pin_ = std::move(pin);
    if (holder->keys.empty()) {
        // Nothing shown before a login: the key is found, and its numbers read, after one.
        if (token_failure failure = key->log_in()) {
            return {nullptr, failure};
        }
        // Searched again in the same session, which now sees private objects.
        const auto found =
            find_objects(key->functions_, key->session_, {CKO_PRIVATE_KEY, which.object, which.id});
        if (!found || found->empty()) {
            return {nullptr,
                    {token_error::no_such_key,
                     "no key on " + named_token(key->label_) + " matches the URI"}};
        }
        if (found->size() > 1) {
            return {nullptr,
                    {token_error::several_keys, several_keys(found->size(), {key->label_})}};
        }
        holder->keys = *found;
    }
    // Exactly one handle is left by now. It may be the public or the private half;
    // find_private_key sorts that out later.
    key->found_ = holder->keys.front();
    const auto type = ulong_attribute(key->functions_, key->session_, key->found_, CKA_KEY_TYPE);
    // An unreadable type is an empty optional, which is unequal to any value, so it is refused
    // here as well.
    if (type != CKK_RSA) {
        return {nullptr,
                {token_error::not_rsa, "the key that the URI names on " + named_token(key->label_) +
                                           " is not an RSA key"}};
    }
    // Both halves of an RSA pair can carry these two attributes, so it does not matter which one
    // was found.
    const auto n = attribute(key->functions_, key->session_, key->found_, CKA_MODULUS);
    const auto e = attribute(key->functions_, key->session_, key->found_, CKA_PUBLIC_EXPONENT);
    if (!n || !e) {
        return {nullptr,
                {token_error::token_failed,
                 named_token(key->label_) + " does not give the key's public numbers"}};
    }
    key->public_ = {from_big_endian(*n), from_big_endian(*e)};
    key->size_ = byte_size(key->public_.n);
    return {std::move(key), {}};
}

token_key::~token_key() {
    // The destructor's body runs before the members are destroyed, so the session is closed while
    // modules_ still keeps the module started. The logout is limited to a login made here, because
    // PKCS#11 shares the login state among a program's sessions with a token.
    if (session_ != CK_INVALID_HANDLE) {
        if (logged_in_) {
            functions_->C_Logout(session_);
        }
        functions_->C_CloseSession(session_);
    }
}

token_failure token_key::log_in() {
    CK_SESSION_INFO session;
    CK_TOKEN_INFO token;
    // Read afresh at each login, through the session's own slot, so that the flags tested below
    // are current.
    if (functions_->C_GetSessionInfo(session_, &session) != CKR_OK ||
        functions_->C_GetTokenInfo(session.slotID, &token) != CKR_OK) {
        return {token_error::token_failed, named_token(label_) + " does not answer"};
    }
    // Succeeds with logged_in_ still false, so the destructor does not log out, and the next raise
    // comes through here again.
    if ((token.flags & CKF_LOGIN_REQUIRED) == 0) {
        return {};
    }
    // Tested before the PIN is asked for, as no PIN could help.
    if ((token.flags & CKF_USER_PIN_LOCKED) != 0) {
        return {token_error::pin_locked, "the PIN of " + named_token(label_) + " is locked"};
    }
    CK_RV rv;
    if ((token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0) {
        // A PIN pad or the like: the token asks for the PIN itself.
        rv = functions_->C_Login(session_, CKU_USER, nullptr, 0);
    } else {
        pin_answer answer = pin_(label_);
        if (!answer.pin) {
            return {token_error::no_pin, answer.failure};
        }
        rv = functions_->C_Login(session_, CKU_USER,
                                 reinterpret_cast<CK_UTF8CHAR*>(answer.pin->data()),
                                 answer.pin->size());
        // Wiped before the result is looked at, so that no return below leaves the PIN in memory.
        wipe(*answer.pin);
    }
    switch (rv) {
    case CKR_OK:
    case CKR_USER_ALREADY_LOGGED_IN:
        // A login that was already there counts as success but is not marked as ours, so the
        // destructor leaves it in place.
        logged_in_ = rv == CKR_OK;
        return {};
    // A PIN with invalid characters or of a wrong length is reported like an incorrect one.
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
        return {token_error::wrong_pin, "wrong PIN for " + named_token(label_)};
    case CKR_PIN_LOCKED:
        return {token_error::pin_locked, "the PIN of " + named_token(label_) + " is locked"};
    default:
        return {token_error::token_failed,
                "cannot log in to " + named_token(label_) + ": " + return_value_text(rv)};
    }
}

// Sets private_ from found_. It runs after log_in, since the private half may be invisible before.
token_failure token_key::find_private_key() {
    if (ulong_attribute(functions_, session_, found_, CKA_CLASS) == CKO_PRIVATE_KEY) {
        private_ = found_;
    } else {
        // The pair's private half: by the public object's id where it has one, else by the
        // URI, and in either case by the modulus.
        const std::optional<std::string> id = attribute(functions_, session_, found_, CKA_ID);
        // An empty id counts as none, as it would tie together unrelated objects that have no id.
        // When searching by id, the URI's label is dropped, because the two halves may be labelled
        // differently.
        const bool by_id = id && !id->empty();
        const auto found = find_objects(
            functions_, session_,
            {CKO_PRIVATE_KEY, by_id ? std::nullopt : which_.object, by_id ? id : which_.id});
        std::vector<CK_OBJECT_HANDLE> pair;
        for (const CK_OBJECT_HANDLE each : found.value_or(std::vector<CK_OBJECT_HANDLE>{})) {
            const auto n = attribute(functions_, session_, each, CKA_MODULUS);
            // The modulus decides: an id or label can be shared by several keys. An object that
            // does not give its modulus is not taken as a match.
            if (n && from_big_endian(*n) == public_.n) {
                pair.push_back(each);
            }
        }
        if (pair.size() != 1) {
            return {pair.empty() ? token_error::no_such_key : token_error::several_keys,
                    pair.empty() ? named_token(label_) + " holds no private key of the key "
                                                         "that the URI names"
                                 : named_token(label_) + " holds " + std::to_string(pair.size()) +
                                       " private keys of the key that the URI names"};
        }
        private_ = pair.front();
    }
    const auto decrypts = attribute(functions_, session_, private_, CKA_DECRYPT);
    // Only a readable false is refused here. If the attribute is missing or withheld, the token
    // decides at C_DecryptInit.
    if (decrypts && decrypts->size() == 1 && (*decrypts)[0] == CK_FALSE) {
        return {token_error::may_not_decrypt,
                "the key on " + named_token(label_) + " may not decrypt: its CKA_DECRYPT is false"};
    }
    return {};
}

token_failure token_key::raise(std::string_view ciphertext, secret& block) {
    wipe(block);
    const mpz_class c = from_big_endian(ciphertext);
    // Both bounds matter: with n = 3233, which takes 2 bytes, the bytes 0C A0 (3232) pass and 0C
    // A1 (3233) do not. This comes before the login, so a bad ciphertext asks for no PIN.
    if (ciphertext.size() != size_ || c >= public_.n) {
        return {token_error::token_failed, "a ciphertext not below the key's modulus"};
    }
    // The login waits until there is something to decrypt; a key found without one has needed no
    // PIN so far.
    if (!logged_in_) {
        if (token_failure failure = log_in()) {
            return failure;
        }
    }
    // Looked up for the first ciphertext and kept for later ones.
    if (private_ == CK_INVALID_HANDLE) {
        if (token_failure failure = find_private_key()) {
            return failure;
        }
    }
    // Raw RSA, with no padding removed by the token: the block comes back whole for the caller to
    // decode.
    CK_MECHANISM raw{CKM_RSA_X_509, nullptr, 0};
    CK_RV rv = functions_->C_DecryptInit(session_, &raw, private_);
    if (rv == CKR_KEY_FUNCTION_NOT_PERMITTED) {
        return {token_error::may_not_decrypt,
                "the key on " + named_token(label_) + " may not decrypt"};
    }
    if (rv == CKR_MECHANISM_INVALID) {
        return {token_error::token_failed,
                named_token(label_) + " does not do raw RSA (CKM_RSA_X_509)"};
    }
    secret out(size_, '\0');
    // Goes in as the room in out and comes back as the number of bytes written.
    CK_ULONG length = out.size();
    if (rv == CKR_OK) {
        // C_Decrypt takes a non-const pointer, hence the copy. A C_DecryptInit that failed for
        // another reason skips this call, and its code is reported below.
        std::string in(ciphertext);
        rv = functions_->C_Decrypt(session_, reinterpret_cast<CK_BYTE*>(in.data()), in.size(),
                                   reinterpret_cast<CK_BYTE*>(out.data()), &length);
    }
    // A length above size_ must stop here, since size_ - length is unsigned and would wrap to a
    // huge count.
    if (rv != CKR_OK || length > size_) {
        return {token_error::token_failed,
                named_token(label_) + " failed to decrypt: " + return_value_text(rv)};
    }
    // A module may leave out the leading zeros.
    block.assign(size_ - length, '\0');
    // With size_ 256 and length 254, two zero bytes come first and these 254 after them, so block
    // is as long as the modulus.
    block.append(out.data(), length);
    wipe(out);
    // Undoes the private operation with the public key: for n = 3233 and e = 17, the ciphertext
    // 2790 must come back as 65, as 65^17 mod 3233 is 2790. A wrong result from the token is wiped
    // and never reaches the caller's decoding.
    if (fastpowmod(from_big_endian(block), public_.e, public_.n) != c) {
        wipe(block);
        return {token_error::token_failed,
                named_token(label_) + " gave a result that the public key does not check"};
    }
    return {};
}

} // namespace rsaencrypt::pkcs11
