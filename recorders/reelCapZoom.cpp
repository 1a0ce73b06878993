// reelCap with a factor x on the measured frame rate of each clip.
#include "recorder.h"

namespace {
const RecorderVariant kReelCapZoom{
    .usage =
        "Usage: %s profile_file model_name output_file_name WaitMaxCount AnalogGain DigitalGain Exposure x\n",
    .min_argc = 9,
    .again_line = "AnalogGain value = %d\n",
    .rate_factor = true,
};
} // namespace

int main(int argc, char **argv) { return run_recorder(argc, argv, kReelCapZoom); }
