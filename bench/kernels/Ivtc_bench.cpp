// Speed of the inverse-telecine measures on 720x480 pictures: the comb measure of a
// whole picture, the field difference of one field, and both together as one field
// position costs them (items per second = field positions per second; real time is
// 59.94). The whole analysis with the source decode is timed by
// bench/scripts/ivtc_speed.sh. Names: ivtc/comb, ivtc/field_difference, ivtc/position.
#include "filters/kernels/IvtcKernels.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace korvane;

namespace {

constexpr int32_t W = 720, H = 480, kRow = W * 3;

// Gradients, blocks and mild noise, with the odd rows shifted as moving interlaced
// content leaves them.
std::vector<uint8_t> Picture(uint32_t seed) {
    std::vector<uint8_t> p(size_t(kRow) * H);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 3);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t xs = x + (y % 2 ? 6 : 0);
                const double v =
                    30 + xs / 4 + y / 5 + c * 20 + ((xs / 40 + y / 30) % 2 ? 50 : 0) + noise(rng);
                p[size_t(y) * kRow + size_t(x) * 3 + size_t(c)] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return p;
}

uint64_t Comb(const std::vector<uint8_t>& p) {
    uint64_t sum = 0;
    for (int32_t r = 1; r <= H - 2; ++r)
        sum += ivtckernels::CombRow_c(&p[size_t(r - 1) * kRow], &p[size_t(r) * kRow],
                                      &p[size_t(r + 1) * kRow], kRow);
    return sum;
}

uint64_t FieldDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t q) {
    uint64_t sum = 0;
    for (int32_t r = q; r < H; r += 2)
        sum += ivtckernels::FieldDifferenceRow_c(&a[size_t(r) * kRow], &b[size_t(r) * kRow], kRow);
    return sum;
}

void BM_Comb(benchmark::State& state) {
    const auto p = Picture(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Comb(p));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Comb)->Name("ivtc/comb");

void BM_FieldDifference(benchmark::State& state) {
    const auto a = Picture(1), b = Picture(2);
    for (auto _ : state)
        benchmark::DoNotOptimize(FieldDifference(a, b, 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FieldDifference)->Name("ivtc/field_difference");

void BM_Position(benchmark::State& state) {
    const auto a = Picture(1), b = Picture(2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Comb(b));
        benchmark::DoNotOptimize(FieldDifference(b, a, 1));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Position)->Name("ivtc/position");

} // namespace
