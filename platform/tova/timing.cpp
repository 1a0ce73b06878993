/*
 * Turns sensor timing into a frame period, and one callback's clock readings into drops and the
 * next due time.
 */
#include "timing.h"

#include <algorithm>

namespace tova {

double frame_period(int fps, int frame_length, int exposure) {
    const int lines = std::max(frame_length, exposure + 5);
    return line_seconds(fps) * double(lines);
}

AfterFrame after_frame(Clock::time_point due, Clock::time_point began, Clock::time_point ended,
                       Clock::duration period, bool camera_lost) {
    AfterFrame r{0, began};
    // The division by period below needs it above zero.
    if (period.count() <= 0) return r;
    const Clock::time_point base = began - due > period ? began : due;
    const Clock::duration busy = ended > began ? ended - began : Clock::duration::zero();
    r.dropped = uint64_t(busy / period);
    // Period 10 ms, due 0, began 2, ended 27: busy 25 drops 2, next is 30.
    r.next = base + period * int64_t(r.dropped + 1 + (camera_lost ? 1 : 0));
    return r;
}

} // namespace tova
