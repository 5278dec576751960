// The key tools where only POSIX has the means to test them: signals, core dumps, file size
// limits, names too long for the file system, and OpenSSH's keys as ssh-keygen makes and reads
// them.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "keytools_test.hpp"
#include "reference.hpp"

namespace {

const std::string rsakeysource = RSAKEYSOURCE_PATH;

// ssh-keygen ARGS..., in dir; its standard output.
std::string ssh_keygen(const temp_dir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "ssh-keygen");
    const run_result r = run("/usr/bin/ssh-keygen", args, {dir.path()});
    require(r.status == 0, "ssh-keygen failed: " + r.err);
    return r.out;
}

// rsakeygen's NAME.ssh.pub is the key of NAME.pub.pem, as ssh-keygen reads it.
TEST(Rsakeygen, WritesThePublicKeyInOpenSshFormAsSshKeygenReadsIt) {
    const temp_dir dir;
    const std::string text = read_file(own_dir + "/own.ssh.pub");
    EXPECT_EQ(text.rfind("ssh-rsa AAAA", 0), 0U);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(ssh_keygen(dir, {"-e", "-m", "PKCS8", "-f", own_dir + "/own.ssh.pub"}),
              read_file(own_public_key));
}

// OpenSSH public keys for the build: an RSA one as ssh-keygen writes it, comment and all, is
// taken with the policy of PEM keys; other types and private keys are refused.
TEST(Rsakeysource, TakesAnOpenSshRsaPublicKeyUnderTheSamePolicy) {
    const temp_dir dir;
    ssh_keygen(dir, {"-q", "-t", "rsa", "-b", "2048", "-N", "", "-C", "a comment", "-f", "rsa"});
    ssh_keygen(dir, {"-q", "-t", "rsa", "-b", "1024", "-N", "", "-f", "small"});
    ssh_keygen(dir, {"-q", "-t", "ed25519", "-N", "", "-f", "ed"});
    const run_result taken =
        run(rsakeysource, {"rsakeysource", "rsa.pub", "key.cpp"}, {dir.path()});
    EXPECT_EQ(taken.status, 0) << taken.err;
    // The modulus in the source is the one ssh-keygen puts in the PEM form.
    const std::string pem = ssh_keygen(dir, {"-e", "-m", "PKCS8", "-f", "rsa.pub"});
    write_file(dir / "rsa.pub.pem", pem, 0644);
    const pkey key = read_public_pem(dir / "rsa.pub.pem");
    std::string source = read_file(dir / "key.cpp");
    source.erase(std::remove_if(source.begin(), source.end(),
                                [](char c) { return c == '"' || c == '\n' || c == ' '; }),
                 source.end());
    EXPECT_NE(source.find(to_decimal(key_param(key.get(), "n").get())), std::string::npos);

    const struct {
        const char* file;
        std::string reason;
    } refused[] = {{"small.pub", "a 1024-bit key; at least 2048 bits are needed"},
                   {"ed.pub", "not an RSA public key"},
                   {"rsa", "it holds a private key; give the public key (NAME.pub.pem)"}};
    for (const auto& c : refused) {
        const run_result r = run(rsakeysource, {"rsakeysource", c.file, "out.cpp"}, {dir.path()});
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err,
                  "rsakeysource: cannot use '" + std::string(c.file) + "': " + c.reason + "\n");
        EXPECT_FALSE(exists(dir / "out.cpp"));
    }
}

class RsakeygenInterrupted : public testing::TestWithParam<int> {};

TEST_P(RsakeygenInterrupted, DuringGenerationLeavesNothingBehind) {
    const temp_dir dir;
    child c = start(rsakeygen, {"rsakeygen", "k"}, {dir.path()});
    EXPECT_TRUE(generating(dir, c));
    ::kill(c.pid, GetParam());
    const run_result r = finish(c);
    EXPECT_EQ(r.signal, GetParam()); // it dies of the signal, as it would have without cleanup
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, RsakeygenInterrupted,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

TEST(Rsakeygen, SignalsAtRandomInstantsNeverLeaveATemporary) {
    const temp_dir dir;
    std::mt19937 random(1224);
    std::uniform_int_distribution<int> delay(0, 4000); // microseconds: start-up and the claims
    const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    for (int round = 0; round < 150; ++round) {
        child c = start(rsakeygen, {"rsakeygen", "k"}, {dir.path()});
        ::usleep(static_cast<useconds_t>(delay(random)));
        ::kill(c.pid, signals[round % 4]);
        finish(c);
        ASSERT_EQ(names_in(dir.path()), std::vector<std::string>{}) << "round " << round;
    }
}

TEST(Rsakeygen, HoldsTheKeyWithoutACoreDump) {
    const temp_dir dir;
    child c = start(rsakeygen, {"rsakeygen", "k"}, {dir.path()});
    ASSERT_TRUE(generating(dir, c));
    const std::string limits = read_file("/proc/" + std::to_string(c.pid) + "/limits");
    ::kill(c.pid, SIGKILL);
    finish(c);
    EXPECT_TRUE(std::regex_search(limits, std::regex(R"(Max core file size +0 +0 )"))) << limits;
}

// The programs that hold a message, stopped with SIGQUIT (Ctrl-\\) under `ulimit -c unlimited`
// while they wait on a FIFO: rsaseal for more of its message, rsaencrypt to open its output.
struct quit_case {
    std::string name;
    std::string program;
    std::vector<std::string> argv;
    bool fifo_is_input;
};

class NoCoreDump : public testing::TestWithParam<quit_case> {};

TEST_P(NoCoreDump, QuitUnderAnUnlimitedCoreSizeLeavesNoCore) {
    const quit_case& c = GetParam();
    const temp_dir dir;
    require(::mkfifo((dir / "fifo").c_str(), 0600) == 0, "cannot make a FIFO");
    rlimit before{};
    ::getrlimit(RLIMIT_CORE, &before);
    const rlimit unlimited{before.rlim_max, before.rlim_max};
    require(::setrlimit(RLIMIT_CORE, &unlimited) == 0, "cannot lift the core size limit");
    run_options options{dir.path()};
    if (c.fifo_is_input) {
        options.stdin_path = dir / "fifo";
    }
    child running = start(c.program, c.argv, options);
    ::setrlimit(RLIMIT_CORE, &before);
    // rsaencrypt waits to open its FIFO until a reader comes, which none does.
    const int fifo = c.fifo_is_input ? ::open((dir / "fifo").c_str(), O_WRONLY) : -1;
    require(fifo >= 0 || !c.fifo_is_input, "cannot open the FIFO");
    if (c.fifo_is_input) {
        require(::write(fifo, "a secret\n", 9) == 9, "cannot write the message");
    }
    ::usleep(100'000); // past its start, waiting on the FIFO
    const std::string limits = read_file("/proc/" + std::to_string(running.pid) + "/limits");
    ::kill(running.pid, SIGQUIT);
    const run_result r = finish(running);
    if (fifo >= 0) {
        ::close(fifo);
    }
    EXPECT_EQ(r.signal, SIGQUIT);
    EXPECT_TRUE(std::regex_search(limits, std::regex(R"(Max core file size +0 +0 )"))) << limits;
    const std::vector<std::string> names = names_in(dir.path());
    EXPECT_TRUE(std::none_of(names.begin(), names.end(),
                             [](const std::string& name) { return name.rfind("core", 0) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, NoCoreDump,
    testing::Values(
        quit_case{"RsasealFromStandardInput", RSASEAL_PATH, {"rsaseal", "sealed"}, true},
        quit_case{"RsaencryptIntoAFifo", RSAENCRYPT_PATH, {"rsaencrypt", "hi", "fifo"}, false}),
    [](const testing::TestParamInfo<quit_case>& info) { return info.param.name; });

TEST(Rsakeygen, ANameTooLongIsRefusedBeforeTheKeyIsMade) {
    const temp_dir dir;
    const std::string name(250, 'k'); // k....pem fits in a name, k....pub.pem does not
    const auto begin = std::chrono::steady_clock::now();
    const run_result r = run(rsakeygen, {"rsakeygen", name}, {dir.path()});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "rsakeygen: cannot write '" + std::string(40, 'k') + "...': File name too long\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
    // Generous: a 4092-bit key takes seconds, a refusal milliseconds.
    EXPECT_LT(took.count(), 0.3);
}

// ulimit -f: the write fails with an error line, and no file or temporary is left.
struct size_limited {
    std::string name;
    std::string program;
    std::vector<std::string> argv;
    std::string err;
};

class SizeLimit : public testing::TestWithParam<size_limited> {};

TEST_P(SizeLimit, IsAnErrorLineAndLeavesNothing) {
    const temp_dir dir;
    run_options options{dir.path()};
    options.file_size_limit = 3;
    const run_result r = run(GetParam().program, GetParam().argv, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SizeLimit,
    testing::Values(size_limited{"Rsakeygen",
                                 rsakeygen,
                                 {"rsakeygen", "leak"},
                                 "rsakeygen: cannot write 'leak.pem': File too large\n"},
                    size_limited{"Rsaseal",
                                 own_rsaseal,
                                 {"rsaseal", "hi", "sealed.txt"},
                                 "rsaseal: cannot write 'sealed.txt': File too large\n"}),
    [](const testing::TestParamInfo<size_limited>& info) { return info.param.name; });

// /dev/null, which a script may pass for a key it lacks, reads as an empty file.
TEST(Rsadecrypt, SaysDevNullHoldsNoKey) {
    const temp_dir dir;
    write_file(dir / "c.txt", "12345\n", 0644);
    const run_result r = run(rsadecrypt, {"rsadecrypt", "/dev/null", "c.txt"}, {dir.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rsadecrypt: cannot use '/dev/null': it holds no key\n");
}

} // namespace
