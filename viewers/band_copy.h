// The copy of each mosaic frame into BayerImg: four row bands, each copied
// by its own POSIX thread, the threads started from an OpenMP region so
// that the board's four cores share the copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

struct BandCopyParams {
    int row_bytes;      // bytes per row (BayerImg's row stride)
    int rows;           // rows in this band
    const uint8_t *src; // first row of the band in the frame
    uint8_t *dst;       // first row of the band in BayerImg
};

struct Band {
    int first_row; // h * k / 4
    int rows;      // h / 4
};

// Bands 0..3 of a picture of the given height. With a height that is not a
// multiple of 4 the bands leave a few rows uncopied (1083: rows 540, 811 and
// 1082), which keep the previous frame's content.
std::array<Band, 4> band_layout(int height);

// Body of one copy thread: rows of row_bytes bytes, one memcpy per row.
void *paracopy_thread_func(void *params);

// Threads of the OpenMP region that starts the four copy threads. One is
// enough to start them, and a larger team costs: with the runtime's default
// (active) waiting its idle threads spin after every frame's region, which
// made a 640 x 480 viewer use more than four times its CPU time.
constexpr int kBandCopyTeam = 1;

// Per-frame copy state, reused from frame to frame (the frame callback is
// never re-entered).
class BandCopier {
  public:
    // team: threads of the OpenMP region (at most one per band is used).
    explicit BandCopier(int team = kBandCopyTeam) : team_(team) {}

    // src and dst both hold height rows of row_bytes bytes. Returns when
    // all four threads are joined, in band order.
    void run(const uint8_t *src, uint8_t *dst, int row_bytes, int height);

    const std::array<BandCopyParams, 4> &params() const { return copy_params; }

  private:
    std::array<BandCopyParams, 4> copy_params{};
    std::array<pthread_t, 4> thread_handle{};
    std::array<bool, 4> started{};
    int team_ = kBandCopyTeam;
};
