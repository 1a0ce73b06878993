// The clip writer on any picture size, rate and content: every clip it
// calls complete must hold each frame, decoding clean with libjpeg at the
// size given (damaged frames were once found this way at high rates), and
// a clip it refuses or fails must leave nothing under its name. Input: two
// bytes of width, two of height (both taken modulo a small bound), four of
// rate (a fraction), one of frame count, then the pixels, cycled.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "avi.h"
#include "avi_frames.h"
#include "temp_dir.h"

namespace {
const std::string &clip_path() {
    static const TempDir dir("fuzz-clip");
    static const std::string path = dir.file("c.avi");
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 9) return 0;
    const int w = (data[0] | data[1] << 8) % 97, h = (data[2] | data[3] << 8) % 81;
    const unsigned num = data[4] | data[5] << 8, den = data[6];
    const double fps = den ? double(num) / double(den) * (data[7] & 1 ? 100.0 : 1.0) : double(num);
    const int frames = 1 + data[8] % 4;
    const uint8_t *pixels = data + 9;
    const size_t npixels = size - 9;

    const std::string &path = clip_path();
    unlink(path.c_str());
    AviWriter writer;
    if (!writer.open(path, fps, {w, h})) {
        if (access(path.c_str(), F_OK) == 0 || writer.failure().empty()) std::abort();
        return 0;
    }
    size_t at = 0;
    for (int f = 0; f < frames; ++f) {
        cv::Mat picture(h, w, CV_8UC3);
        for (size_t i = 0; i < picture.total() * 3; ++i)
            picture.data[i] = npixels ? pixels[(at++) % npixels] : uint8_t(f * 40);
        if (!writer.write(picture)) std::abort(); // a sound picture into a sound clip
    }
    if (!writer.close()) std::abort();
    const ClipCheck c = check_clip(path);
    if (!c.problem.empty() || c.frames != frames || c.width != w || c.height != h) std::abort();
    return 0;
}
