// The key tools on Windows: what only POSIX can show is skipped, with its reason.
#include <gtest/gtest.h>

namespace {

TEST(KeytoolsPosixOnly, SignalsDuringGeneration) {
    GTEST_SKIP() << "SIGINT, SIGTERM and SIGHUP are sent with kill(2), which Windows lacks";
}

} // namespace
