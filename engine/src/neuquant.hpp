// NeuQuant neural-net colour quantiser (Dekker, 1994): 256 colours learnt from a sample of the pixels.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quillory::engine {

class NeuQuant {
public:
    // `rgb` is packed RGB; every `sample_factor`-th pixel (in a prime stride) trains the net.
    NeuQuant(std::span<const std::uint8_t> rgb, int sample_factor);

    // Palette entry i as R, G, B.
    std::array<std::uint8_t, 3> colour(int i) const;
    // Nearest palette entry (sum of absolute differences).
    int index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;

    static constexpr int kSize = 256;

private:
    void learn(std::span<const std::uint8_t> rgb, int sample_factor);
    int contest(int b, int g, int r);
    void alter_single(int alpha, int i, int b, int g, int r);
    void alter_neighbours(int rad, int i, int b, int g, int r);
    void build_index();

    // Per neuron: b, g, r (biased while learning), then the palette index.
    std::array<std::array<int, 4>, kSize> net_{};
    std::array<int, kSize> bias_{};
    std::array<int, kSize> freq_{};
    std::array<int, 256> green_index_{};
    std::array<int, 32> radpower_{};
};

}  // namespace quillory::engine
