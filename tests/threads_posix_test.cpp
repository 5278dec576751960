// The worker threads as the process's promises need them: a system that makes no thread (a
// user's process limit, as a container's pid limit is met) means fewer workers, never an
// abort; and the signals that end the program are blocked in every thread but its own, so
// that Ctrl-C runs the clean-up where the program expects it.
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keytools_test.hpp"

namespace {

// The blocked signals of each thread of process pid, by thread id, from /proc.
std::vector<std::pair<std::string, unsigned long long>> blocked_masks(pid_t pid) {
    std::vector<std::pair<std::string, unsigned long long>> masks;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string& tid : names_in(tasks)) {
        std::ifstream status(tasks + "/" + tid + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) == 0) {
                masks.emplace_back(tid, std::stoull(line.substr(7), nullptr, 16));
            }
        }
    }
    return masks;
}

bool blocks(unsigned long long mask, int signal) {
    return (mask >> (signal - 1) & 1) != 0;
}

TEST(Threads, NoThreadToBeHadMeansTheCallersOwnAndTheFileWhole) {
    // Run as nobody when the tests run as root, which the system exempts from the limit.
    const temp_dir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string message = bytes_of(3 << 20);
    write_file(dir / "message", message, 0644);
    write_file(dir / "own.pem", read_file(own_key), 0644);
    ::mkdir((dir / "out").c_str(), 0777);
    ::chmod((dir / "out").c_str(), 0777);
    run_options o{dir / "out"};
    o.unprivileged = true;
    o.thread_limit = 1;
    // LeakSanitizer's check at exit needs a thread of its own, which the limit refuses too.
    o.environment = {"RSAENCRYPT_WORKERS=8", "ASAN_OPTIONS=detect_leaks=0"};
    o.stdin_path = dir / "message";
    const run_result sealed = run(own_rsaseal, {"rsaseal", "sealed.age"}, o);
    ASSERT_NE(sealed.status, 126) << unprivileged_skip(own_rsaseal);
    EXPECT_EQ(sealed.status, 0) << sealed.signal << ": " << sealed.err;
    o.stdin_path.clear();
    for (const std::string input : {"sealed.age", "-"}) {
        o.stdin_path = input == "-" ? dir / "out/sealed.age" : "";
        const run_result opened =
            run(rsadecrypt, {"rsadecrypt", "-o", "opened", "../own.pem", input}, o);
        EXPECT_EQ(opened.status, 0) << input << ": " << opened.signal << ": " << opened.err;
        EXPECT_TRUE(exists(dir / "out/opened") && read_bytes(dir / "out/opened") == message)
            << input;
    }
}

TEST(Threads, OnlyTheProgramsOwnThreadsTakeTheSignalsThatEndIt) {
    const temp_dir dir;
    require(::mkfifo((dir / "fifo").c_str(), 0600) == 0, "cannot make a FIFO");
    const std::string message = bytes_of(4 << 20);
    write_file(dir / "own.pem", read_file(own_key), 0600);
    run_options o{dir.path()};
    o.environment = {"RSAENCRYPT_WORKERS=4"};
    o.stdin_path = dir / "fifo";
    // A long seal, then a long open, each stopped half way while its workers wait for more.
    write_file(dir / "message", message, 0600);
    run_options whole{dir.path()};
    whole.stdin_path = dir / "message";
    ASSERT_EQ(run(own_rsaseal, {"rsaseal", "-o", "sealed.age"}, whole).status, 0);
    const std::string sealed = read_file(dir / "sealed.age");
    for (const bool sealing : {true, false}) {
        child c = sealing ? start(own_rsaseal, {"rsaseal", "again.age"}, o)
                          : start(rsadecrypt, {"rsadecrypt", "-o", "opened", "own.pem", "-"}, o);
        const int in = ::open((dir / "fifo").c_str(), O_WRONLY);
        require(in >= 0, "cannot open the FIFO");
        const std::string& text = sealing ? message : sealed;
        const std::string half = text.substr(0, text.size() / 2);
        require(::write(in, half.data(), half.size()) == static_cast<ssize_t>(half.size()),
                "cannot write to the FIFO");
        ::usleep(300'000);
        const pid_t pid = c.pid;
        const auto masks = blocked_masks(pid);
        ::close(in);
        finish(c);
        const std::string name = sealing ? "rsaseal" : "rsadecrypt";
        ASSERT_GE(masks.size(), 3U) << name << ": no workers to look at";
        for (const auto& [tid, mask] : masks) {
            const bool main = tid == std::to_string(pid);
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
                EXPECT_EQ(blocks(mask, signal), !main)
                    << name << ", thread " << tid << (main ? " (main)" : "") << ", signal "
                    << signal << ", mask " << std::hex << mask;
            }
        }
    }
}

// An armored file is decoded and opened on one pool: four workers asked for are four threads
// beside the program's own and the one that reads ahead, not a pool for each stage.
TEST(Threads, AnArmoredFileOpensOnOnePool) {
    const temp_dir dir;
    require(::mkfifo((dir / "fifo").c_str(), 0600) == 0, "cannot make a FIFO");
    write_file(dir / "message", bytes_of(6 << 20), 0600);
    write_file(dir / "own.pem", read_file(own_key), 0600);
    run_options whole{dir.path()};
    whole.stdin_path = dir / "message";
    ASSERT_EQ(run(own_rsaseal, {"rsaseal", "sealed.age"}, whole).status, 0);
    const std::string sealed = read_file(dir / "sealed.age");
    run_options o{dir.path()};
    o.environment = {"RSAENCRYPT_WORKERS=4"};
    o.stdin_path = dir / "fifo";
    child c = start(rsadecrypt, {"rsadecrypt", "-o", "opened", "own.pem", "-"}, o);
    const int in = ::open((dir / "fifo").c_str(), O_WRONLY);
    require(in >= 0, "cannot open the FIFO");
    const std::string half = sealed.substr(0, sealed.size() / 2);
    require(::write(in, half.data(), half.size()) == static_cast<ssize_t>(half.size()),
            "cannot write to the FIFO");
    ::usleep(300'000);
    const std::size_t threads = names_in("/proc/" + std::to_string(c.pid) + "/task").size();
    ::close(in);
    finish(c);
    EXPECT_EQ(threads, 6U);
}

// A long seal starts one worker for each CPU the process may use but one, as `taskset` gives
// them: the program's own thread reads and writes, and one more reads ahead.
TEST(Threads, TheWorkersAreAsManyAsTheCpusTheProcessMayUseButOne) {
    if (!exists("/usr/bin/taskset")) {
        GTEST_SKIP() << "no taskset command (util-linux) to limit the CPUs";
    }
    const struct {
        const char* cpus;
        unsigned needed;
        std::size_t threads;
    } cases[] = {{"0", 1, 2}, {"0,1", 2, 3}};
    for (const auto& c : cases) {
        if (std::thread::hardware_concurrency() < c.needed) {
            continue;
        }
        const temp_dir dir;
        require(::mkfifo((dir / "fifo").c_str(), 0600) == 0, "cannot make a FIFO");
        run_options o{dir.path()};
        o.stdin_path = dir / "fifo";
        child started =
            start("/usr/bin/taskset", {"taskset", "-c", c.cpus, own_rsaseal, "sealed.age"}, o);
        const int in = ::open((dir / "fifo").c_str(), O_WRONLY);
        require(in >= 0, "cannot open the FIFO");
        const std::string part = bytes_of(4 << 20);
        require(::write(in, part.data(), part.size()) == static_cast<ssize_t>(part.size()),
                "cannot write to the FIFO");
        ::usleep(300'000);
        const std::size_t threads =
            names_in("/proc/" + std::to_string(started.pid) + "/task").size();
        ::close(in);
        const run_result r = finish(started);
        EXPECT_EQ(r.status, 0) << c.cpus << ": " << r.err;
        EXPECT_EQ(threads, c.threads) << c.cpus;
    }
}

} // namespace
