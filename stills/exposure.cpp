#include "exposure.h"

#include <algorithm>

#include "keys.h"
#include "lifecycle.h"
#include "say.h"

namespace {

// First counted frame clears, the second is passed over, the rest are added.
Pass exposing_frame(int &frame_count, int &ExpTime) {
    ++frame_count;
    say("frame_count = %d\n", frame_count);
    if (frame_count == 1) return Pass::Clear;
    if (frame_count >= 3) {
        ++ExpTime;
        return Pass::Add;
    }
    return Pass::None;
}

} // namespace

Pass dwell_frame(DwellState &s) {
    switch (s.ExpStatus) {
    case dwell_status::Exposing:
        return exposing_frame(s.frame_count, s.ExpTime);
    case dwell_status::Paused:
        return Pass::ShowSum;
    default:
        return Pass::Preview;
    }
}

Pass dwell_bayer_frame(DwellBayerState &s) {
    if (s.ExpStatus != bayer_status::Exposing) return Pass::ShowSum;
    return exposing_frame(s.frame_count, s.ExpTime);
}

void dwell_finished(DwellState &s) {
    s.ExpTime = 0;
    s.frame_count = 0;
    s.ExpStatus = dwell_status::Preview;
}

int dwell_key(tova_handle_t handle, int k, DwellState &s) {
    if (k == -1) return 0;
    const int c = k & 0xFF;

    // Keys of every state; afterwards only a paused or previewing program
    // looks at the same key again.
    bool common = true;
    switch (c) {
    case 'q':
        cam.stop_process = 1;
        sayln("Quit");
        break;
    case ' ':
        s.ExpStatus = dwell_status::Exposing;
        sayln("Exposure");
        break;
    case 's':
        s.SettingMode = setting_mode::Shutter;
        sayln("Setting Mode is set to Shutter Speed Mode.");
        break;
    case 'g':
        s.SettingMode = setting_mode::AnalogGain;
        sayln("Setting Mode is set to Analog Gain Mode.");
        break;
    case 'd':
        s.SettingMode = setting_mode::DigitalGain;
        sayln("Setting Mode is set to Digital Gain Mode.");
        break;
    default:
        common = false;
        break;
    }
    if (common && s.ExpStatus == dwell_status::Exposing) return 0;

    if (s.ExpStatus == dwell_status::Exposing) {
        if (c == 'p') {
            s.ExpStatus = dwell_status::Paused;
            sayln("Pause");
        }
        return 0;
    }
    if (s.ExpStatus == dwell_status::Paused) {
        if (c == 'u') {
            ++s.ExpTimePlan;
            ++s.WaitCount;
            say("Extend to %d\n", s.ExpTimePlan);
        } else if (c == 'd') {
            --s.ExpTimePlan;
            --s.WaitCount;
            say("Shorten to %d\n", s.ExpTimePlan);
        }
        return 0;
    }

    int step = 0;
    if (step_of_key(c, &step)) {
        switch (s.SettingMode) {
        case setting_mode::AnalogGain:
            cam.aGain = step_analog_gain(handle, step);
            break;
        case setting_mode::DigitalGain:
            cam.dGain = step_digital_gain(handle, step);
            break;
        case setting_mode::Shutter:
            s.ExpTimePlan = std::max(1, s.ExpTimePlan + step);
            s.WaitCount = s.ExpTimePlan + 2;
            say("Shutter Speed Set to %d\n", s.ExpTimePlan);
            break;
        default:
            break;
        }
    } else if (is_window_key(k)) {
        move_window(handle, k);
    }
    return 0;
}

void dwell_bayer_key(int k, DwellBayerState &s) {
    switch (k) {
    case 'q':
        s.WaitCount = s.frame_count;
        sayln("Quit");
        break;
    case 'p':
        s.ExpStatus = bayer_status::Paused;
        sayln("Pause");
        break;
    case 's':
        s.ExpStatus = bayer_status::Exposing;
        sayln("Start");
        break;
    case 'u':
        ++s.ExpTimePlan;
        ++s.WaitCount;
        say("Extend to %d\n", s.ExpTimePlan);
        break;
    case 'd':
        --s.ExpTimePlan;
        --s.WaitCount;
        say("Shorten to %d\n", s.ExpTimePlan);
        break;
    default:
        break;
    }
}
