// NeuQuant neural-net colour quantiser (Dekker, 1994): 256 colours learnt from a sample of the pixels.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quillory::engine {

class NeuQuant {
public:
    // `rgb` is packed RGB; every `sample_factor`-th pixel (in a prime stride) trains the net.
    // `allow_avx2` false keeps to the portable contest (tests compare the two: same net either way).
    NeuQuant(std::span<const std::uint8_t> rgb, int sample_factor, bool allow_avx2 = true);

    // Palette entry i as R, G, B.
    std::array<std::uint8_t, 3> colour(int i) const;
    // Nearest palette entry (sum of absolute differences).
    int index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;

    static constexpr int kSize = 256;
    // The contest over the learning arrays nb, ng, nr, bias, freq for one sample b, g, r.
    using ContestFn = int (*)(const int* nb, const int* ng, const int* nr, int* bias, int* freq, int b, int g, int r);

private:
    void learn(std::span<const std::uint8_t> rgb, int sample_factor);
    int contest(int b, int g, int r);
    void alter_single(int alpha, int i, int b, int g, int r);
    void alter_neighbours(int rad, int i, int b, int g, int r);
    void build_index();

    // While learning, the neurons' b, g, r (biased) in separate arrays so the contest vectorises.
    alignas(64) std::array<int, kSize> nb_{}, ng_{}, nr_{};
    alignas(64) std::array<int, kSize> bias_{}, freq_{};
    // After learning: per neuron b, g, r, then the palette index, sorted by g.
    std::array<std::array<int, 4>, kSize> net_{};
    std::array<int, 256> green_index_{};
    std::array<int, 32> radpower_{};
    ContestFn contest_;
};

}  // namespace quillory::engine
