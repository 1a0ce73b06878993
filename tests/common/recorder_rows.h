// The recorder programs' rows as the recorder tests run them: what
// reelCap, reelCapZoom, reelCap2 and reelCapPace do (recorders/*.cpp), with
// a short usage line.
#pragma once

#include "recorder.h"

namespace recorder_rows {
inline const char *const kUsage = "Usage: %s ...\n";
inline const RecorderVariant kReelCap{.usage = kUsage};
inline const RecorderVariant kReelCapZoom{.usage = kUsage, .min_argc = 9, .rate_factor = true};
inline const RecorderVariant kReelCap2{
    .usage = kUsage,
    .record_at_start = true,
    .count_every = 100,
    .show_every = 20,
    .one_clip = true,
    .keys = {.digital_gain = false, .window_keys = false, .shutter_mode = 1}};
inline const RecorderVariant kReelCapPace{.usage = kUsage, .min_argc = 9, .paced = true};
} // namespace recorder_rows
