// The fuzzers' input as a stream of choices, and numbers from raw bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zeb_fuzz {

// Past the end every read gives 0.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool done() const { return at >= size; }
    uint8_t u8() { return at < size ? data[at++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | u8();
        return v;
    }
    uint64_t u64() { return static_cast<uint64_t>(u32()) << 32 | u32(); }
    // One of n, by one byte.
    uint32_t pick(uint32_t n) { return n ? u8() % n : 0; }
};

inline float float_of_bits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline uint32_t bits_of(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

inline double double_of_bits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

} // namespace zeb_fuzz
