// What opens a file: an identity asked, stanza by stanza, for the file key.
#pragma once

#include "age/format.hpp"
#include "core/secret.hpp"

namespace rsaencrypt::age {

struct unwrapped {
    enum class verdict {
        not_mine,  // a stanza for another identity or type: passed over
        file_key,  // unwrapped: file_key holds it
        malformed, // a stanza of this identity's type in a form it never has
        failed,    // this identity's stanza, which does not unwrap: damaged or not for it
    } outcome;
    secret file_key;
};

class identity {
  public:
    virtual ~identity() = default;
    virtual unwrapped unwrap(const stanza& each) const = 0;
};

} // namespace rsaencrypt::age
