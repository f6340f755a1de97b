// NeuQuant, after Anthony Dekker's description: a one-dimensional self-organising map of 256
// neurons trained on a prime-stride sample of the picture, then sorted by green for lookups.
#pragma GCC optimize("O3")

#include "neuquant.hpp"

#include <algorithm>
#include <climits>

namespace quillory::engine {
namespace {

constexpr int kPrime1 = 499, kPrime2 = 491, kPrime3 = 487, kPrime4 = 503;
constexpr int kMinPictureBytes = 3 * kPrime4;
constexpr int kMaxNetPos = NeuQuant::kSize - 1;
constexpr int kNetBiasShift = 4;
constexpr int kCycles = 100;
constexpr int kIntBiasShift = 16;
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int kBeta = kIntBias >> kBetaShift;
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kInitRad = NeuQuant::kSize >> 3;
constexpr int kRadiusBiasShift = 6;
constexpr int kRadiusBias = 1 << kRadiusBiasShift;
constexpr int kInitRadius = kInitRad * kRadiusBias;
constexpr int kRadiusDec = 30;
constexpr int kAlphaBiasShift = 10;
constexpr int kInitAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBShift = kAlphaBiasShift + kRadBiasShift;
constexpr int kAlphaRadBias = 1 << kAlphaRadBShift;

// One step of the contest over the learning arrays: finds the neuron nearest (b, g, r) for the
// frequency bookkeeping and returns the one nearest after the bias.
[[gnu::always_inline]] inline int contest_steps(const int* __restrict nb, const int* __restrict ng,
                                                const int* __restrict nr, int* __restrict bias,
                                                int* __restrict freq, int b, int g, int r) {
    // Distance and neuron number packed into one key, so a plain minimum finds the first of equals
    // (what a running minimum over the neurons finds) and the loop vectorises. bias >> 12 lies in
    // [-2^19, 2^19), so the offset biased distance fits in 21 bits.
    int best_key = INT_MAX, best_bias_key = INT_MAX;
    for (int i = 0; i < NeuQuant::kSize; ++i) {
        const int dist = std::abs(nb[i] - b) + std::abs(ng[i] - g) + std::abs(nr[i] - r);
        const int biasdist = dist - (bias[i] >> (kIntBiasShift - kNetBiasShift));
        best_key = std::min(best_key, dist << 8 | i);
        best_bias_key = std::min(best_bias_key, (biasdist + (1 << 20)) << 8 | i);
        const int betafreq = freq[i] >> kBetaShift;
        freq[i] -= betafreq;
        bias[i] += betafreq << kGammaShift;
    }
    const int bestpos = best_key & 0xFF;
    freq[bestpos] += kBeta;
    bias[bestpos] -= kBetaGamma;
    return best_bias_key & 0xFF;
}

// The same integer steps compiled twice; the contest is nearly all of the learning time. Chosen by a
// plain CPU check rather than an ifunc, whose resolver runs before a sanitizer runtime is ready.
__attribute__((target("avx2"))) int contest_avx2(const int* nb, const int* ng, const int* nr, int* bias,
                                                 int* freq, int b, int g, int r) {
    return contest_steps(nb, ng, nr, bias, freq, b, g, r);
}

int contest_portable(const int* nb, const int* ng, const int* nr, int* bias, int* freq, int b, int g, int r) {
    return contest_steps(nb, ng, nr, bias, freq, b, g, r);
}

NeuQuant::ContestFn best_contest() {
    static const NeuQuant::ContestFn chosen = __builtin_cpu_supports("avx2") ? contest_avx2 : contest_portable;
    return chosen;
}

}  // namespace

NeuQuant::NeuQuant(std::span<const std::uint8_t> rgb, int sample_factor, bool allow_avx2)
    : contest_(allow_avx2 ? best_contest() : contest_portable) {
    for (int i = 0; i < kSize; ++i) {
        const int v = (i << (kNetBiasShift + 8)) / kSize;
        nb_[i] = ng_[i] = nr_[i] = v;
        freq_[i] = kIntBias / kSize;
        bias_[i] = 0;
    }
    if (rgb.size() >= 3) learn(rgb, sample_factor);
    for (int i = 0; i < kSize; ++i) {
        auto unbias = [](int v) { return std::clamp(v >> kNetBiasShift, 0, 255); };
        net_[i] = {unbias(nb_[i]), unbias(ng_[i]), unbias(nr_[i]), i};
    }
    build_index();
}

std::array<std::uint8_t, 3> NeuQuant::colour(int i) const {
    for (const auto& n : net_)
        if (n[3] == i)
            return {static_cast<std::uint8_t>(n[2]), static_cast<std::uint8_t>(n[1]), static_cast<std::uint8_t>(n[0])};
    return {0, 0, 0};
}

int NeuQuant::contest(int b, int g, int r) {
    return contest_(nb_.data(), ng_.data(), nr_.data(), bias_.data(), freq_.data(), b, g, r);
}

void NeuQuant::alter_single(int alpha, int i, int b, int g, int r) {
    nb_[i] -= alpha * (nb_[i] - b) / kInitAlpha;
    ng_[i] -= alpha * (ng_[i] - g) / kInitAlpha;
    nr_[i] -= alpha * (nr_[i] - r) / kInitAlpha;
}

void NeuQuant::alter_neighbours(int rad, int i, int b, int g, int r) {
    const int lo = std::max(i - rad, -1);
    const int hi = std::min(i + rad, kSize);
    int j = i + 1, k = i - 1, q = 0;
    while (j < hi || k > lo) {
        const int a = radpower_[++q];
        if (j < hi) {
            nb_[j] -= a * (nb_[j] - b) / kAlphaRadBias;
            ng_[j] -= a * (ng_[j] - g) / kAlphaRadBias;
            nr_[j] -= a * (nr_[j] - r) / kAlphaRadBias;
            ++j;
        }
        if (k > lo) {
            nb_[k] -= a * (nb_[k] - b) / kAlphaRadBias;
            ng_[k] -= a * (ng_[k] - g) / kAlphaRadBias;
            nr_[k] -= a * (nr_[k] - r) / kAlphaRadBias;
            --k;
        }
    }
}

void NeuQuant::learn(std::span<const std::uint8_t> rgb, int sample_factor) {
    const std::uint64_t length = rgb.size() / 3 * 3;
    if (length < static_cast<std::uint64_t>(kMinPictureBytes)) sample_factor = 1;
    sample_factor = std::max(1, sample_factor);
    const int alphadec = 30 + (sample_factor - 1) / 3;
    const std::uint64_t samples = length / (3 * static_cast<std::uint64_t>(sample_factor));
    const std::uint64_t delta = std::max<std::uint64_t>(1, samples / kCycles);
    int alpha = kInitAlpha;
    int radius = kInitRadius;
    int rad = radius >> kRadiusBiasShift;
    if (rad <= 1) rad = 0;
    auto set_radpower = [&] {
        for (int i = 0; i < rad; ++i) radpower_[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
    };
    set_radpower();
    std::uint64_t step;
    if (length % kPrime1 != 0) step = 3 * kPrime1;
    else if (length % kPrime2 != 0) step = 3 * kPrime2;
    else if (length % kPrime3 != 0) step = 3 * kPrime3;
    else step = 3 * kPrime4;
    step %= length;

    std::uint64_t pos = 0;
    for (std::uint64_t i = 0; i < samples;) {
        // The net works on B, G, R.
        const int b = rgb[pos + 2] << kNetBiasShift;
        const int g = rgb[pos + 1] << kNetBiasShift;
        const int r = rgb[pos] << kNetBiasShift;
        const int j = contest(b, g, r);
        alter_single(alpha, j, b, g, r);
        if (rad != 0) alter_neighbours(rad, j, b, g, r);
        pos += step;
        if (pos >= length) pos -= length;
        ++i;
        if (i % delta == 0) {
            alpha -= alpha / alphadec;
            radius -= radius / kRadiusDec;
            rad = radius >> kRadiusBiasShift;
            if (rad <= 1) rad = 0;
            set_radpower();
        }
    }
}

void NeuQuant::build_index() {
    int previous = 0, start = 0;
    for (int i = 0; i < kSize; ++i) {
        int smallest = i, small_value = net_[i][1];
        for (int j = i + 1; j < kSize; ++j)
            if (net_[j][1] < small_value) {
                smallest = j;
                small_value = net_[j][1];
            }
        if (i != smallest) std::swap(net_[i], net_[smallest]);
        if (small_value != previous) {
            green_index_[previous] = (start + i) >> 1;
            for (int j = previous + 1; j < small_value; ++j) green_index_[j] = i;
            previous = small_value;
            start = i;
        }
    }
    green_index_[previous] = (start + kMaxNetPos) >> 1;
    for (int j = previous + 1; j < 256; ++j) green_index_[j] = kMaxNetPos;
}

int NeuQuant::index_of(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
    const int r = red, g = green, b = blue;
    int bestd = 1000, best = 0;
    // `green_gap` is how far the entry's green lies beyond g; entries are sorted by green, so once
    // it alone reaches the best distance the walk in that direction stops.
    auto consider = [&](const auto& p, int green_gap) {
        if (green_gap >= bestd) return false;
        int dist = std::abs(green_gap) + std::abs(p[0] - b);
        if (dist < bestd) {
            dist += std::abs(p[2] - r);
            if (dist < bestd) {
                bestd = dist;
                best = p[3];
            }
        }
        return true;
    };
    int i = green_index_[g], j = i - 1;
    while (i < kSize || j >= 0) {
        if (i < kSize) i = consider(net_[i], net_[i][1] - g) ? i + 1 : kSize;
        if (j >= 0) j = consider(net_[j], g - net_[j][1]) ? j - 1 : -1;
    }
    return best;
}

}  // namespace quillory::engine
