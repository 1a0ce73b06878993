// The rules of common/sat16.h written plainly, in wider integers with a
// compare where one says it best: the scalar reference that the tests of
// every pass (stills and stacking) hold the optimised passes to, bit for bit.
// Not for the passes themselves: these forms do not vectorise well.
#pragma once

#include <algorithm>
#include <cstdint>

namespace sat16_reference {

// v - floor where v is above floor, else 0.
inline uint32_t sub(uint32_t v, uint32_t floor) { return v > floor ? v - floor : 0; }

// a + b, held at 65535.
inline uint16_t add(uint32_t a, uint32_t b) { return uint16_t(std::min<uint32_t>(a + b, 65535)); }

// A quarter of v, held at 255.
inline uint8_t view8(uint32_t v) { return uint8_t(std::min<uint32_t>(v >> 2, 255)); }

// The RAW16 preview of a sample: above the black level of 64, a quarter of
// what is left, held at 255.
inline uint8_t raw16_preview(uint32_t v) { return view8(sub(v, 64)); }

} // namespace sat16_reference
