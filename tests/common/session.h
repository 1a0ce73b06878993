// A camera session on the simulated camera for tests of the register rules:
// written profile, no streaming.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "isreg.h"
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
        isregp = check_name(model.c_str());
        SensorProfile *profile = nullptr;
        tova_read_profile(profile_.c_str(), &profile);
        StreamConfig config = program_stream(
            [](tova_handle_t, FrameRecord *f) {
                free(f->data);
                free(f);
            },
            [](int32_t) {}, [](int32_t) {});
        status_ = tova_initialize(&handle_, profile, &config);
    }
    ~SimSession() {
        if (status_ == 0) tova_finalize(handle_);
    }
    tova_handle_t handle() const { return handle_; }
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
    tova_handle_t handle_ = nullptr;
    int status_ = -1;
    size_t seen_ = 0;
};
