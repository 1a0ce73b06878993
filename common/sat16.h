// 16-bit saturating arithmetic for the per-pixel passes (stills/exposure_passes,
// stacking/passes, the RAW16 preview). Every helper stays in 16-bit lanes and
// has no branch, so that a plain loop over them (`#pragma omp simd`, the planes
// declared not to overlap) becomes one or two vector instructions a step on
// the x86 baseline (SSE2) as on NEON. Each form below is the one GCC turns into
// the instruction named beside it; a form that reads more naturally (a compare
// and a select) gives a compare, a mask and a blend instead. sat16_reference.h
// holds the same rules written plainly in wider integers, for the tests.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace sat16 {

// a - b where a is above b, else 0 (psubusw / uqsub).
inline uint16_t sub(uint16_t a, uint16_t b) { return uint16_t((a > b ? a : b) - b); }

// min(a + b, 65535): the complement of what is left below 65535 once b is taken
// from that room (pxor, psubusw, pxor).
inline uint16_t add(uint16_t a, uint16_t b) { return uint16_t(~sub(uint16_t(~a), b)); }

// max(a, b) = (a - b, saturated) + b (SSE2 has no unsigned 16-bit maximum).
inline uint16_t max(uint16_t a, uint16_t b) { return uint16_t(sub(a, b) + b); }

// The 8-bit view of a 16-bit value: min(v >> 2, 255). v >> 2 is below 32768,
// so the minimum can be the signed one, which SSE2 has (pminsw).
inline uint8_t view8(uint16_t v) {
    const int16_t q = int16_t(v >> 2);
    return uint8_t(q < 255 ? q : int16_t(255));
}

// Little-endian 16-bit samples in a byte buffer (RAW16): one load or store on
// little-endian hosts (memcpy, so any alignment is fine), bytes elsewhere.
inline uint16_t load_le(const uint8_t *p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        return uint16_t(p[0] | p[1] << 8);
    }
}

inline void store_le(uint8_t *p, uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 2);
    } else {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
    }
}

} // namespace sat16
