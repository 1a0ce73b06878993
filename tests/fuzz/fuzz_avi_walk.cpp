// Clip files as anyone may hand them to the clip checker: the walk over
// nested lists and the frame decoder must end on every input, with a
// problem named for anything that is not a clean clip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "avi_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int fd = memfd_create("fuzz-clip", 0);
    if (fd < 0) std::abort();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) std::abort();
    const ClipCheck c = check_clip("/proc/self/fd/" + std::to_string(fd));
    if (c.frames < 0) std::abort();
    if (c.problem.empty() && c.frames > 0 && (c.width <= 0 || c.height <= 0)) std::abort();
    return 0;
}
