/*
 * Holds one row of register addresses and gain limits per sensor model, so the same code can drive
 * any of them. check_name turns a model name into a pointer to its row; run_capture stores that
 * pointer in isregp, and code that works the sensor passes the row's register pairs to CCIRegReadW
 * and CCIRegWriteW. The rows are constant and live as long as the program. A new row has to list
 * its fields in the order SensorRegMap declares them, with a name of at most 11 characters plus
 * the terminator.
 */
#include "isreg.h"

#include <cstring>

namespace {
// Fills the digital gain slots a model has no registers for; a zero-filled pair would look like
// register address 0 instead.
constexpr RegPair kNone{-1, -1};
}

// Addresses from the sensors' data sheets. Two-byte quantities are written
// high byte first (see cci.cpp).
const SensorRegMap isreg[] = {
    {
        .name = "IMX219",
        .width = 3296,
        .height = 2480,
        .analog_gain = {-1, 0x0157}, // single gain register
        .analog_gain_min = 0,
        .analog_gain_max = 232,
        .coarse_integration_time = {0x015A, 0x015B},
        .frame_length_lines = {0x0160, 0x0161},
        .digital_gain_min = 256,
        .digital_gain_max = 4096,
        .digital_gain = {{0x0158, 0x0159}, kNone, kNone, kNone},
        .x_start = {0x0164, 0x0165},
        .x_end = {0x0166, 0x0167},
        .y_start = {0x0168, 0x0169},
        .y_end = {0x016A, 0x016B},
    },
    {
        .name = "IMX408",
        .width = 1944,
        .height = 1104,
        .analog_gain = {0x0204, 0x0205},
        .analog_gain_min = 0,
        .analog_gain_max = 480,
        .coarse_integration_time = {0x0202, 0x0203},
        .frame_length_lines = {0x0340, 0x0341},
        .digital_gain_min = 256,
        .digital_gain_max = 511,
        .digital_gain = {{0x020E, 0x020F}, {0x0210, 0x0211}, {0x0212, 0x0213}, {0x0214, 0x0215}},
        .x_start = {0x0344, 0x0345},
        .x_end = {0x0348, 0x0349},
        .y_start = {0x0346, 0x0347},
        .y_end = {0x034A, 0x034B},
    },
    {
        .name = "IU233",
        .width = 1296,
        .height = 816,
        .analog_gain = {-1, 0x0205},
        .analog_gain_min = 0,
        .analog_gain_max = 224,
        .coarse_integration_time = {0x0202, 0x0203},
        .frame_length_lines = {0x0340, 0x0341},
        .digital_gain_min = 256,
        .digital_gain_max = 4096,
        // four gain registers, high bytes only
        .digital_gain = {{0x020E, -1}, {0x0210, -1}, {0x0212, -1}, {0x0214, -1}},
        .x_start = {0x0344, 0x0345},
        .x_end = {0x0348, 0x0349},
        .y_start = {0x0346, 0x0347},
        .y_end = {0x034A, 0x034B},
    },
    {
        .name = "IMX378",
        .width = 4056,
        .height = 3040,
        .analog_gain = {0x0204, 0x0205},
        .analog_gain_min = 0,
        .analog_gain_max = 978,
        .coarse_integration_time = {0x0202, 0x0203},
        .frame_length_lines = {0x0340, 0x0341},
        .digital_gain_min = 256,
        .digital_gain_max = 4057,
        .digital_gain = {{0x020E, 0x020F}, kNone, kNone, kNone},
        .x_start = {0x0344, 0x0345},
        .x_end = {0x0348, 0x0349},
        .y_start = {0x0346, 0x0347},
        .y_end = {0x034A, 0x034B},
    },
    {
        .name = "IMX397",
        .width = 648,
        .height = 488,
        .analog_gain = {0x0204, 0x0205},
        .analog_gain_min = 0,
        .analog_gain_max = 224,
        .coarse_integration_time = {0x0202, 0x0203},
        .frame_length_lines = {0x0340, 0x0341},
        .digital_gain_min = 256,
        .digital_gain_max = 4057,
        .digital_gain = {{0x020E, 0x020F}, kNone, kNone, kNone},
        .x_start = {0x0344, 0x0345},
        .x_end = {0x0348, 0x0349},
        .y_start = {0x0346, 0x0347},
        .y_end = {0x034A, 0x034B},
    },
};

// The compiler counts the rows, five here, so a row added above is searched without another edit.
// It has to follow the table, because the header declares isreg without a length and sizeof can't
// work on that.
const int ArrySize = sizeof(isreg) / sizeof(isreg[0]);

const SensorRegMap *isregp = nullptr;

// name must not be null, since strcmp reads it at once. Should two rows share a name, the earlier
// one wins.
const SensorRegMap *check_name(const char *name) {
    for (int i = 0; i < ArrySize; ++i)
        if (std::strcmp(name, isreg[i].name) == 0) return &isreg[i];
    return nullptr;
}
