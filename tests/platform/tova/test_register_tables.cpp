// The programs' register table (common/isreg) against the simulated
// sensor's own knowledge of the models: a wrong address on either side
// shows here, and again in a live session through the programs' table.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "isreg.h"
#include "models.h"
#include "registers.h"

namespace {

struct Field {
    const char *name;
    RegPair program;
    tova::Reg16 sensor;
};

std::vector<Field> fields(const SensorRegMap &p, const tova::SensorModel &s) {
    std::vector<Field> f = {
        {"analog_gain", p.analog_gain, s.analogue_gain},
        {"coarse_integration_time", p.coarse_integration_time, s.coarse_integration_time},
        {"frame_length_lines", p.frame_length_lines, s.frame_length_lines},
        {"x_start", p.x_start, s.x_addr_start},
        {"x_end", p.x_end, s.x_addr_end},
        {"y_start", p.y_start, s.y_addr_start},
        {"y_end", p.y_end, s.y_addr_end},
    };
    for (int i = 0; i < 4; ++i)
        f.push_back({i == 0   ? "digital_gain[0]"
                     : i == 1 ? "digital_gain[1]"
                     : i == 2 ? "digital_gain[2]"
                              : "digital_gain[3]",
                     p.digital_gain[i], s.digital_gain[i]});
    return f;
}

TEST(RegisterTables, EveryModelOnBothSides) {
    std::vector<std::string> programs, sensor;
    for (int i = 0; i < ArrySize; ++i)
        programs.push_back(isreg[i].name);
    for (const tova::SensorModel &m : tova::sensor_models())
        sensor.push_back(m.name);
    EXPECT_EQ(programs, sensor);
}

TEST(RegisterTables, SameAddressForEveryRegisterOfEveryModel) {
    for (int i = 0; i < ArrySize; ++i) {
        const SensorRegMap &p = isreg[i];
        const tova::SensorModel *s = tova::find_model(p.name);
        ASSERT_NE(s, nullptr) << p.name;
        for (const Field &f : fields(p, *s)) {
            EXPECT_EQ(f.program.hi, f.sensor.hi) << p.name << " " << f.name << " high byte";
            EXPECT_EQ(f.program.lo, f.sensor.lo) << p.name << " " << f.name << " low byte";
        }
        // the programs' largest gain code must be one the sensor's scale takes
        EXPECT_LT(p.analog_gain_max, s->gain_code_base) << p.name;
        EXPECT_GE(p.analog_gain_max * 4, s->gain_code_base)
            << p.name << ": gain scale far from the code range";
    }
}

// What the programs write through their table is what the sensor reads:
// each quantity gets its own value, written byte by byte as the programs'
// register access does (high byte first, absent bytes skipped).
TEST(RegisterTables, ValuesWrittenThroughTheProgramsTableReachTheSensor) {
    for (int i = 0; i < ArrySize; ++i) {
        const SensorRegMap &p = isreg[i];
        const tova::SensorModel &s = *tova::find_model(p.name);
        tova::RegisterFile regs;
        auto write = [&](RegPair r, int v) {
            if (r.hi != -1) regs.write(r.hi, (v >> 8) & 0xFF);
            if (r.lo != -1) regs.write(r.lo, v & 0xFF);
        };
        // the value as the sensor can hold it: only the bytes that exist
        auto held = [](RegPair r, int v) {
            return (r.hi != -1 ? v & 0xFF00 : 0) | (r.lo != -1 ? v & 0xFF : 0);
        };
        write(p.analog_gain, 0x0123);
        write(p.digital_gain[0], 0x0345);
        write(p.coarse_integration_time, 0x0567);
        write(p.frame_length_lines, 0x0789);
        write(p.x_start, 0x09AB);
        write(p.y_start, 0x0BCD);
        const tova::SensorState st = tova::read_state(regs, s);
        EXPECT_EQ(st.analog_gain, held(p.analog_gain, 0x0123)) << p.name;
        EXPECT_EQ(st.digital_gain, held(p.digital_gain[0], 0x0345)) << p.name;
        EXPECT_EQ(st.exposure, held(p.coarse_integration_time, 0x0567)) << p.name;
        EXPECT_EQ(st.frame_length, held(p.frame_length_lines, 0x0789)) << p.name;
        EXPECT_EQ(st.x_start, held(p.x_start, 0x09AB)) << p.name;
        EXPECT_EQ(st.y_start, held(p.y_start, 0x0BCD)) << p.name;
    }
}

} // namespace
