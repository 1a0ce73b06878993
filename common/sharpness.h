// Sharpness of a raw mosaic frame, for keeping the sharpest frames of a
// burst ("lucky imaging"). The measure is the mean squared difference
// between neighbouring 2 x 2 super-pixels (red + two greens + blue, so that
// the colour pattern does not read as detail), horizontally and
// vertically: blur by the atmosphere lowers it steeply, a sub-pixel shift
// of the whole frame does not change it, and sky noise adds the same
// amount to every frame of a burst, so it cannot reorder them. Only one
// group of four mosaic rows in two (in four from 1024 rows on; every row of
// a region under 256 rows, such as a zoom box on a star) is read: the
// ranking is as good (the tests compare it against the blur each frame
// really had) at a fraction of the memory traffic of a copy of the frame.
#pragma once

#include <cstdint>
#include <vector>

struct MosaicRegion {
    int x = 0, y = 0, width = 0, height = 0; // picture pixels; width 0: the whole frame
};

// Score of an 8-bit mosaic (rows of stride bytes) over region (clipped to
// the frame and to even coordinates). 0 for a region smaller than 4 x 4.
double mosaic_sharpness(const uint8_t *data, int width, int height, int stride, MosaicRegion region = {});

// How many frames of n the best percent keeps: percent of n rounded up,
// at least 1 (for n > 0) and at most n.
int kept_frame_count(int n, int percent);

// The indices of the best percent of scores, in time order. Equal scores
// rank the earlier frame first, so a burst of identical frames keeps its
// first frames.
std::vector<int> best_frames(const std::vector<double> &scores, int percent);
