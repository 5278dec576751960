// rsaencrypt at the edges of a Linux file system, as a hostile user or bad luck meets it: a
// power cut, a disk without free inodes, a folder swapped in at the last instant, signals at
// random instants, runs at once on one file, the shell's >>, names that cannot be replaced.
// Those that need root (mounts) say so when skipped.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "rsaencrypt_test.hpp"
#include "scratch_file_system_posix.hpp"

namespace {

// Forces a journal commit that records whatever came before, without data of its own to wait
// for: a new empty file's fsync.
void commit_journal(const std::string& folder) {
    const int fd = ::open((folder + "/other").c_str(), O_WRONLY | O_CREAT, 0644);
    require(fd >= 0 && ::fsync(fd) == 0, "cannot fsync a file");
    ::close(fd);
}

// A file system, and the size of a message that rsaseal seals there beside rsaencrypt's
// ciphertext (0 where the image is too small for it).
struct power_cut {
    std::string name;
    std::string mkfs;
    std::string size;
    long sealed_bytes;
};

class PowerCut : public testing::TestWithParam<power_cut> {};

// Each program replaces a file and makes a new one; once another file's fsync has committed
// the journal, the cut must leave every name holding the whole new file.
TEST_P(PowerCut, AfterTheRunsEachNameHoldsTheWholeNewFileNeverNothingOrZeros) {
    const power_cut& c = GetParam();
    const temp_dir dir;
    scratch_file_system disk(dir, c.mkfs, c.size);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    const std::vector<std::string> names{"old", "new"};
    write_file(disk / "old", "old ciphertext\n", 0644);
    write_file(disk / "sealed-old", "age-encryption.org/v1\nold seal\n", 0644);
    ::sync(); // the old files are on the disk before the runs
    run_options sealing{disk.path()};
    sealing.stdin_path = dir / "message";
    if (c.sealed_bytes > 0) {
        require(shell("head -c " + std::to_string(c.sealed_bytes) + " /dev/urandom > " +
                      sealing.stdin_path),
                "cannot make a message");
        // The same message sealed outside the image: seals of one length have one size.
        run_options outside{dir.path()};
        outside.stdin_path = sealing.stdin_path;
        ASSERT_EQ(run(rsaseal, {"rsaseal", "reference"}, outside).status, 0);
    }
    disk.slow_writes(200'000'000);
    for (const std::string& name : names) {
        ASSERT_EQ(run(program, {"rsaencrypt", "hi", name}, {disk.path()}).status, 0);
        if (c.sealed_bytes > 0) {
            ASSERT_EQ(run(rsaseal, {"rsaseal", "sealed-" + name}, sealing).status, 0);
        }
    }
    commit_journal(disk.path());
    ASSERT_TRUE(disk.cut_power_and_remount());
    const std::string end = "-----END AGE ENCRYPTED FILE-----\n";
    for (const std::string& name : names) {
        const std::string text = read_bytes(disk / name);
        EXPECT_TRUE(text == expected_file("hi "))
            << name << ": " << text.size() << " bytes, NUL at " << text.find('\0');
        if (c.sealed_bytes > 0) {
            const std::string sealed = read_bytes(disk / ("sealed-" + name));
            EXPECT_EQ(sealed.size(), read_bytes(dir / "reference").size()) << name;
            EXPECT_EQ(sealed.find('\0'), std::string::npos) << name; // armor has no NUL
            EXPECT_TRUE(sealed.size() > end.size() &&
                        sealed.compare(sealed.size() - end.size(), end.size(), end) == 0)
                << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, PowerCut,
    testing::Values(power_cut{"Ext4With1KiBBlocks", "mkfs.ext4", "16M", 0},
                    // From 512 MiB on, mkfs.ext4 makes 4 KiB blocks, where dioread_nolock is
                    // the default; mkfs.xfs takes nothing under 300 MiB.
                    power_cut{"Ext4", "mkfs.ext4", "512M", 50'000'000},
                    power_cut{"Xfs", "mkfs.xfs", "512M", 50'000'000}),
    [](const testing::TestParamInfo<power_cut>& info) { return info.param.name; });

TEST(FullDisk, WithoutFreeInodesTheOldFileStaysAsItWas) {
    const temp_dir dir;
    scratch_file_system disk(dir, "mkfs.ext2 -N 16");
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    write_file(disk / "t", "keep me\n", 0644);
    // Use up every inode left; closed again, so that the image can be unmounted.
    for (int i = 0;; ++i) {
        const int fd = ::open((disk / "f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) {
            break;
        }
        ::close(fd);
    }
    const run_result r = run(program, {"rsaencrypt", "hi", "t"}, {disk.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsaencrypt: cannot write 't': No space left on device\n");
    EXPECT_EQ(read_file(disk / "t"), "keep me\n");
}

TEST(UnreplaceableName, ABindMountedFileIsWrittenInPlace) {
    const temp_dir dir;
    write_file(dir / "t", "old\n", 0644);
    write_file(dir / "other", "", 0644);
    if (::geteuid() != 0 || !shell("mount --bind " + (dir / "other") + " " + (dir / "t"))) {
        GTEST_SKIP() << "needs root to bind-mount a file";
    }
    const run_result r = run(program, {"rsaencrypt", "hi", "t"}, {dir.path()});
    shell("umount " + (dir / "t"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "other"), expected_file("hi "));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other", "t"}));
}

TEST(UnreplaceableName, AnotherUsersWritableFileInAStickyFolderIsWrittenInPlace) {
    const temp_dir dir;
    ::chmod(dir.path().c_str(), 0755);
    ::mkdir((dir / "sticky").c_str(), 0777);
    ::chmod((dir / "sticky").c_str(), 01777);
    write_file(dir / "sticky/t", "old\n", 0666); // root's, as the tests run
    run_options options{dir.path()};
    options.unprivileged = true;
    const run_result r = run(program, {"rsaencrypt", "hi", "sticky/t"}, options);
    if (r.status == 126 || ::geteuid() != 0) {
        GTEST_SKIP() << (::geteuid() != 0 ? "needs root to own a file that nobody writes"
                                          : unprivileged_skip(program));
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "sticky/t"), expected_file("hi "));
}

TEST(LastInstant, AFolderPutAtTheNameJustBeforeItIsReplacedStaysAndTheRunFails) {
    const temp_dir dir;
    write_file(dir / "t", "old\n", 0644);
    if (!shell("command -v gdb >/dev/null")) {
        GTEST_SKIP() << "needs gdb to stop the program at the call that puts the file in place";
    }
    // Stopped at the rename, the name becomes a folder with a file in it; then the run goes on.
    const run_result r = run("/bin/sh",
                             {"sh", "-c",
                              "gdb -q -batch -ex 'catch syscall rename renameat "
                              "renameat2' -ex run -ex 'shell rm t && mkdir t && "
                              "echo data > t/data' -ex delete -ex continue --args '" +
                                  program + "' hi t"},
                             {dir.path()});
    EXPECT_NE(r.out.find("exited with code 01"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(read_file(dir / "t/data"), "data\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"t"});
}

// A symlink swapped for a file of the attacker's while it is being followed, after each time
// the program reads it: the file it pointed to is never replaced, as fs.protected_symlinks
// would refuse the swapped link itself.
TEST(LastInstant, ALinkSwappedWhileItIsFollowedNeverReplacesWhereItPointed) {
    if (!shell("command -v gdb >/dev/null")) {
        GTEST_SKIP() << "needs gdb to stop the program where it reads the link";
    }
    for (const int reading : {1, 2}) {
        const temp_dir dir;
        write_file(dir / "victim", "victim's\n", 0644);
        require(::symlink("victim", (dir / "out").c_str()) == 0, "cannot make a symlink");
        // Stopped as the reading-th readlink returns (entry and return are a stop each).
        const run_result r =
            run("/bin/sh",
                {"sh", "-c",
                 "gdb -q -batch -ex 'catch syscall readlink readlinkat' -ex 'ignore 1 " +
                     std::to_string(2 * reading - 1) +
                     "' -ex run -ex 'shell rm out && echo planted > out' -ex delete -ex continue "
                     "--args '" +
                     program + "' hi out"},
                {dir.path()});
        EXPECT_EQ(read_file(dir / "victim"), "victim's\n") << reading << ": " << r.out << r.err;
    }
}

TEST(Signals, AtRandomInstantsNeverLeaveATemporary) {
    const temp_dir dir;
    write_file(dir / "t", "old\n", 0644);
    std::mt19937 random(1224);
    std::uniform_int_distribution<int> delay(0, 1500); // microseconds, about one run
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int round = 0; round < 400; ++round) {
        child c = start(program, {"rsaencrypt", "hi", "t"}, {dir.path()});
        ::usleep(static_cast<useconds_t>(delay(random)));
        ::kill(c.pid, signals[round % 4]);
        finish(c);
        ASSERT_EQ(names_in(dir.path()), std::vector<std::string>{"t"}) << "round " << round;
    }
}

// Written in place under a lock, a file with two names never gets the two texts mixed.
INSTANTIATE_TEST_SUITE_P(HardLinks, ConcurrentRuns,
                         testing::Values(concurrent_runs{
                             "SecondName",
                             [](const temp_dir& dir) {
                                 write_file(dir / "t", "old\n", 0644);
                                 require(::link((dir / "t").c_str(), (dir / "second").c_str()) == 0,
                                         "cannot link");
                             },
                             "second", 100}),
                         [](const testing::TestParamInfo<concurrent_runs>& info) {
                             return info.param.name;
                         });

TEST(InPlace, DevStdoutAppendsWhereTheShellOpenedItForAppending) {
    const temp_dir dir;
    write_file(dir / "log", "earlier line\n", 0644);
    run_options options{dir.path()};
    options.stdout_path = dir / "log";
    options.stdout_append = true;
    for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        EXPECT_EQ(run(program, {"rsaencrypt", "hi", name}, options).status, 0) << name;
    }
    EXPECT_EQ(read_file(dir / "log"), "earlier line\n" + expected_file("hi ") +
                                          expected_file("hi ") + expected_file("hi "));
}

// Signals that the programs do not expect, sent while rsaseal waits for more of its message:
// they end it, and leave no file behind.
class UnexpectedSignal : public testing::TestWithParam<int> {};

TEST_P(UnexpectedSignal, DuringALongSealLeavesNoFile) {
    const temp_dir dir;
    require(::mkfifo((dir / "message").c_str(), 0600) == 0, "cannot make a FIFO");
    run_options options{dir.path()};
    options.stdin_path = dir / "message";
    child c = start(rsaseal, {"rsaseal", "sealed"}, options);
    // The FIFO opens once both ends are open: then rsaseal has its message to seal.
    const int message = ::open((dir / "message").c_str(), O_WRONLY);
    require(message >= 0, "cannot open the FIFO");
    const std::string piece(1 << 20, 'x');
    require(::write(message, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size()),
            "cannot write the message");
    ::usleep(100'000); // it seals the piece and waits for more
    ::kill(c.pid, GetParam());
    const run_result r = finish(c);
    ::close(message);
    EXPECT_EQ(r.signal, GetParam());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"message"});
}

INSTANTIATE_TEST_SUITE_P(Signals, UnexpectedSignal,
                         testing::Values(SIGUSR1, SIGALRM, SIGXCPU, SIGVTALRM, SIGPWR),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

// A deploy's "current" link switched between two folders while runs write through it: each
// run writes its file whole in one of them, and leaves no temporary in either.
TEST(SwappedFolderLink, NeitherFailsARunNorStrandsATemporary) {
    const temp_dir dir;
    ::mkdir((dir / "x").c_str(), 0755);
    ::mkdir((dir / "y").c_str(), 0755);
    require(::symlink("x", (dir / "current").c_str()) == 0, "cannot make a symlink");
    std::atomic<bool> done{false};
    // No allocation in the loop: a child forked while this thread held the allocator's lock
    // (AddressSanitizer's, say) would wait for it for ever.
    const std::string next = dir / "next", current = dir / "current";
    std::thread swapper([&] {
        for (bool to_y = true; !done; to_y = !to_y) {
            ::symlink(to_y ? "y" : "x", next.c_str());
            ::rename(next.c_str(), current.c_str());
        }
    });
    std::vector<int> statuses;
    for (int round = 0; round < 200; ++round) {
        statuses.push_back(run(program, {"rsaencrypt", "hi", "current/t"}, {dir.path()}).status);
    }
    done = true;
    swapper.join();
    EXPECT_EQ(statuses, std::vector<int>(200, 0));
    for (const std::string folder : {"x", "y"}) {
        EXPECT_EQ(names_in(dir / folder), std::vector<std::string>{"t"}) << folder;
        EXPECT_EQ(read_file(dir / folder + "/t"), expected_file("hi ")) << folder;
    }
}

} // namespace
