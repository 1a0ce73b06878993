// libtovaprof: profile files of the simulated camera.
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "internal.h"

namespace {

struct Record {
    SensorProfile pub{};     // what the programs see
    bool valid = false;      // false: all zeros, tova_initialize refuses it
    tova::Settings settings; // the whole profile
};

// Every profile read stays alive until the process ends, owned here.
std::mutex g_mutex;
std::vector<std::unique_ptr<Record>> g_records;

} // namespace

extern "C" int tova_read_profile(const char *path, SensorProfile **profile) {
    auto rec = std::make_unique<Record>();
    int status = 0;
    tova::ParseResult r = tova::read_profile_file(path ? path : "");
    if (r.ok) {
        rec->valid = true;
        rec->settings = r.settings;
        rec->pub.width = r.settings.width;
        rec->pub.height = r.settings.height;
        rec->pub.fps = r.settings.fps;
        rec->pub.bits = r.settings.bits;
    } else {
        std::fprintf(stdout, "%s\n", r.error.c_str());
        std::fflush(stdout);
        status = 0x101;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    if (profile) *profile = &rec->pub;
    g_records.push_back(std::move(rec));
    return status;
}

extern "C" const tova::Settings *tova_profile_settings(const SensorProfile *profile) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto &rec : g_records)
        if (&rec->pub == profile) return rec->valid ? &rec->settings : nullptr;
    return nullptr;
}
