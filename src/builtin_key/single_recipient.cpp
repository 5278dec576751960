#include "builtin_key/key.hpp"
#include "builtin_key/recipients.hpp"

namespace rsaencrypt {

// A build for one key seals for that key alone.
const builtin_recipient builtin_recipients[] = {{modulus_text, exponent_text, nullptr}};
const std::size_t builtin_recipient_count = 1;

} // namespace rsaencrypt
