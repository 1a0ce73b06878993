#include "frame_release.h"

#include <cstdlib>

void FrameRelease::operator()(FrameRecord *frame) const noexcept { free_frame(frame); }

void free_frame(FrameRecord *frame) {
    if (!frame) return;
    std::free(frame->data);
    std::free(frame);
}
