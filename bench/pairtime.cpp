// pairtime: times two commands as whole processes, side by side.
//
//   pairtime [--pairs N] [--words COUNT:LENGTH] [--before SHELL-COMMAND] -- A [ARG...] -- B
//   [ARG...]
//
// Runs A and B in pairs, swapping which goes first every pair so that drift in the machine
// falls on both alike, with output to /dev/null. --words inserts COUNT arguments of LENGTH
// letters before the last argument of each command. --before runs a shell command, untimed,
// before each run (to remove the previous output, whose freeing is no part of the job). Prints the
// median wall time of each and the median of the per-pair ratios A/B.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using command = std::vector<std::string>;

[[noreturn]] void usage() {
    std::fputs("usage: pairtime [--pairs N] [--words COUNT:LENGTH] [--before SHELL-COMMAND] -- A "
               "[ARG...] -- B [ARG...]\n",
               stderr);
    std::exit(2);
}

// Wall time of one run, in microseconds; exits if the command cannot be started.
double run_once(const command& cmd, const posix_spawn_file_actions_t* quiet) {
    std::vector<char*> argv;
    for (const std::string& arg : cmd) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], quiet, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "pairtime: cannot run '%s'\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(stop - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

} // namespace

int main(int argc, char* argv[]) {
    int pairs = 300;
    std::size_t word_count = 0, word_length = 0;
    command before;
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
            pairs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--before") == 0 && i + 1 < argc) {
            before = {"/bin/sh", "-c", argv[++i]};
        } else if (std::strcmp(argv[i], "--words") == 0 && i + 1 < argc &&
                   std::sscanf(argv[++i], "%zu:%zu", &word_count, &word_length) == 2) {
        } else {
            usage();
        }
    }
    command a, b;
    command* filling = nullptr;
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0 && filling != &b) {
            filling = filling == nullptr ? &a : &b;
        } else {
            filling->push_back(argv[i]);
        }
    }
    if (a.empty() || b.empty() || pairs < 1) {
        usage();
    }
    for (command* cmd : {&a, &b}) {
        cmd->insert(cmd->end() - 1, word_count, std::string(word_length, 'a'));
    }

    // Long argument lists need room: the kernel allows a quarter of the stack limit.
    rlimit stack{};
    if (getrlimit(RLIMIT_STACK, &stack) == 0) {
        stack.rlim_cur = stack.rlim_max;
        setrlimit(RLIMIT_STACK, &stack);
    }
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // One run, after the untimed preparation.
    const auto timed = [&](const command& cmd) {
        if (!before.empty()) {
            run_once(before, &quiet);
        }
        return run_once(cmd, &quiet);
    };
    for (int warm = 0; warm < 10; ++warm) {
        timed(a);
        timed(b);
    }
    std::vector<double> times_a, times_b, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        double ta = 0, tb = 0;
        if (pair % 2 == 0) {
            ta = timed(a);
            tb = timed(b);
        } else {
            tb = timed(b);
            ta = timed(a);
        }
        times_a.push_back(ta);
        times_b.push_back(tb);
        ratios.push_back(ta / tb);
    }
    std::printf("%.1f %.1f %.3f\n", median(times_a), median(times_b), median(ratios));
    return 0;
}
