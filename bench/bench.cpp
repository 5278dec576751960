// Cost of one run's arithmetic under the built-in key: fastpowmod beside GMP's mpz_powm and
// OpenSSL's BN_mod_exp, and the packing at three lengths; and the sealing and opening of one
// age chunk with each ChaCha20-Poly1305 table.
// Run: cmake --workflow --preset bench && build-bench/rsabench
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <sodium.h>

#include "age/chacha20poly1305.hpp"
#include "builtin_key/key.hpp"
#include "core/fastpowmod.hpp"
#include "core/pack.hpp"

namespace rsaencrypt {
namespace {

const mpz_class n(modulus_text);
const mpz_class e(exponent_text);

// Argument 0: a short message; 1: the longest one that always fits.
mpz_class message(const benchmark::State& state) {
    const std::string longest(583, '~');
    return pack(state.range(0) == 0 ? std::vector<std::string_view>{"Code", "this", "message"}
                                    : std::vector<std::string_view>{longest},
                n)
        .plaintext;
}

void fastpowmod_key(benchmark::State& state) {
    const mpz_class m = message(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fastpowmod(m, e, n));
    }
}
BENCHMARK(fastpowmod_key)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void mpz_powm_key(benchmark::State& state) {
    const mpz_class m = message(state);
    mpz_class c;
    for (auto _ : state) {
        mpz_powm(c.get_mpz_t(), m.get_mpz_t(), e.get_mpz_t(), n.get_mpz_t());
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(mpz_powm_key)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

struct bn_free {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
std::unique_ptr<BIGNUM, bn_free> to_bn(const mpz_class& value) {
    BIGNUM* bn = nullptr;
    BN_hex2bn(&bn, value.get_str(16).c_str());
    return std::unique_ptr<BIGNUM, bn_free>(bn);
}

void bn_mod_exp_key(benchmark::State& state) {
    const auto m = to_bn(message(state)), bn_e = to_bn(e), bn_n = to_bn(n);
    const std::unique_ptr<BIGNUM, bn_free> c(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) {
        BN_mod_exp(c.get(), m.get(), bn_e.get(), bn_n.get(), ctx);
        benchmark::DoNotOptimize(c.get());
    }
    BN_CTX_free(ctx);
}
BENCHMARK(bn_mod_exp_key)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Packing a message of range(0) bytes, a space after each word counted: one word up to the
// longest that fits, 16 words beyond it (refused).
void pack_bytes(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::size_t count = bytes <= 584 ? 1 : 16;
    const std::string word(bytes / count - 1, 'a');
    const std::vector<std::string_view> words(count, word);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pack(words, n));
    }
}
BENCHMARK(pack_bytes)->Arg(100)->Arg(584)->Arg(2000000)->Unit(benchmark::kMicrosecond);

// One whole age chunk (64 KiB) sealed, then opened, by a table: bytes per second of text.
void chunk(benchmark::State& state, const age::aead_cipher* cipher, bool open) {
    // libsodium picks its vector code here, as the programs have it do.
    if (sodium_init() < 0) {
        state.SkipWithError("libsodium did not start");
        return;
    }
    const std::string key(32, 'k'), nonce(12, '\0'), text(64 * 1024, 't');
    std::string sealed(text.size() + age::tag_size, '\0'), opened(text.size(), '\0');
    cipher->seal(key, nonce, text, sealed.data());
    for (auto _ : state) {
        if (open) {
            benchmark::DoNotOptimize(cipher->open(key, nonce, sealed, opened.data()));
        } else {
            cipher->seal(key, nonce, text, sealed.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(chunk, seal_libsodium, &age::chacha20poly1305_sodium, false);
BENCHMARK_CAPTURE(chunk, seal_libcrypto, &age::chacha20poly1305_libcrypto, false);
BENCHMARK_CAPTURE(chunk, open_libsodium, &age::chacha20poly1305_sodium, true);
BENCHMARK_CAPTURE(chunk, open_libcrypto, &age::chacha20poly1305_libcrypto, true);

} // namespace
} // namespace rsaencrypt

BENCHMARK_MAIN();
