#include "age/threads.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace rsaencrypt::age {

namespace {

// The CPUs that the cgroup v2 quota of this process allows, rounded up, or 0 for no quota.
unsigned quota_cpus() {
    std::ifstream cgroup("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(cgroup, line)) {
        if (line.rfind("0::", 0) == 0) {
            path = line.substr(3);
        }
    }
    if (path.empty()) {
        return 0;
    }
    // The tightest quota on the way up from the process's own group.
    unsigned tightest = 0;
    for (std::string at = path;; at = at.substr(0, at.rfind('/'))) {
        std::ifstream limit("/sys/fs/cgroup" + at + "/cpu.max");
        std::string quota;
        unsigned long long period = 0;
        if (limit >> quota >> period && quota != "max" && period > 0) {
            const unsigned long long allowed = (std::stoull(quota) + period - 1) / period;
            const unsigned cpus = static_cast<unsigned>(std::max(allowed, 1ULL));
            tightest = tightest == 0 ? cpus : std::min(tightest, cpus);
        }
        if (at.empty() || at == "/") {
            break;
        }
    }
    return tightest;
}

} // namespace

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned cpus = ::sched_getaffinity(0, sizeof set, &set) == 0
                        ? static_cast<unsigned>(CPU_COUNT(&set))
                        : std::thread::hardware_concurrency();
    if (const unsigned quota = quota_cpus(); quota != 0) {
        cpus = std::min(cpus, quota);
    }
    return std::max(cpus, 1U);
}

signals_blocked_for_new_threads::signals_blocked_for_new_threads() {
    static_assert(sizeof(sigset_t) <= sizeof saved_);
    // All but those a fault raises in the thread itself, which blocking would not stop.
    sigset_t block;
    sigfillset(&block);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        sigdelset(&block, fault);
    }
    sigset_t saved;
    ::pthread_sigmask(SIG_BLOCK, &block, &saved);
    std::memcpy(saved_, &saved, sizeof saved);
}

signals_blocked_for_new_threads::~signals_blocked_for_new_threads() {
    sigset_t saved;
    std::memcpy(&saved, saved_, sizeof saved);
    ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

} // namespace rsaencrypt::age
