#include "frame_release.h"

#include <cstdlib>

void free_frame(FrameRecord *frame) {
    if (!frame) return;
    std::free(frame->data);
    std::free(frame);
}
