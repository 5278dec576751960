// The key tools where only POSIX has the means to test them: signals.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keytools_test.hpp"

namespace {

class RsakeygenInterrupted : public testing::TestWithParam<int> {};

TEST_P(RsakeygenInterrupted, DuringGenerationLeavesNothingBehind) {
    const temp_dir dir;
    child c = start(rsakeygen, {"rsakeygen", "k"}, {dir.path()});
    EXPECT_TRUE(generating(dir));
    ::kill(c.pid, GetParam());
    const run_result r = finish(c);
    EXPECT_EQ(r.signal, GetParam()); // it dies of the signal, as it would have without cleanup
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, RsakeygenInterrupted, testing::Values(SIGINT, SIGTERM, SIGHUP));

} // namespace
