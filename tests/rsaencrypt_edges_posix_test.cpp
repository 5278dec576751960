// rsaencrypt at the edges of a Linux file system, as a hostile user or bad luck meets it: a
// power cut, a disk without free inodes, a folder swapped in at the last instant, signals at
// random instants, runs at once on one file, the shell's >>, names that cannot be replaced.
// Those that need root (mounts) say so when skipped.
#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rsaencrypt_test.hpp"

namespace {

bool shell(const std::string& command) {
    return run("/bin/sh", {"sh", "-c", command}).status == 0;
}

// A small file system of its own, loop-mounted at dir/mnt for the test's lifetime; mounted()
// is false, with why_not set, where it cannot be (not root, no loop device).
class scratch_file_system {
  public:
    scratch_file_system(const temp_dir& dir, const std::string& mkfs) : mount_(dir / "mnt") {
        const std::string image = dir / "image";
        if (::geteuid() != 0) {
            why_not_ = "needs root to mount a file system image";
        } else if (!shell("truncate -s 16M " + image + " && " + mkfs + " -q " + image +
                          " && mkdir " + mount_ + " && mount -o loop " + image + " " + mount_)) {
            why_not_ = "cannot make and loop-mount an image with " + mkfs + " here";
        }
        image_ = image;
    }
    ~scratch_file_system() {
        if (why_not_.empty()) {
            shell("umount " + mount_);
        }
    }
    scratch_file_system(const scratch_file_system&) = delete;
    scratch_file_system& operator=(const scratch_file_system&) = delete;

    bool mounted() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    std::string operator/(const std::string& name) const { return mount_ + "/" + name; }
    const std::string& path() const { return mount_; }

    // What xfstests does to simulate a power cut: the journal is not flushed, nothing more
    // reaches the disk; then the image is mounted again, which replays the journal.
    bool cut_power_and_remount() {
        const int fd = ::open(mount_.c_str(), O_RDONLY);
        std::uint32_t flags = 2; // EXT4_GOING_FLAGS_NOLOGFLUSH
        const bool cut = fd >= 0 && ::ioctl(fd, _IOR('X', 125, std::uint32_t), &flags) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return cut && shell("umount " + mount_ + " && mount -o loop " + image_ + " " + mount_);
    }

  private:
    std::string mount_, image_, why_not_;
};

// Forces a journal commit that records whatever came before: another file's fsync.
void commit_journal(const std::string& folder) {
    const int fd = ::open((folder + "/other").c_str(), O_WRONLY | O_CREAT, 0644);
    require(fd >= 0 && ::write(fd, "x", 1) == 1 && ::fsync(fd) == 0, "cannot fsync a file");
    ::close(fd);
}

TEST(PowerCut, AfterARunTheFileHoldsTheNewCiphertextNeverNothing) {
    const temp_dir dir;
    scratch_file_system disk(dir, "mkfs.ext4");
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    write_file(disk / "old", "old ciphertext\n", 0644);
    ::sync(); // the old file is on the disk before the run
    ASSERT_EQ(run(program, {"rsaencrypt", "hi", "old"}, {disk.path()}).status, 0);
    ASSERT_EQ(run(program, {"rsaencrypt", "hi", "new"}, {disk.path()}).status, 0);
    commit_journal(disk.path());
    ASSERT_TRUE(disk.cut_power_and_remount());
    // The renames are committed, so each name must hold the whole new text.
    EXPECT_EQ(read_file(disk / "old"), expected_file("hi "));
    EXPECT_EQ(read_file(disk / "new"), expected_file("hi "));
}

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

} // namespace
