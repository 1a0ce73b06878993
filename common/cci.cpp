/*
 * Builds 16-bit register values from two separate byte accesses. Each byte reports its own
 * failure, and a failed half does not stop the other one.
 */
#include "cci.h"

#include "say.h"

namespace {
int read_byte(tova_handle_t handle, int reg) {
    uint32_t buffer = 0; // a failed read leaves it at 0
    if (__CCIRegRead(handle, reg, &buffer) == 0) {
        sayln("Reading register error.");
        buffer = 0;
    }
    return int(buffer & 0xFF);
}

void write_byte(tova_handle_t handle, int reg, int byte) {
    if (__CCIRegWrite(handle, reg, byte) == 0) sayln("Writing register error.");
}
} // namespace

int CCIRegReadW(tova_handle_t handle, int hi, int lo) {
    int result = 0;
    if (hi != -1) result = read_byte(handle, hi) << 8;
    // With 0x12 read from hi and 0x34 from lo, 0x1200 | 0x34 gives 0x1234.
    if (lo != -1) result |= read_byte(handle, lo);
    return result;
}

int CCIRegWriteW(tova_handle_t handle, int hi, int lo, int value) {
    if (hi != -1) write_byte(handle, hi, (value >> 8) & 0xFF);
    if (lo != -1) write_byte(handle, lo, value & 0xFF);
    return value;
}
