// Cost of one run's arithmetic: packing and fastpowmod under the built-in key, with GMP's own
// mpz_powm beside it for scale. Run: cmake --workflow --preset bench && build-bench/rsabench
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fastpowmod.hpp"
#include "key.hpp"
#include "pack.hpp"

namespace {

const mpz_class n(modulus_text);
const mpz_class e(exponent_text);

// The longest message that always fits, packed.
mpz_class longest_message() {
    return pack({std::string(583, '~')}, n).plaintext;
}

// Argument 0: the public exponent e; argument 1: a full-size exponent, as a private key's.
mpz_class exponent_for(const benchmark::State& state) {
    return state.range(0) == 0 ? e : n - 12345;
}

void fastpowmod_key_size(benchmark::State& state) {
    const mpz_class m = longest_message();
    const mpz_class x = exponent_for(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(fastpowmod(m, x, n));
    }
}
BENCHMARK(fastpowmod_key_size)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void mpz_powm_key_size(benchmark::State& state) {
    const mpz_class m = longest_message();
    const mpz_class x = exponent_for(state);
    mpz_class c;
    for (auto _ : state) {
        mpz_powm(c.get_mpz_t(), m.get_mpz_t(), x.get_mpz_t(), n.get_mpz_t());
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(mpz_powm_key_size)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void pack_longest_message(benchmark::State& state) {
    const std::vector<std::string> words{std::string(583, '~')};
    for (auto _ : state) {
        benchmark::DoNotOptimize(pack(words, n));
    }
}
BENCHMARK(pack_longest_message)->Unit(benchmark::kMicrosecond);

// Refusing a 2 MB message costs no more than packing the longest one that fits.
void pack_refuses_two_megabytes(benchmark::State& state) {
    const std::vector<std::string> words(16, std::string(125000, 'a'));
    for (auto _ : state) {
        benchmark::DoNotOptimize(pack(words, n));
    }
}
BENCHMARK(pack_refuses_two_megabytes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
