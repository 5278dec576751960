/*
 * Loads and starts the PKCS#11 modules a URI asks for and undoes that when the set is destroyed.
 * load takes one of two paths: a module-path is loaded by itself, otherwise p11-kit's registered
 * modules are loaded and filtered by module-name. A module enters started_ only once its
 * initialize call has succeeded, and the destructor relies on this to finalize just those. What
 * was loaded but never started is still released, through by_path_ or registered_.
 */
#include "pkcs11/modules.hpp"

#include <cstdlib>
#include <filesystem>

#include "io/report.hpp"
#include "pkcs11/p11_kit.hpp"

namespace rsaencrypt::pkcs11 {

namespace {

// A string p11-kit gave, freed; "" for none.
std::string taken(char* text) {
    // The copy must be made before the free, and free takes a null pointer too.
    std::string copy = text != nullptr ? text : "";
    std::free(text);
    return copy;
}

// Whether name is the module's registered name, its file's name, or that without "lib" and
// ".so...", as RFC 7512's module-name may be written.
bool named(const p11_kit_functions& kit, CK_FUNCTION_LIST* module, const std::string& name) {
    if (taken(kit.module_get_name(module)) == name) {
        return true;
    }
    std::string file =
        std::filesystem::path(taken(kit.module_get_filename(module))).filename().string();
    if (file == name) {
        return true;
    }
    // "libsofthsm2.so" is cut to "libsofthsm2", which matches as it is or, less its first three
    // letters, as "softhsm2". Without ".so" in the name, find gives npos and substr keeps the
    // whole.
    file = file.substr(0, file.find(".so"));
    return file == name || (file.rfind("lib", 0) == 0 && file.substr(3) == name);
}

// p11-kit's last message, as the end of an error line.
std::string p11_kit_reason(const p11_kit_functions& kit) {
    const char* message = kit.message();
    return message != nullptr && *message != '\0' ? std::string(": ") + message : "";
}

} // namespace

module_set::~module_set() {
    if (kit_ == nullptr) {
        return;
    }
    // Finalize comes before release, since a released module's function list may no longer be
    // used.
    for (const module& each : started_) {
        kit_->module_finalize(each.functions);
    }
    if (by_path_ != nullptr) {
        kit_->module_release(by_path_);
    }
    if (registered_ != nullptr) {
        kit_->modules_release(registered_);
    }
}

token_failure module_set::load(const uri& which) {
    std::string reason;
    kit_ = loaded_p11_kit(reason);
    if (kit_ == nullptr) {
        return {token_error::no_module, "cannot load p11-kit: " + reason};
    }
    const p11_kit_functions& kit = *kit_;
    // p11-kit's own warnings would be lines of another form: its last one ends ours instead.
    kit.be_quiet();
    if (which.module_path) {
        const std::string& path = *which.module_path;
        by_path_ = kit.module_load(path.c_str(), 0);
        if (by_path_ == nullptr) {
            std::error_code error;
            return std::filesystem::exists(path, error)
                       ? token_failure{token_error::module_failed, "cannot load the module " +
                                                                       rsaencrypt::quoted(path) +
                                                                       p11_kit_reason(kit)}
                       : token_failure{token_error::no_module,
                                       "no module " + rsaencrypt::quoted(path)};
        }
        // A failure here leaves by_path_ set and started_ empty, so the destructor releases the
        // module without finalizing it.
        if (const CK_RV rv = kit.module_initialize(by_path_); rv != CKR_OK) {
            return {token_error::module_failed, "the module " + rsaencrypt::quoted(path) +
                                                    " would not start: " + return_value_text(rv)};
        }
        started_.push_back({by_path_, path});
        return {};
    }
    // This loads the registered modules without starting them, so that those module-name rules out
    // are never initialized.
    registered_ = kit.modules_load(nullptr, 0);
    if (registered_ == nullptr) {
        return {token_error::module_failed,
                "p11-kit cannot load its modules" + p11_kit_reason(kit)};
    }
    std::string failure;
    for (CK_FUNCTION_LIST** each = registered_; *each != nullptr; ++each) {
        if (which.module_name && !named(kit, *each, *which.module_name)) {
            continue;
        }
        const std::string name = taken(kit.module_get_name(*each));
        if (const CK_RV rv = kit.module_initialize(*each); rv != CKR_OK) {
            // The first failure is kept, and told only if no module starts: with one broken and
            // one working module, load succeeds.
            if (failure.empty()) {
                failure = "the module " + rsaencrypt::quoted(name) +
                          " would not start: " + return_value_text(rv);
            }
            continue;
        }
        started_.push_back({*each, name});
    }
    if (started_.empty()) {
        if (!failure.empty()) {
            return {token_error::module_failed, failure};
        }
        return {token_error::no_module,
                which.module_name ? "no module " + rsaencrypt::quoted(*which.module_name) +
                                        " is registered with p11-kit"
                                  : std::string("no PKCS#11 module is registered with p11-kit")};
    }
    return {};
}

} // namespace rsaencrypt::pkcs11
