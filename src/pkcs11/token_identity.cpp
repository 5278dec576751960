/*
 * Opens a key on a token as an identity and decrypts with it. open parses the URI, chooses where
 * the PIN will come from, opens the token_key and wraps it in an ssh_rsa_identity whose decrypt
 * callback goes back to the token. Both unwrap, through that callback, and decrypt_line reach the
 * token by state::raw, which gives the undecoded RSA block; the padding or packing is taken off
 * here. The first token failure is kept in state's fault and stops further use of the token.
 */
#include "pkcs11/token_identity.hpp"

#include <array>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/ui.h>

#include "age/ssh_rsa.hpp"
#include "core/pack.hpp"
#include "io/passphrase_file.hpp"
#include "io/report.hpp"
#include "io/terminal.hpp"
#include "pkcs11/token_key.hpp"

namespace rsaencrypt {

namespace {

// The PIN typed on the terminal, echo off, by libcrypto's prompt, as for a PEM passphrase.
pkcs11::pin_answer typed_pin(const std::string& label) {
    const std::string token = "token " + quoted(label);
    if (!has_terminal()) {
        return {std::nullopt, "no terminal to ask for the PIN of " + token +
                                  " on: give --passphrase-file FILE, or pin-source=FILE in "
                                  "the URI"};
    }
    std::array<char, 1024> typed{};
    const std::string prompt = "PIN of " + token + ": ";
    pkcs11::pin_answer answer;
    // EVP_read_pw_string returns 0 on success, and its last argument, 0, asks for the PIN once,
    // without a repeat to verify. The buffer is cleansed below on failure too, as part of a PIN
    // may have been typed.
    if (EVP_read_pw_string(typed.data(), static_cast<int>(typed.size()), prompt.c_str(), 0) == 0) {
        answer.pin = secret(typed.data());
    } else {
        answer.failure = "no PIN was typed for " + token;
    }
    OPENSSL_cleanse(typed.data(), typed.size());
    return answer;
}

// The first line of file, where the PIN is given.
pkcs11::pin_answer pin_in_file(const std::string& file) {
    secret pin;
    if (const int error = read_passphrase_file(file, pin)) {
        return {std::nullopt, cannot("read", file, error)};
    }
    return {std::move(pin), ""};
}

} // namespace

struct token_identity::state {
    // Lives on the heap at a fixed address, because the callback inside ssh holds a plain pointer
    // to it. ssh is declared after key and so is destroyed before it.
    std::unique_ptr<pkcs11::token_key> key;
    std::optional<age::ssh_rsa_identity> ssh;
    std::string fault;

    // The token's raw result for ciphertext into block; false when the ciphertext is none for
    // the key, or when the token failed, fault then saying how (and nothing asked again).
    bool raw(std::string_view ciphertext, secret& block) {
        // fault is tested first, so after a wrong PIN the next stanza does not prompt again. A
        // ciphertext of the wrong length, or not below the modulus, is refused without touching
        // the token and leaves fault empty.
        if (!fault.empty() || ciphertext.size() != key->size() ||
            from_big_endian(ciphertext) >= key->public_numbers().n) {
            return false;
        }
        if (const pkcs11::token_failure failure = key->raise(ciphertext, block)) {
            fault = failure.line;
            return false;
        }
        return true;
    }
};

bool is_token_key(std::string_view key_argument) {
    return pkcs11::is_pkcs11_uri(key_argument);
}

token_identity::token_identity(std::unique_ptr<state> held) : state_(std::move(held)) {}
token_identity::~token_identity() = default;

token_identity::opened token_identity::open(const std::string& text,
                                            const std::string* passphrase_file) {
    const pkcs11::parsed_uri parsed = pkcs11::parse_uri(text);
    if (!parsed.uri) {
        return {nullptr, quoted(text) + ": " + parsed.error};
    }
    // --passphrase-file, the command's own, wins over the URI's pin-source.
    pkcs11::pin_callback pin = typed_pin;
    if (passphrase_file != nullptr) {
        // The path is captured by value: the callback is kept in the key and may run long after
        // open has returned.
        pin = [file = *passphrase_file](const std::string&) { return pin_in_file(file); };
    } else if (parsed.uri->pin_source) {
        const std::optional<std::string> file = pkcs11::pin_source_path(*parsed.uri->pin_source);
        if (!file) {
            return {nullptr, "pin-source " + quoted(*parsed.uri->pin_source) +
                                 " names no file: give a path, or file:/PATH"};
        }
        pin = [file = *file](const std::string&) { return pin_in_file(file); };
    }
    pkcs11::token_key::opened key = pkcs11::token_key::open(*parsed.uri, std::move(pin));
    if (!key.key) {
        return {nullptr, key.failure.line};
    }
    auto held = std::make_unique<state>();
    held->key = std::move(key.key);
    // Taken before held is moved from; the move hands over ownership but leaves the state where it
    // is, so the pointer stays valid.
    state* use = held.get();
    held->ssh.emplace(
        held->key->public_numbers(),
        [use](std::string_view ciphertext, std::string_view label) -> std::optional<secret> {
            secret block;
            if (!use->raw(ciphertext, block)) {
                return std::nullopt;
            }
            std::optional<secret> message = age::rsa_oaep_decode(block, label);
            wipe(block);
            return message;
        });
    // The constructor is private, so std::make_unique could not call it.
    return {std::unique_ptr<token_identity>(new token_identity(std::move(held))), ""};
}

const rsa_public_numbers& token_identity::public_numbers() const {
    return state_->key->public_numbers();
}

age::unwrapped token_identity::unwrap(const age::stanza& each) const {
    return state_->ssh->unwrap(each);
}

line_fault token_identity::decrypt_line(const line_ciphertext& read, secret& message) {
    secret block;
    if (read.sealed) {
        // The earlier rsaseal's RSA-OAEP, with the empty label.
        if (!state_->raw(*read.sealed, block)) {
            // Also the answer when the token itself failed; a caller tells the two apart by
            // fault().
            return line_fault::not_sealed;
        }
        std::optional<secret> opened = age::rsa_oaep_decode(block, "");
        wipe(block);
        if (!opened) {
            return line_fault::not_sealed;
        }
        message = std::move(*opened);
        return line_fault::none;
    }
    // Checked before raw, which would refuse such a number with a bare false, so that it gets an
    // answer of its own.
    if (*read.digits >= public_numbers().n) {
        return line_fault::not_below_modulus;
    }
    // The number is written out at the modulus's length, the one length raw takes.
    if (!state_->raw(big_endian(*read.digits, state_->key->size()), block)) {
        return line_fault::libcrypto_failed;
    }
    std::optional<secret> words = unpack(from_big_endian(block));
    wipe(block);
    // The block decrypted, but its number does not unpack to text.
    if (!words) {
        return line_fault::not_a_message;
    }
    message = std::move(words->append("\n"));
    return line_fault::none;
}

const std::string& token_identity::fault() const {
    return state_->fault;
}

} // namespace rsaencrypt
