#include "age/threads.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace rsaencrypt::age {

namespace {

// The start of a small file of /proc or /sys, or "" where it cannot be read; plain reads, as
// iostreams would bring a megabyte of locale code into the static programs' start-up.
std::string small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The CPUs that the cgroup v2 quota of this process allows, rounded up, or 0 for no quota.
unsigned quota_cpus() {
    // The group's path is the line "0::PATH" of /proc/self/cgroup.
    const std::string groups = small_file("/proc/self/cgroup");
    std::string path;
    for (std::size_t at = 0; at < groups.size();) {
        const std::size_t end = std::min(groups.find('\n', at), groups.size());
        if (groups.compare(at, 3, "0::") == 0) {
            path = groups.substr(at + 3, end - at - 3);
        }
        at = end + 1;
    }
    if (path.empty()) {
        return 0;
    }
    // The tightest quota on the way up from the process's own group; cpu.max is "QUOTA PERIOD"
    // or "max PERIOD".
    unsigned tightest = 0;
    for (std::string at = path;; at = at.substr(0, at.rfind('/'))) {
        const std::string limit = small_file("/sys/fs/cgroup" + at + "/cpu.max");
        char* end = nullptr;
        const unsigned long long quota = std::strtoull(limit.c_str(), &end, 10);
        const unsigned long long period =
            end != limit.c_str() ? std::strtoull(end, nullptr, 10) : 0;
        if (quota > 0 && period > 0) {
            const unsigned long long allowed = (quota + period - 1) / period;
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
