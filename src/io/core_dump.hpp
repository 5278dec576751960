// Keeping a private key that the process holds out of a core file.
#pragma once

namespace rsaencrypt {

// Makes the process write no core file, whatever ends it (a crash, SIGQUIT), and lets no other
// process of the user read its memory, as ssh-agent does. Returns 0 or the errno of a failure.
int forbid_core_dumps();

} // namespace rsaencrypt
