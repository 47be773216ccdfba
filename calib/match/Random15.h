#pragma once

#include <cstdint>

// Seedable generator of 15-bit values (0..32767), the same on every C library.
class Random15
{
public:
    static constexpr int kMax = 32767;

    explicit Random15(uint32_t seed = 1) : state_(seed) {}
    void seed(uint32_t seed) { state_ = seed; }
    int next()
    {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<int>((state_ >> 16) & 0x7fffu);
    }

private:
    uint32_t state_;
};
