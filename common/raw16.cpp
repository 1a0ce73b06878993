/*
 * Writes and reads headerless 16-bit frames and turns them into 8-bit previews. Writing goes
 * through OutputFile and hands its error back in errno; raw16_preview() runs raw16_preview_range()
 * over the whole buffer, two bytes a pixel.
 */
#include "raw16.h"

#include "outfile.h"

#include <cerrno>
#include <cstdio>
#include <limits>

WriteResult write_raw16(const std::string &path, const void *data, size_t len) {
    OutputFile out(path);
    if (!out.create()) {
        errno = out.error();
        return WriteResult::OpenFailed;
    }
    if (!out.write(data, len) || !out.commit()) {
        // Kept aside because the system calls in discard() can change errno.
        int err = out.error();
        out.discard();
        errno = err;
        return WriteResult::WriteFailed;
    }
    return WriteResult::Ok;
}

long read_raw16(const std::string &path, void *data, size_t len, long *file_size) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // Tells a file that cannot be opened from an empty one, as both return 0.
        if (file_size) *file_size = -1;
        return 0;
    }
    if (file_size) {
        std::fseek(f, 0, SEEK_END);
        *file_size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
    }
    size_t n = std::fread(data, 1, len, f);
    std::fclose(f);
    return long(n);
}

size_t raw16_bytes(long width, long height) {
    if (width <= 0 || height <= 0) return 0;
    const size_t max = std::numeric_limits<size_t>::max();
    // Dividing instead of multiplying keeps the check itself from overflowing.
    if (size_t(width) > max / size_t(height) / 2) return 0;
    return size_t(width) * size_t(height) * 2;
}

// One loop in 16-bit saturating steps that the compiler vectorises (compiled
// with -fopenmp-simd, so the pragma holds without the OpenMP runtime; the
// byte pointers would otherwise alias everything).
void raw16_preview_range(const uint8_t *__restrict raw, uint8_t *__restrict out, size_t begin, size_t end) {
#pragma omp simd
    for (size_t p = begin; p < end; ++p)
        out[p] = raw16_preview_value(sat16::load_le(raw + 2 * p));
}

void raw16_preview(const uint8_t *raw, size_t len, uint8_t *out) {
    // An odd last byte is ignored.
    raw16_preview_range(raw, out, 0, len / 2);
}
