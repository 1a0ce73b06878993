// 16-bit register access through a pair of byte registers.
#pragma once

#include "tova.h"

// Reads hi (bits 15..8) and lo (bits 7..0); an absent register (-1) is
// skipped and contributes 0. A failed byte read prints a message and reads 0.
int CCIRegReadW(tova_handle_t handle, int hi, int lo);
// Writes bits 15..8 to hi and bits 7..0 to lo (high byte first), skipping
// absent registers; returns value unchanged whatever the outcome.
int CCIRegWriteW(tova_handle_t handle, int hi, int lo, int value);
