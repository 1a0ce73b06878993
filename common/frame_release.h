// Releasing a frame the camera library delivered: its data, then the
// record. The one place that knows how; the recorders' OwnedFrame, the
// still programs and the life cycle's gates all call it.
#pragma once

#include "tova.h"

// Null does nothing.
void free_frame(FrameRecord *frame);
