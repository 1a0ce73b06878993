// The colour-filter layout of the delivered mosaic frames, as file headers
// name it. Every program demosaics with the Bayer BG-to-BGR conversion
// (OpenCV code 46), which reads the top-left 2 x 2 block of the picture as
// red, green / green, blue: "RGGB" in the naming of FITS BAYERPAT and SER.
#pragma once

// The 2 x 2 pattern starting at column x_offset, row y_offset of an RGGB
// mosaic (only the parities count): "RGGB", "GRBG", "GBRG" or "BGGR".
inline const char *mosaic_pattern(int x_offset = 0, int y_offset = 0) {
    static const char *const patterns[2][2] = {{"RGGB", "GRBG"}, {"GBRG", "BGGR"}};
    return patterns[y_offset & 1][x_offset & 1];
}

// SER colour ids of the four patterns (SER v3: RGGB 8, GRBG 9, GBRG 10, BGGR 11).
inline int ser_colour_id(const char *pattern) {
    const char *const names[4] = {"RGGB", "GRBG", "GBRG", "BGGR"};
    for (int i = 0; i < 4; ++i) {
        const char *a = names[i], *b = pattern;
        while (*a && *a == *b)
            ++a, ++b;
        if (!*a && !*b) return 8 + i;
    }
    return 0; // mono
}
