// Calls between the three simulated-camera libraries. Not part of the
// programs' contract: only libtova, libtovaprof and liblumenic_ctl use them.
#pragma once

#include <cstdint>

#include "settings.h"
#include "tova.h"

extern "C" {
// libtovaprof: the settings behind a profile that tova_read_profile returned,
// or null for a profile that failed to read or that it did not make.
const tova::Settings *tova_profile_settings(const SensorProfile *profile);

// libtova: byte access to a session's register file (logged, honours
// fail.registers); 0 for an unknown handle or a failing register.
int tova_session_reg_read(tova_handle_t handle, int reg, uint32_t *byte);
int tova_session_reg_write(tova_handle_t handle, int reg, int byte);
}
