#include "models.h"

#include <array>

namespace tova {
namespace {

constexpr Reg16 kAbsent{};

// The CCI register maps. The IMX219 keeps its control block at 0x0157..0x016B
// with an 8-bit analogue gain code; the others use the standard block
// (0x0202 integration, 0x0204 gain, 0x020E.. digital gains, 0x0340 frame
// length, 0x0344.. the crop window).
constexpr std::array kModels{
    SensorModel{
        .name = "IMX219",
        .gain_code_base = 256, // codes 0..232
        .analogue_gain = {-1, 0x0157},
        .coarse_integration_time = {0x015A, 0x015B},
        .frame_length_lines = {0x0160, 0x0161},
        .digital_gain = {Reg16{0x0158, 0x0159}, kAbsent, kAbsent, kAbsent},
        .x_addr_start = {0x0164, 0x0165},
        .x_addr_end = {0x0166, 0x0167},
        .y_addr_start = {0x0168, 0x0169},
        .y_addr_end = {0x016A, 0x016B},
    },
    SensorModel{
        .name = "IMX408",
        .gain_code_base = 1024, // codes 0..480
        .analogue_gain = {0x0204, 0x0205},
        .coarse_integration_time = {0x0202, 0x0203},
        .frame_length_lines = {0x0340, 0x0341},
        // one gain per colour channel (Gr, R, B, Gb)
        .digital_gain = {Reg16{0x020E, 0x020F}, Reg16{0x0210, 0x0211}, Reg16{0x0212, 0x0213},
                         Reg16{0x0214, 0x0215}},
        .x_addr_start = {0x0344, 0x0345},
        .x_addr_end = {0x0348, 0x0349},
        .y_addr_start = {0x0346, 0x0347},
        .y_addr_end = {0x034A, 0x034B},
    },
    SensorModel{
        .name = "IU233",
        .gain_code_base = 256, // 8-bit code in the low byte
        .analogue_gain = {-1, 0x0205},
        .coarse_integration_time = {0x0202, 0x0203},
        .frame_length_lines = {0x0340, 0x0341},
        // four channel gains, integer part only (the high bytes)
        .digital_gain = {Reg16{0x020E, -1}, Reg16{0x0210, -1}, Reg16{0x0212, -1}, Reg16{0x0214, -1}},
        .x_addr_start = {0x0344, 0x0345},
        .x_addr_end = {0x0348, 0x0349},
        .y_addr_start = {0x0346, 0x0347},
        .y_addr_end = {0x034A, 0x034B},
    },
    SensorModel{
        .name = "IMX378",
        .gain_code_base = 1024, // codes 0..978
        .analogue_gain = {0x0204, 0x0205},
        .coarse_integration_time = {0x0202, 0x0203},
        .frame_length_lines = {0x0340, 0x0341},
        .digital_gain = {Reg16{0x020E, 0x020F}, kAbsent, kAbsent, kAbsent}, // one global gain
        .x_addr_start = {0x0344, 0x0345},
        .x_addr_end = {0x0348, 0x0349},
        .y_addr_start = {0x0346, 0x0347},
        .y_addr_end = {0x034A, 0x034B},
    },
    SensorModel{
        .name = "IMX397",
        .gain_code_base = 256, // codes 0..224
        .analogue_gain = {0x0204, 0x0205},
        .coarse_integration_time = {0x0202, 0x0203},
        .frame_length_lines = {0x0340, 0x0341},
        .digital_gain = {Reg16{0x020E, 0x020F}, kAbsent, kAbsent, kAbsent},
        .x_addr_start = {0x0344, 0x0345},
        .x_addr_end = {0x0348, 0x0349},
        .y_addr_start = {0x0346, 0x0347},
        .y_addr_end = {0x034A, 0x034B},
    },
};

} // namespace

std::span<const SensorModel> sensor_models() { return kModels; }

const SensorModel *find_model(std::string_view name) {
    for (const SensorModel &m : kModels)
        if (name == m.name) return &m;
    return nullptr;
}

} // namespace tova
