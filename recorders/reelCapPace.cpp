// Every frame straight into the open clip at the fps given on the command
// line; "PAUSE" after WaitMaxCount frames, the next clip on space.
#include "recorder.h"

namespace {
const RecorderVariant kReelCapPace{
    .usage = "Usage: %s profile_file model_name output_file_name WaitMaxCount AnalogGain DigitalGain "
             "Exposure fps\n",
    .min_argc = 9,
    .paced = true,
    .overlay = "AGain:%d DGain:%d Expose:%d",
};
} // namespace

int main(int argc, char **argv) { return run_recorder(argc, argv, kReelCapPace); }
