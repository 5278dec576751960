#include "io/core_dump.hpp"

namespace rsaencrypt {

// Windows writes a crash dump only where Windows Error Reporting is set up for it (LocalDumps)
// by the machine's administrator; a program cannot opt out of that for itself.
int forbid_core_dumps() {
    return 0;
}

} // namespace rsaencrypt
