// The stream settings a test gives the simulated camera: the words the
// programs set (common/lifecycle.cpp) around the test's own callbacks.
#pragma once

#include "tova.h"

// word1 is 4 in the viewers and 1 elsewhere.
inline StreamConfig program_stream(tova_frame_func on_frame, tova_drop_func on_camera_drop,
                                   tova_drop_func on_preprocess_drop, int32_t word1 = 1,
                                   int32_t frame_format = TOVA_FORMAT_MOSAIC8) {
    return StreamConfig{.word0 = 2,
                        .word1 = word1,
                        .on_camera_drop = on_camera_drop,
                        .on_preprocess_drop = on_preprocess_drop,
                        .on_frame = on_frame,
                        .word5 = 1000000,
                        .word6 = 0,
                        .frame_format = frame_format,
                        .word8 = 0,
                        .word9 = 2.2f};
}
