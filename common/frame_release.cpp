/*
 * Frees data first, because its pointer is read from the record.
 */
#include "frame_release.h"

#include <cstdlib>

void FrameRelease::operator()(FrameRecord *frame) const noexcept {
    if (!frame) return;
    std::free(frame->data);
    std::free(frame);
}
