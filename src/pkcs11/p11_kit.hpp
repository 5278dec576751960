// p11-kit's functions, loaded from libp11-kit.so.0 the first time a token is used, so that
// rsadecrypt's start pays for no library that a key in a file does not need.
#pragma once

#include <string>

#include <p11-kit/p11-kit.h>

namespace rsaencrypt::pkcs11 {

struct p11_kit_functions {
    decltype(&::p11_kit_modules_load) modules_load;
    decltype(&::p11_kit_modules_release) modules_release;
    decltype(&::p11_kit_module_load) module_load;
    decltype(&::p11_kit_module_release) module_release;
    decltype(&::p11_kit_module_initialize) module_initialize;
    decltype(&::p11_kit_module_finalize) module_finalize;
    decltype(&::p11_kit_module_get_name) module_get_name;
    decltype(&::p11_kit_module_get_filename) module_get_filename;
    decltype(&::p11_kit_message) message;
    decltype(&::p11_kit_be_quiet) be_quiet;
    decltype(&::p11_kit_strerror) strerror;
};

// The functions, loaded once; nullptr, with why in reason, when the library or one of them
// cannot be had (p11-kit not installed).
const p11_kit_functions* loaded_p11_kit(std::string& reason);

} // namespace rsaencrypt::pkcs11
