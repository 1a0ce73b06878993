// liblumenic_ctl: byte access to the simulated sensor's registers.
#include "internal.h"

extern "C" int __CCIRegRead(tova_handle_t handle, int reg, uint32_t *byte) {
    return tova_session_reg_read(handle, reg, byte);
}

extern "C" int __CCIRegWrite(tova_handle_t handle, int reg, int byte) {
    return tova_session_reg_write(handle, reg, byte);
}
