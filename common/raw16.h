// RAW16 frame files: unsigned 16-bit little-endian samples, row after row,
// width x height x 2 bytes, no header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sat16.h"

enum class WriteResult { Ok, OpenFailed, WriteFailed };

// Writes len bytes to path through a temporary file in the same folder that
// is renamed into place once complete: a short write or a failed close is
// WriteFailed, and then, as after OpenFailed, no new file is left and an
// earlier file of that name is intact. errno tells why; the caller decides
// what to say.
WriteResult write_raw16(const std::string &path, const void *data, size_t len);

// Reads up to len bytes into data; returns the file's size in bytes through
// file_size (-1 when it cannot be opened). Returns the bytes read.
long read_raw16(const std::string &path, void *data, size_t len, long *file_size);

// Width x height x 2, or 0 when either is not positive or the product
// does not fit a size_t.
size_t raw16_bytes(long width, long height);

// RAW16 preview: sample v > 64 gives min((v - 64) >> 2, 255), else 0.
inline uint8_t raw16_preview_value(uint16_t v) { return sat16::view8(sat16::sub(v, 64)); }

// Converts len bytes of RAW16 samples (len / 2 pixels) into 8-bit pixels, on
// this thread; out does not overlap raw.
void raw16_preview(const uint8_t *raw, size_t len, uint8_t *out);

// The same on the pixels [begin, end) alone, for a caller that deals out the
// blocks of a frame to threads (the still passes' preview_pass).
void raw16_preview_range(const uint8_t *raw, uint8_t *out, size_t begin, size_t end);
