#include "core/base64_fast.hpp"

#include <cstring>

#include <immintrin.h>

// The vector forms of Wojciech Muła's base64 with SSSE3's byte shuffle: the bits of three bytes
// spread over four lanes, each lane's value then turned into its character by a shift looked up
// from the value's range; and the reverse, checking every character by its two nibbles.
namespace rsaencrypt::base64_fast {

namespace {

bool has_ssse3() {
    static const bool supported = __builtin_cpu_supports("ssse3") != 0;
    return supported;
}

__attribute__((target("ssse3"))) __m128i encode_16(__m128i in) {
    // Each lane gets the bytes b a c b of its group, so the four values are at fixed bits.
    in = _mm_shuffle_epi8(in, _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
    const __m128i first_third =
        _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
    const __m128i second_fourth =
        _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
    const __m128i values = _mm_or_si128(first_third, second_fourth);
    // The range of each value (A-Z, a-z, 0-9, +, /) picks what is added to it.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i shifts =
        _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
    return _mm_add_epi8(_mm_shuffle_epi8(shifts, range), values);
}

// The 12 bytes of 16 characters, or false when any is outside the alphabet.
__attribute__((target("ssse3"))) bool decode_16(__m128i text, __m128i& bytes) {
    const __m128i high = _mm_and_si128(_mm_srli_epi32(text, 4), _mm_set1_epi8(0x0f));
    const __m128i low = _mm_and_si128(text, _mm_set1_epi8(0x0f));
    // A character is in the alphabet when the classes of its two nibbles share no bit.
    const __m128i low_classes = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                              0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    const __m128i high_classes = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                               0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m128i clash =
        _mm_and_si128(_mm_shuffle_epi8(low_classes, low), _mm_shuffle_epi8(high_classes, high));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(clash, _mm_setzero_si128())) != 0xffff) {
        return false;
    }
    // Each character's value: what its high nibble (and '/' apart) says to add.
    const __m128i slash = _mm_cmpeq_epi8(text, _mm_set1_epi8('/'));
    const __m128i shifts = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m128i values = _mm_add_epi8(text, _mm_shuffle_epi8(shifts, _mm_add_epi8(slash, high)));
    // Four 6-bit values into 24 bits per lane, then the three bytes of each lane in order.
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    bytes = _mm_shuffle_epi8(groups,
                             _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    return true;
}

__attribute__((target("ssse3"))) std::size_t encode_ssse3(const unsigned char* bytes,
                                                          std::size_t size, char* out) {
    // Each step loads 16 bytes and uses 12; the last 12 are copied out first, not to read past
    // their end.
    std::size_t done = 0;
    for (; done + 16 <= size; done += 12, out += 16) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), encode_16(in));
    }
    if (done + 12 <= size) {
        alignas(16) unsigned char last[16] = {};
        std::memcpy(last, bytes + done, 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         encode_16(_mm_load_si128(reinterpret_cast<const __m128i*>(last))));
        done += 12;
    }
    return done;
}

__attribute__((target("ssse3"))) void encode_lines_ssse3(const unsigned char* bytes,
                                                         std::size_t lines, char* out) {
    // Sixteen bytes loaded for each twelve, past a line's end into the next: the last group of
    // all is copied out first.
    const std::size_t groups = lines * 4;
    for (std::size_t group = 0; group < groups; ++group, bytes += 12) {
        __m128i in;
        if (group + 1 < groups) {
            in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
        } else {
            alignas(16) unsigned char last[16] = {};
            std::memcpy(last, bytes, 12);
            in = _mm_load_si128(reinterpret_cast<const __m128i*>(last));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), encode_16(in));
        out += 16;
        if (group % 4 == 3) {
            *out++ = '\n';
        }
    }
}

__attribute__((target("ssse3"))) std::size_t decode_ssse3(const char* text, std::size_t size,
                                                          char* out) {
    std::size_t done = 0;
    for (; done + 16 <= size; done += 16, out += 12) {
        __m128i bytes;
        if (!decode_16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + done)), bytes)) {
            break;
        }
        // 12 of the 16 bytes: out may end there.
        alignas(16) char held[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(held), bytes);
        std::memcpy(out, held, 12);
    }
    return done;
}

} // namespace

std::size_t encode(const unsigned char* bytes, std::size_t size, char* out) {
    return has_ssse3() ? encode_ssse3(bytes, size, out) : 0;
}

std::size_t encode_lines(const unsigned char* bytes, std::size_t lines, char* out) {
    if (!has_ssse3()) {
        return 0;
    }
    encode_lines_ssse3(bytes, lines, out);
    return lines;
}

std::size_t decode(const char* text, std::size_t size, char* out) {
    return has_ssse3() ? decode_ssse3(text, size, out) : 0;
}

} // namespace rsaencrypt::base64_fast
