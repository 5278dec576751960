// Sealing and opening on many workers against one: byte for byte the file that libcrypto's
// reference makes, for every worker count and piece size; and damage found in order, with
// exactly the verified text before it and the same error, whatever the number of workers and
// whether the text is given out or written by the workers in turn.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "age/decrypt.hpp"
#include "age/encrypt.hpp"
#include "age/primitives.hpp"
#include "age_reference.hpp"

namespace rsaencrypt::age {
namespace {

using namespace reference;

const unsigned worker_counts[] = {1, 2, 3, 8, 16};
const opened_as both_ways[] = {opened_as::parts, opened_as::written};

// Pieces of a run's size are handed over as secrets, the others copied; lead bytes go first,
// so that the runs handed over do not start where a run does.
std::string sealed_in_pieces(const std::string& message, std::size_t piece, unsigned workers,
                             std::size_t lead = 0) {
    file_sealer sealer(header_of(mine()), file_key, nonce, chacha20poly1305_sodium, workers);
    text_parts parts;
    lead = std::min(lead, message.size());
    sealer.add(std::string_view(message).substr(0, lead), parts);
    for (std::size_t at = lead; at < message.size(); at += piece) {
        const std::string_view part = std::string_view(message).substr(at, piece);
        if (piece == 4 * chunk) {
            sealer.add(secret(part), parts);
        } else {
            sealer.add(part, parts);
        }
    }
    sealer.finish(parts);
    std::string out;
    for (const std::string& part : parts) {
        out += part;
    }
    return out;
}

TEST(Pipeline, SealsTheReferenceFileOnAnyNumberOfWorkers) {
    ASSERT_TRUE(start_primitives());
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1,
                                   5 * chunk + 7, std::size_t{3000000}}) {
        const std::string message = message_of(size);
        const std::string expected = armored(header_of(mine()) + payload_of(message));
        for (const unsigned workers : worker_counts) {
            for (const std::size_t piece : {std::size_t{1000}, 4 * chunk, std::string::npos}) {
                if (piece == 1000 && size > 6 * chunk) {
                    continue; // small pieces say nothing more of a long message
                }
                for (const std::size_t lead : {std::size_t{0}, std::size_t{1000}}) {
                    if (lead != 0 && piece != 4 * chunk) {
                        continue; // only runs handed over may start away from a run's start
                    }
                    EXPECT_TRUE(sealed_in_pieces(message, piece, workers, lead) == expected)
                        << size << " bytes on " << workers << " workers in pieces of " << piece
                        << " after " << lead;
                }
            }
        }
    }
}

// Damage anywhere in a payload of many runs: the error and the text before it.
struct damage {
    const char* name;
    std::string file;
    error failure;
    std::size_t printed;
};

std::vector<damage> damages(const std::string& message) {
    const std::string header = header_of(mine());
    const std::string file = header + payload_of(message);
    const std::size_t first = header.size() + 16, sealed = chunk + 16;
    const auto flipped = [&](std::size_t chunk_number) {
        std::string changed = file;
        changed[first + chunk_number * sealed + 3] ^= 1;
        return changed;
    };
    std::string swapped = file;
    swapped.replace(first + 5 * sealed, sealed, file, first + 6 * sealed, sealed);
    swapped.replace(first + 6 * sealed, sealed, file, first + 5 * sealed, sealed);
    const std::size_t chunks = message.size() / chunk + 1;
    return {
        {"whole", file, error::none, message.size()},
        {"second chunk", flipped(1), error::payload_damaged, chunk},
        {"chunk 30", flipped(30), error::payload_damaged, 30 * chunk},
        {"last chunk", flipped(chunks - 1), error::payload_cut_or_damaged, (chunks - 1) * chunk},
        {"chunks 5 and 6 swapped", swapped, error::payload_damaged, 5 * chunk},
        {"cut after a run", file.substr(0, first + 16 * sealed), error::payload_truncated,
         16 * chunk},
        {"cut inside chunk 21", file.substr(0, first + 21 * sealed + 7),
         error::payload_cut_or_damaged, 21 * chunk},
        {"trailing bytes", file + std::string(sealed, 'x'), error::payload_damaged,
         (chunks - 1) * chunk},
    };
}

TEST(Pipeline, OpensAndFindsDamageInOrderOnAnyNumberOfWorkers) {
    ASSERT_TRUE(start_primitives());
    const std::string message = message_of(40 * chunk + 7);
    for (const damage& d : damages(message)) {
        for (const bool armor : {false, true}) {
            const std::string file = armor ? armored(d.file) : d.file;
            for (const unsigned workers : worker_counts) {
                for (const std::size_t piece : {std::size_t{4096}, 4 * chunk, std::string::npos}) {
                    for (const opened_as as : both_ways) {
                        const opened r = open_in_pieces(file, piece, workers, as);
                        const std::string where = std::string(d.name) + (armor ? ", armored" : "") +
                                                  " on " + std::to_string(workers) +
                                                  " workers in pieces of " + std::to_string(piece) +
                                                  (as == opened_as::written ? ", written" : "");
                        EXPECT_EQ(r.failure, d.failure) << where;
                        EXPECT_TRUE(r.out == message.substr(0, d.printed))
                            << where << ": " << r.out.size() << " bytes out";
                    }
                }
            }
        }
    }
}

// The armor of a long payload, line by line, each line's end given by ending(line number).
std::string with_line_ends(const std::string& armor, std::string (*ending)(std::size_t)) {
    std::string out;
    std::size_t number = 0;
    for (std::size_t at = 0; at < armor.size(); ++number) {
        const std::size_t end = armor.find('\n', at);
        out += armor.substr(at, end - at) + ending(number);
        at = end + 1;
    }
    return out;
}

// Lines of armor that are not all alike: CR LF ends everywhere or on some lines open whole;
// a broken line anywhere (a character outside base64, a line a character short or long) ends
// the file there as damaged armor, with whole chunks before it given out, no more than the
// lines before it hold and the same whatever the pieces and workers.
TEST(Pipeline, ArmorOfAnyLineEndsOpensWholeAndBreaksWhereItBreaks) {
    ASSERT_TRUE(start_primitives());
    const std::string message = message_of(40 * chunk + 7);
    const std::string header = header_of(mine());
    const std::string armor = armored(header + payload_of(message));
    const std::pair<const char*, std::string (*)(std::size_t)> endings[] = {
        {"CR LF on every line", [](std::size_t) { return std::string("\r\n"); }},
        {"CR LF on line 3000",
         [](std::size_t n) { return std::string(n == 3000 ? "\r\n" : "\n"); }},
        {"CR LF from line 5000",
         [](std::size_t n) { return std::string(n >= 5000 ? "\r\n" : "\n"); }},
    };
    for (const auto& [name, ending] : endings) {
        for (const unsigned workers : {1U, 8U}) {
            for (const opened_as as : both_ways) {
                const opened r =
                    open_in_pieces(with_line_ends(armor, ending), 4 * chunk, workers, as);
                EXPECT_EQ(r.failure, error::none) << name << " on " << workers;
                EXPECT_TRUE(r.out == message) << name << " on " << workers;
            }
        }
    }
    const std::size_t payload_start = header.size() + 16;
    for (const std::size_t line : {20, 2000, 5462, 5463, 5464, 10925, 20000, 54000}) {
        const std::size_t at = [&] {
            std::size_t found = 0;
            for (std::size_t n = 0; n < line; ++n) {
                found = armor.find('\n', found) + 1;
            }
            return found;
        }();
        const std::pair<const char*, std::string> broken[] = {
            {"a star", armor.substr(0, at + 10) + "*" + armor.substr(at + 11)},
            {"a line short", armor.substr(0, at + 63) + armor.substr(at + 64)},
            {"a line long", armor.substr(0, at + 64) + "A" + armor.substr(at + 64)},
        };
        // The bytes of the lines before it (line 0 is the begin line), in whole chunks.
        const std::size_t whole_chunks = ((line - 1) * 48 - payload_start) / (chunk + 16);
        for (const auto& [name, file] : broken) {
            const std::string where = std::string(name) + " in line " + std::to_string(line);
            const opened first = open_in_pieces(file, 4096, 1);
            EXPECT_EQ(first.failure, error::armor_damaged) << where;
            EXPECT_EQ(first.out.size() % chunk, 0U) << where;
            EXPECT_LE(first.out.size(), whole_chunks * chunk) << where;
            EXPECT_TRUE(message.compare(0, first.out.size(), first.out) == 0) << where;
            for (const unsigned workers : worker_counts) {
                for (const std::size_t piece : {4 * chunk, std::string::npos}) {
                    for (const opened_as as : both_ways) {
                        const opened r = open_in_pieces(file, piece, workers, as);
                        EXPECT_EQ(r.failure, first.failure) << where << " on " << workers;
                        EXPECT_TRUE(r.out == first.out) << where << " on " << workers;
                    }
                }
            }
        }
    }
}

// Damage after armor whose lines do not all end alike: the opener reads on line by line from
// the run with the other line end, and finds the same damage with the same text before it.
TEST(Pipeline, DamageAfterLinesReadOneByOneIsFoundInOrder) {
    ASSERT_TRUE(start_primitives());
    const std::string message = message_of(40 * chunk + 7);
    const std::pair<const char*, std::string (*)(std::size_t)> endings[] = {
        {"CR LF on line 8000",
         [](std::size_t n) { return std::string(n == 8000 ? "\r\n" : "\n"); }},
        {"CR LF from line 8000",
         [](std::size_t n) { return std::string(n >= 8000 ? "\r\n" : "\n"); }},
    };
    for (const damage& d : damages(message)) {
        for (const auto& [name, ending] : endings) {
            const std::string file = with_line_ends(armored(d.file), ending);
            for (const unsigned workers : worker_counts) {
                for (const std::size_t piece : {std::size_t{4096}, 4 * chunk, std::string::npos}) {
                    for (const opened_as as : both_ways) {
                        const opened r = open_in_pieces(file, piece, workers, as);
                        const std::string where = std::string(d.name) + ", " + name + " on " +
                                                  std::to_string(workers) +
                                                  " workers in pieces of " + std::to_string(piece) +
                                                  (as == opened_as::written ? ", written" : "");
                        EXPECT_EQ(r.failure, d.failure) << where;
                        EXPECT_TRUE(r.out == message.substr(0, d.printed))
                            << where << ": " << r.out.size() << " bytes out";
                    }
                }
            }
        }
    }
}

// A write that fails part way: the jobs write nothing after it, in order before it, and the
// stream says so, whatever the number of workers, binary or armored.
TEST(Pipeline, NothingIsWrittenAfterAWriteFails) {
    ASSERT_TRUE(start_primitives());
    const std::string message = message_of(40 * chunk + 7);
    const std::string binary = header_of(mine()) + payload_of(message);
    for (const bool armor : {false, true}) {
        const std::string file = armor ? armored(binary) : binary;
        for (const unsigned workers : worker_counts) {
            const test_identity me;
            file_opener opener(me, chacha20poly1305_sodium, workers);
            std::size_t at = 0, calls = 0, calls_after = 0;
            std::string out;
            bool failed = false;
            const stream_outcome outcome = decrypt_stream(
                opener, "",
                [&](secret& next) {
                    next.assign(std::string_view(file).substr(at, 4 * chunk));
                    at += next.size();
                    return 0;
                },
                [&](std::string_view text) {
                    ++calls;
                    calls_after += failed ? 1 : 0;
                    failed = failed || out.size() + text.size() > message.size() / 3;
                    if (!failed) {
                        out += text;
                    }
                    return !failed;
                });
            const std::string where = std::to_string(workers) + (armor ? " armored" : "");
            EXPECT_TRUE(outcome.write_failed) << where;
            EXPECT_EQ(outcome.failure, error::none) << where;
            EXPECT_EQ(calls_after, 0U) << where << ": " << calls << " calls";
            EXPECT_GT(out.size(), 0U) << where;
            EXPECT_TRUE(message.compare(0, out.size(), out) == 0) << where;
        }
    }
}

} // namespace
} // namespace rsaencrypt::age
