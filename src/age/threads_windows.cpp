/*
 * Counts usable CPUs from the process's affinity mask; the signal guard does nothing here.
 */
#include "age/threads.hpp"

#include <algorithm>
#include <bitset>

#include <windows.h>

namespace rsaencrypt::age {

unsigned usable_cpus() {
    // The process's affinity mask, within its processor group.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
        return 1;
    }
    // Windows reports a zero mask for a process with threads in several processor groups; that
    // counts as 1.
    return std::max<unsigned>(static_cast<unsigned>(std::bitset<64>(process).count()), 1);
}

signals_blocked_for_new_threads::signals_blocked_for_new_threads() : saved_{} {}

signals_blocked_for_new_threads::~signals_blocked_for_new_threads() = default;

} // namespace rsaencrypt::age
