// A camera session on the simulated camera for tests of the register rules:
// written profile, no streaming. The key rules get the model's map through
// context(); the global selected map is set as well, for the rules that
// still read it (the zoom's window follow, the FITS header).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "frame_release.h"
#include "isreg.h"
#include "key_engine.h"
#include "lifecycle.h"
#include "sim_stream.h"
#include "temp_dir.h"
#include "tova.h"

class SimSession {
  public:
    // extra: more profile lines, e.g. "fail.registers = 0x0157\n".
    explicit SimSession(const std::string &model = "IMX219", const std::string &extra = "") {
        profile_ = dir_.file("cam.profile");
        log_ = dir_.file("registers.log");
        std::ofstream(profile_) << "width = 64\nheight = 48\nfps = 100\nbits = 10\nsensor = " << model
                                << "\nscene = flat:300\nregister_log = " << log_ << "\n"
                                << extra;
        regs_ = check_name(model.c_str());
        isregp = regs_;
        SensorProfile *profile = nullptr;
        tova_read_profile(profile_.c_str(), &profile);
        StreamConfig config = program_stream([](tova_handle_t, FrameRecord *f) { own_frame(f).reset(); },
                                             [](int32_t) {}, [](int32_t) {});
        status_ = tova_initialize(&handle_, profile, &config);
    }
    ~SimSession() {
        if (status_ == 0) tova_finalize(handle_);
    }
    tova_handle_t handle() const { return handle_; }
    const SensorRegMap &regs() const { return *regs_; }
    // The sensor of this session and the given camera settings, for the keys.
    KeyContext context(CameraState &settings = cam) const { return {handle_, regs_, settings}; }
    int status() const { return status_; }

    // Register accesses logged since the last call, as "read 0x0157 0xc8 ok" lines.
    std::vector<std::string> accesses() {
        std::ifstream in(log_);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        std::vector<std::string> fresh(all.begin() + long(std::min(seen_, all.size())), all.end());
        seen_ = all.size();
        return fresh;
    }

  private:
    TempDir dir_;
    std::string profile_, log_;
    const SensorRegMap *regs_ = nullptr;
    tova_handle_t handle_ = nullptr;
    int status_ = -1;
    size_t seen_ = 0;
};

// The key codes a key help names, as low bytes: its single characters,
// "space", and the four arrow bytes (also Q R S T) for "arrows"; the
// mouse's "drag" names no key.
inline std::set<int> keys_named(const KeyHelpLines &help) {
    std::set<int> keys;
    for (const auto &[line, what] : help) {
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w == "space")
                keys.insert(' ');
            else if (w == "arrows")
                keys.insert({0x51, 0x52, 0x53, 0x54});
            else if (w.size() == 1)
                keys.insert(w[0] & 0xFF);
            else
                EXPECT_EQ(w, "drag") << "a key help names an unknown key";
        }
    }
    return keys;
}

// The key codes 1..255 on which press prints anything (every key a handler
// answers to says what it did). press runs one key on a fresh state, or on
// a fresh state in each of the handler's statuses, and returns the output.
inline std::set<int> keys_answered(const std::function<std::string(int)> &press) {
    std::set<int> keys;
    for (int k = 1; k < 256; ++k)
        if (!press(k).empty()) keys.insert(k);
    return keys;
}
