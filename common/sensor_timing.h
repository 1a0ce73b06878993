// The sensor's frame length and exposure in lines, read quietly through
// the selected register map (a failed read gives false and no line), for
// the capture aids' status panel in every family.
#pragma once

#include "aids.h"
#include "isreg.h"
#include "tova.h"

inline bool read_sensor_timing(tova_handle_t handle, int *frame_length, int *exposure) {
    if (!handle || !isregp) return false;
    const RegPair &fl = isregp->frame_length_lines, &ex = isregp->coarse_integration_time;
    return aids::read_register_timing(__CCIRegRead, handle, {fl.hi, fl.lo}, {ex.hi, ex.lo}, frame_length,
                                      exposure);
}
