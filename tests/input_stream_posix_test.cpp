// Reading in pieces, with the thread that reads ahead: the bytes of a file or a pipe come back
// whole and in order at any size, the end stays the end, and a stream over a silent pipe can
// be let go.
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "io/input_file.hpp"

namespace rsaencrypt {
namespace {

constexpr std::size_t piece_size = 4096;

std::string random_text(std::size_t size) {
    std::mt19937 bits(static_cast<unsigned>(size));
    std::string text(size, '\0');
    for (char& byte : text) {
        byte = static_cast<char>(bits());
    }
    return text;
}

// Everything the stream gives until its end, checking that no piece is larger than asked and
// that the end is given again after it.
std::string read_all(input_stream& in) {
    std::string all;
    secret piece;
    for (;;) {
        EXPECT_EQ(in.read(piece, piece_size), 0);
        EXPECT_LE(piece.size(), piece_size);
        if (piece.empty()) {
            break;
        }
        all.append(piece);
    }
    EXPECT_EQ(in.read(piece, piece_size), 0);
    EXPECT_TRUE(piece.empty());
    return all;
}

class InputStream : public testing::TestWithParam<std::size_t> {};

TEST_P(InputStream, GivesAFileWholeAndInOrder) {
    const std::string text = random_text(GetParam());
    char path[] = "/tmp/input_stream_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    {
        input_stream in;
        ASSERT_EQ(in.open(path), 0);
        EXPECT_EQ(read_all(in), text);
    }
    std::remove(path);
}

TEST_P(InputStream, GivesAPipeWholeAndInOrder) {
    const std::string text = random_text(GetParam());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Bursts of odd sizes, so that reads return short pieces.
    std::thread writer([&] {
        for (std::size_t at = 0; at < text.size(); at += 1237) {
            const std::size_t size = std::min<std::size_t>(1237, text.size() - at);
            ASSERT_EQ(write(ends[1], text.data() + at, size), static_cast<ssize_t>(size));
        }
        close(ends[1]);
    });
    const int saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    std::string read;
    {
        input_stream in;
        ASSERT_EQ(in.open("-"), 0);
        read = read_all(in);
    }
    writer.join();
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(read, text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, InputStream,
                         testing::Values(0, 1, piece_size - 1, piece_size, piece_size + 1,
                                         2 * piece_size, 7 * piece_size + 3,
                                         300 * piece_size + 11));

TEST(InputStreamEnd, LetsGoOfASilentPipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text = random_text(3 * piece_size);
    ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const int saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    // Three pieces start the reader, which then waits on the pipe for more.
    auto in = std::make_unique<input_stream>();
    ASSERT_EQ(in->open("-"), 0);
    secret piece;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(in->read(piece, piece_size), 0);
        ASSERT_EQ(piece.size(), piece_size);
    }
    std::promise<void> gone;
    std::thread([&in, &gone] {
        in.reset();
        gone.set_value();
    }).detach();
    EXPECT_EQ(gone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    close(ends[1]);
    dup2(saved, STDIN_FILENO);
    close(saved);
}

} // namespace
} // namespace rsaencrypt
