// The fuzz targets' identity: "-> fuzz" unwraps to fuzz_file_key whatever its body, any other
// stanza is another's, and "-> fuzz" with arguments is malformed.
#pragma once

#include "age/identity.hpp"

namespace rsaencrypt {

inline const std::string fuzz_file_key(16, 'k');

class fuzz_identity : public age::identity {
  public:
    age::unwrapped unwrap(const age::stanza& each) const override {
        using verdict = age::unwrapped::verdict;
        if (each.arguments[0] != "fuzz") {
            return {verdict::not_mine, {}};
        }
        if (each.arguments.size() != 1) {
            return {verdict::malformed, {}};
        }
        return {verdict::file_key, secret(fuzz_file_key)};
    }
};

} // namespace rsaencrypt
