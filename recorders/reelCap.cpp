// Preview; on space a burst of WaitMaxCount raw frames in memory, encoded
// into a clip with streaming stopped; any number of clips per run.
#include "recorder.h"

namespace {
const RecorderVariant kReelCap{
    .usage =
        "Usage: %s profile_file model_name output_file_name WaitMaxCount AnalogGain DigitalGain Exposure\n",
};
} // namespace

int main(int argc, char **argv) { return run_recorder(argc, argv, kReelCap); }
