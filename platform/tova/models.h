// What the simulated sensor knows of each model it can play: where its
// control registers sit and how its analogue gain code scales the signal.
// Written from the sensors' register maps, independently of the programs'
// own table, so that a test can compare the two.
#pragma once

#include <span>
#include <string_view>

namespace tova {

// A 16-bit quantity over two byte registers; -1 where the model has no
// register for that byte.
struct Reg16 {
    int hi = -1; // bits 15..8
    int lo = -1; // bits 7..0
};

struct SensorModel {
    const char *name;
    // analogue gain multiplies the signal by base / (base - code)
    int gain_code_base;
    Reg16 analogue_gain;
    Reg16 coarse_integration_time; // exposure, lines
    Reg16 frame_length_lines;
    Reg16 digital_gain[4]; // the sensor takes its digital gain from the first
    Reg16 x_addr_start, x_addr_end, y_addr_start, y_addr_end;
};

std::span<const SensorModel> sensor_models();
// Exact, case-sensitive; null when the name is not a model.
const SensorModel *find_model(std::string_view name);

} // namespace tova
