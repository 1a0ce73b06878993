// One burst from the first frame on, every twentieth frame shown while it
// records, one clip, then the end of the run. Keys: no digital gain mode,
// no window keys; s selects shutter as mode 1.
#include "recorder.h"

namespace {
const RecorderVariant kReelCap2{
    .usage =
        "Usage: %s profile_file model_name output_file_name WaitMaxCount AnalogGain DigitalGain Exposure\n",
    .again_line = "AnalogGain value = %d\n",
    .record_at_start = true,
    .count_every = 100,
    .show_every = 20,
    .one_clip = true,
    .keys = {.digital_gain = false, .window_keys = false, .shutter_mode = kReducedShutterMode},
};
} // namespace

int main(int argc, char **argv) { return run_recorder(argc, argv, kReelCap2); }
