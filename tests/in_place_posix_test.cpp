// Files that can only be written in place, as rsadecrypt -o and rsaseal -o meet them: a file
// with a second name, a writable file in a folder its user may not add to, a bind mount. Each
// way a run can fail leaves the old bytes as they were; a run that works leaves the new text
// whole, under every name.
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keytools_test.hpp"
#include "scratch_file_system_posix.hpp"

namespace {

// The old file begins as an age file, so that rsaseal may replace it too.
const std::string old_text = "age-encryption.org/v1\nthe old file, which must survive\n";

// A kind of target: made in folder with the old text, it gives the name to write (relative to
// folder), where its bytes are read back, and whether the runs go as the user nobody.
struct target {
    std::string name, content;
    bool unprivileged = false;
    std::function<void()> undo = [] {};
};

struct kind {
    std::string name;
    bool in_store; // whether the target's bytes live in store, not under the folder
    // Makes the target in folder, its bytes kept in store (a file of its own where they live
    // elsewhere); empty name where the kind cannot be made here, with why in content.
    std::function<target(const std::string& folder, const std::string& store)> make;
};

const kind kinds[] = {
    {"HardLink", false,
     [](const std::string& folder, const std::string&) {
         write_file(folder + "/out", old_text, 0666);
         require(::link((folder + "/out").c_str(), (folder + "/second").c_str()) == 0,
                 "cannot link");
         return target{"out", folder + "/second"};
     }},
    {"ReadOnlyFolder", false,
     [](const std::string& folder, const std::string&) {
         if (::geteuid() != 0) {
             return target{"", "needs root to run as nobody in a folder that is root's"};
         }
         ::mkdir((folder + "/locked").c_str(), 0755);
         write_file(folder + "/locked/out", old_text, 0666);
         ::chmod((folder + "/locked").c_str(), 0555);
         return target{"locked/out", folder + "/locked/out", true};
     }},
    {"BindMount", true,
     [](const std::string& folder, const std::string& store) {
         write_file(store, old_text, 0666);
         write_file(folder + "/out", "", 0666);
         if (::geteuid() != 0 || !shell("mount --bind " + store + " " + folder + "/out")) {
             return target{"", "needs root to bind-mount a file"};
         }
         return target{"out", store, false, [folder] { shell("umount " + folder + "/out"); }};
     }},
};

class InPlace : public testing::TestWithParam<kind> {
  protected:
    // The sealed message and the files the runs read, readable by nobody too.
    void SetUp() override {
        ::chmod(dir.path().c_str(), 0755);
        ::mkdir((dir / "work").c_str(), 0777);
        write_file(dir / "message", message, 0644);
        run_options input{dir.path()};
        input.stdin_path = dir / "message";
        require(run(own_rsaseal, {"rsaseal", "sealed.age"}, input).status == 0, "cannot seal");
        sealed = read_file(dir / "sealed.age");
        write_file(dir / "own.pem", read_file(own_key), 0644);
        write_file(dir / "other.pem", read_file(other_key), 0644);
        std::string damaged = sealed;
        damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
        write_file(dir / "damaged.age", damaged, 0644);
        write_file(dir / "cut.age", sealed.substr(0, sealed.size() * 2 / 3), 0644);
        write_file(dir / "plain.txt", "not an age file\n", 0644);
    }

    // A fresh target of the kind in dir/work/NAME.
    target fresh(const std::string& name) {
        const std::string folder = dir / "work/" + name;
        ::mkdir(folder.c_str(), 0777);
        return GetParam().make(folder, dir / "work/" + name + ".store");
    }

    run_options options(const target& t, const std::string& name) const {
        run_options o{dir / "work/" + name};
        o.unprivileged = t.unprivileged;
        return o;
    }

    const temp_dir dir;
    const std::string message = bytes_of(3 << 20);
    std::string sealed;
};

TEST_P(InPlace, EveryFailureLeavesTheOldBytesAndSuccessTheNewText) {
    const struct {
        const char* name;
        std::vector<std::string> argv; // OUT stands for the target
        const char* line;              // the start of the error line, or "" where it works
    } cases[] = {
        {"missing key",
         {"rsadecrypt", "-o", "OUT", "../../nokey.pem", "../../sealed.age"},
         "rsadecrypt: cannot read '../../nokey.pem'"},
        {"wrong key",
         {"rsadecrypt", "-o", "OUT", "../../other.pem", "../../sealed.age"},
         "rsadecrypt: '../../sealed.age' is not sealed for this key"},
        {"not an age file",
         {"rsadecrypt", "-o", "OUT", "../../own.pem", "../../plain.txt"},
         "rsadecrypt: '../../plain.txt' "},
        {"damaged",
         {"rsadecrypt", "-o", "OUT", "../../own.pem", "../../damaged.age"},
         "rsadecrypt: '../../damaged.age' is damaged after"},
        {"cut short",
         {"rsadecrypt", "-o", "OUT", "../../own.pem", "../../cut.age"},
         "rsadecrypt: '../../cut.age' is cut short"},
        {"opened", {"rsadecrypt", "-o", "OUT", "../../own.pem", "../../sealed.age"}, ""},
        {"sealed", {"rsaseal", "-o", "OUT", "../../message"}, ""},
    };
    int number = 0;
    for (const auto& c : cases) {
        const std::string name = std::to_string(number++);
        const target t = fresh(name);
        if (t.name.empty()) {
            GTEST_SKIP() << t.content;
        }
        std::vector<std::string> argv = c.argv;
        for (std::string& arg : argv) {
            arg = arg == "OUT" ? t.name : arg;
        }
        const std::string program = argv[0] == "rsaseal" ? own_rsaseal : rsadecrypt;
        const run_result r = run(program, argv, options(t, name));
        const std::string content = read_bytes(t.content);
        t.undo();
        ASSERT_NE(r.status, 126) << unprivileged_skip(program);
        if (*c.line == '\0') {
            EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
            if (argv[0] == "rsaseal") {
                write_file(dir / "resealed.age", content, 0644);
                EXPECT_TRUE(run(rsadecrypt, {"rsadecrypt", own_key, dir / "resealed.age"}).out ==
                            message)
                    << c.name;
            } else {
                EXPECT_TRUE(content == message) << c.name << ": " << content.size() << " bytes";
            }
            continue;
        }
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err.rfind(c.line, 0), 0U) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.find("nothing was written") != std::string::npos ||
                      r.err.find("after") == std::string::npos,
                  true)
            << c.name << ": " << r.err;
        EXPECT_TRUE(content == old_text) << c.name << ": " << content.size() << " bytes";
    }
}

// Ctrl-C or a kill while the file streams in: the old bytes stay.
TEST_P(InPlace, ASignalPartWayLeavesTheOldBytes) {
    for (const int signal : {SIGINT, SIGTERM}) {
        for (const bool sealing : {false, true}) {
            const std::string name = std::to_string(signal) + (sealing ? "-seal" : "-open");
            const target t = fresh(name);
            if (t.name.empty()) {
                GTEST_SKIP() << t.content;
            }
            const std::string fifo = dir / ("fifo-" + name);
            require(::mkfifo(fifo.c_str(), 0666) == 0, "cannot make a FIFO");
            run_options o = options(t, name);
            o.stdin_path = fifo;
            child c =
                sealing ? start(own_rsaseal, {"rsaseal", "-o", t.name}, o)
                        : start(rsadecrypt, {"rsadecrypt", "-o", t.name, "../../own.pem", "-"}, o);
            const int in = ::open(fifo.c_str(), O_WRONLY);
            require(in >= 0, "cannot open the FIFO");
            // Two thirds of what it reads, then a pause in which it writes what it can.
            const std::string& text = sealing ? message : sealed;
            const std::string part = text.substr(0, text.size() * 2 / 3);
            require(::write(in, part.data(), part.size()) == static_cast<ssize_t>(part.size()),
                    "cannot write to the FIFO");
            ::usleep(300'000);
            ::kill(c.pid, signal);
            const run_result r = finish(c);
            ::close(in);
            const std::string content = read_bytes(t.content);
            t.undo();
            EXPECT_EQ(r.signal, signal) << name << ": " << r.status << " " << r.err;
            EXPECT_TRUE(content == old_text) << name << ": " << content.size() << " bytes";
        }
    }
}

// No room for the new text where it goes: refused before a byte of the old changes.
TEST_P(InPlace, AFullDiskLeavesTheOldBytes) {
    const temp_dir disk_dir;
    ::chmod(disk_dir.path().c_str(), 0755);
    scratch_file_system disk(disk_dir, "mkfs.ext4", "8M");
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    ::chmod(disk.path().c_str(), 0777);
    // The target's bytes on the small disk: the whole kind made there, or its store alone, so
    // that a bind-mounted file's name has room for the text beside it, the file itself none.
    const std::string folder = GetParam().in_store ? dir / "work/full" : disk / "work";
    ::mkdir(folder.c_str(), 0777);
    const target t = GetParam().make(folder, disk / "store");
    if (t.name.empty()) {
        GTEST_SKIP() << t.content;
    }
    // Fill the disk but for a little: the message does not fit, the old file does.
    shell("head -c $(( $(stat -f -c '%a*%S' " + disk.path() + ") - 1048576 )) /dev/zero > " +
          disk / "filler");
    run_options o{folder};
    o.unprivileged = t.unprivileged;
    const run_result opened =
        run(rsadecrypt, {"rsadecrypt", "-o", t.name, dir / "own.pem", dir / "sealed.age"}, o);
    o.stdin_path = dir / "message";
    const run_result sealing = run(own_rsaseal, {"rsaseal", "-o", t.name}, o);
    const std::string content = read_bytes(t.content);
    t.undo();
    ASSERT_NE(opened.status, 126) << unprivileged_skip(rsadecrypt);
    EXPECT_EQ(opened.status, 1);
    EXPECT_EQ(sealing.status, 1);
    const std::string full = "': No space left on device\n";
    EXPECT_EQ(opened.err, "rsadecrypt: cannot write '" + t.name + full);
    EXPECT_EQ(sealing.err, "rsaseal: cannot write '" + t.name + full);
    EXPECT_TRUE(content == old_text) << content.size() << " bytes";
}

// Names that lead to standard output, a descriptor the process has: what is verified comes out
// as it does there, so a damaged file says to discard it; and where the shell appends, it
// appends, through a symlink too.
TEST(Streams, NamesOfStandardOutputSayToDiscardAndAppendWhereTheShellDoes) {
    const temp_dir dir;
    write_file(dir / "message", bytes_of(3 << 20), 0644);
    run_options input{dir.path()};
    input.stdin_path = dir / "message";
    ASSERT_EQ(run(own_rsaseal, {"rsaseal", "sealed.age"}, input).status, 0);
    std::string damaged = read_file(dir / "sealed.age");
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    write_file(dir / "damaged.age", damaged, 0644);
    require(::symlink("/dev/stdout", (dir / "link").c_str()) == 0, "cannot make a symlink");
    for (const std::string name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "link"}) {
        write_file(dir / "log", "earlier\n", 0644);
        run_options appending{dir.path()};
        appending.stdout_path = dir / "log";
        appending.stdout_append = true;
        const run_result r =
            run(rsadecrypt, {"rsadecrypt", "-o", name, own_key, "damaged.age"}, appending);
        const std::string log = read_bytes(dir / "log");
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find("; discard what was printed\n"), std::string::npos) << name << r.err;
        EXPECT_EQ(log.rfind("earlier\n", 0), 0U) << name;
        EXPECT_GT(log.size(), std::string("earlier\n").size()) << name;
        // Whole runs opened, what the line says came out, no more.
        const std::size_t printed = std::stoul(r.err.substr(r.err.find("after ") + 6));
        EXPECT_EQ(log.size(), printed + 8) << name;

        write_file(dir / "log", "earlier\n", 0644);
        const run_result sealed = run(own_rsaseal, {"rsaseal", "hi", name}, appending);
        EXPECT_EQ(sealed.status, 0) << name << sealed.err;
        EXPECT_EQ(read_bytes(dir / "log").rfind("earlier\n-----BEGIN AGE ENCRYPTED FILE-----", 0),
                  0U)
            << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, InPlace, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<kind>& info) { return info.param.name; });

} // namespace
