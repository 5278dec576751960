/*
 * Opens libp11-kit at run time and hands out a table of its functions. The first call to
 * loaded_p11_kit runs load, which opens the library and looks up the functions by name; later
 * calls reuse that result, failure included. The table is given out only when complete, so callers
 * need not test single pointers.
 */
#include "pkcs11/p11_kit.hpp"

#include <dlfcn.h>

namespace rsaencrypt::pkcs11 {

namespace {

// One of the library's functions, in the type of its declaration; false when it has none.
template <typename Function> bool resolve(void* library, const char* name, Function& function) {
    // Function is deduced from the table's field, so the cast follows the header's declaration.
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

struct loaded {
    p11_kit_functions functions{};
    bool ready = false;
    std::string reason;
};

loaded load() {
    loaded result;
    // Never closed: the modules it loads stay until the process ends.
    void* library = ::dlopen("libp11-kit.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        result.reason = error != nullptr ? error : "libp11-kit.so.0 cannot be loaded";
        return result;
    }
    p11_kit_functions& f = result.functions;
    // The chain stops at the first name not found and leaves the later fields null; ready is then
    // false and the table is withheld.
    result.ready = resolve(library, "p11_kit_modules_load", f.modules_load) &&
                   resolve(library, "p11_kit_modules_release", f.modules_release) &&
                   resolve(library, "p11_kit_module_load", f.module_load) &&
                   resolve(library, "p11_kit_module_release", f.module_release) &&
                   resolve(library, "p11_kit_module_initialize", f.module_initialize) &&
                   resolve(library, "p11_kit_module_finalize", f.module_finalize) &&
                   resolve(library, "p11_kit_module_get_name", f.module_get_name) &&
                   resolve(library, "p11_kit_module_get_filename", f.module_get_filename) &&
                   resolve(library, "p11_kit_message", f.message) &&
                   resolve(library, "p11_kit_be_quiet", f.be_quiet) &&
                   resolve(library, "p11_kit_strerror", f.strerror);
    if (!result.ready) {
        result.reason = "libp11-kit.so.0 lacks a function rsadecrypt calls";
    }
    return result;
}

} // namespace

const p11_kit_functions* loaded_p11_kit(std::string& reason) {
    // A function-local static is initialized once even when threads race here, and the pointer
    // returned stays good until the process's statics are destroyed.
    static const loaded once = load();
    reason = once.reason;
    return once.ready ? &once.functions : nullptr;
}

} // namespace rsaencrypt::pkcs11
