// A secret's bytes are zeroed wherever they were once it lets go of them: a short one kept
// inside the object too, when the object goes, and when it takes a longer one's buffer.
#include <new>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/secret.hpp"

namespace rsaencrypt {
namespace {

constexpr std::string_view needle = "pass1234";

// The bytes of the room an object stood in.
template <std::size_t size> bool holds_needle(const unsigned char (&room)[size]) {
    return std::string_view(reinterpret_cast<const char*>(room), size).find(needle) !=
           std::string_view::npos;
}

TEST(Secret, LeavesNoByteWhereItWas) {
    alignas(secret) unsigned char room[sizeof(secret)];
    // Destroyed holding it.
    secret* held = new (room) secret(needle);
    ASSERT_TRUE(holds_needle(room));
    held->~secret();
    EXPECT_FALSE(holds_needle(room)) << "destroyed";
    // Moved from, then destroyed.
    held = new (room) secret(needle);
    const secret moved(std::move(*held));
    held->~secret();
    EXPECT_FALSE(holds_needle(room)) << "moved from";
    EXPECT_EQ(moved, needle);
    // Given a longer one's buffer, then destroyed.
    held = new (room) secret(needle);
    *held = secret(std::string(40, 'x'));
    EXPECT_FALSE(holds_needle(room)) << "given a longer one";
    held->~secret();
}

} // namespace
} // namespace rsaencrypt
