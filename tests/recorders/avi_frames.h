// Strict reading of a clip: every frame's JPEG data decoded with libjpeg,
// which reports damaged data (a truncated entropy-coded segment, a wrong
// marker) as warnings that other decoders pass over silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes one JPEG picture; false with the decoder's message in *problem
// on any warning or error. *width and *height get its size.
bool jpeg_decodes_clean(const uint8_t *data, size_t size, std::string *problem, int *width = nullptr,
                        int *height = nullptr);

struct ClipCheck {
    int frames = 0; // video chunks found ("##dc" / "##db")
    int width = 0, height = 0;
    std::string problem; // empty when every frame decoded clean and all have one size
};

// Walks the AVI's chunks (nested lists and OpenDML extensions included) and
// decodes every video frame.
ClipCheck check_clip(const std::string &path);
