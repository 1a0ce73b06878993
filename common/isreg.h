// Sensor register table: one entry per supported model, addresses as data.
#pragma once

#include <cstdint>

struct RegPair {
    int32_t hi; // register of bits 15..8, or -1 when the model lacks it
    int32_t lo; // register of bits 7..0, or -1 when the model lacks it
};

struct SensorRegMap {
    char name[12];
    int32_t width;  // recorded for the model; nothing reads it
    int32_t height; // recorded for the model; nothing reads it
    RegPair analog_gain;
    int32_t analog_gain_min;
    int32_t analog_gain_max;
    RegPair coarse_integration_time;
    RegPair frame_length_lines;
    int32_t digital_gain_min;
    int32_t digital_gain_max;
    RegPair digital_gain[4];
    RegPair x_start;
    RegPair x_end;
    RegPair y_start;
    RegPair y_end;
};

extern const int ArrySize;
extern const SensorRegMap isreg[];

// The map every register access goes through; set once by main.
extern const SensorRegMap *isregp;

// Exact, case-sensitive lookup in table order; null when no entry matches.
const SensorRegMap *check_name(const char *name);
