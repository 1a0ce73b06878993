// jpeg_check CLIP...: decodes every frame of each clip with libjpeg and
// prints "CLIP: N frames W x H"; ends with 1 at the first clip holding a
// frame that does not decode clean ("CLIP: frame K: message").
#include <cstdio>

#include "avi_frames.h"

int main(int argc, char **argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const ClipCheck c = check_clip(argv[i]);
        if (c.problem.empty()) {
            std::printf("%s: %d frames %d x %d\n", argv[i], c.frames, c.width, c.height);
        } else {
            std::printf("%s: %s\n", argv[i], c.problem.c_str());
            status = 1;
        }
    }
    return argc > 1 ? status : 2;
}
