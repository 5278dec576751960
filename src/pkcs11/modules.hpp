// The PKCS#11 modules that a URI's query points at, loaded and started while the set lives:
// module-path's library, or else those registered with p11-kit (module-name picks one by its
// registered name or its file's, "softhsm2" for libsofthsm2.so). A registered module that
// fails to start is passed over unless it was named.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "pkcs11/errors.hpp"
#include "pkcs11/p11_kit.hpp"
#include "pkcs11/uri.hpp"

namespace rsaencrypt::pkcs11 {

struct module {
    CK_FUNCTION_LIST* functions;
    std::string name; // for error lines: the registered name, or the path
};

class module_set {
  public:
    module_set() = default;
    module_set(const module_set&) = delete;
    module_set& operator=(const module_set&) = delete;
    ~module_set();

    // Loads and starts the modules for which; on failure, the set is empty.
    token_failure load(const uri& which);
    const std::vector<module>& started() const { return started_; }

  private:
    const p11_kit_functions* kit_ = nullptr;
    CK_FUNCTION_LIST** registered_ = nullptr; // p11-kit's list, released last
    CK_FUNCTION_LIST* by_path_ = nullptr;
    std::vector<module> started_;
};

} // namespace rsaencrypt::pkcs11
