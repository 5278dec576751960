#include "io/core_dump.hpp"

#include <cerrno>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace rsaencrypt {

int forbid_core_dumps() {
    // No core file at all, and not dumpable: no core through a core pipe, no ptrace by peers.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        return errno;
    }
    return 0;
}

} // namespace rsaencrypt
