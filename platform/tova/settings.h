// Everything a profile file says about the simulated camera.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tova {

enum class SceneKind { Stars, Flat, Raw, Planet };

struct Settings {
    int width = 0;
    int height = 0;
    int fps = 0;
    int bits = 10;
    std::string sensor = "IMX219";
    SceneKind scene = SceneKind::Stars;
    int flat_level = 0;   // scene = flat:N
    std::string raw_path; // scene = raw:PATH
    // scene = planet: disk centre and radius in sky pixels (negative: the
    // default, the middle of the frame and a fifth of its smaller side)
    double planet_x = -1, planet_y = -1, planet_radius = -1;
    int planet_moons = 2;
    int64_t seed = 1;
    int64_t frames = 0; // 0: no limit
    double drift_x = 0, drift_y = 0;
    std::string register_log;
    // seeing: each delivered frame blurred by a Gaussian of sigma drawn from
    // [seeing_min, seeing_max] and shifted by up to seeing_jitter pixels on
    // each axis (picture pixels)
    bool seeing = false;
    double seeing_min = 0, seeing_max = 0, seeing_jitter = 0;
    std::string seeing_log; // one line per delivered frame: its true seeing
    int fail_initialize = 0, fail_start = 0, fail_stop = 0, fail_finalize = 0;
    std::vector<int> fail_registers;
    int64_t fail_frame_size = 0; // every Nth delivered frame has an unknown type
    int64_t drop_camera = 0;     // camera drop after every Nth delivered frame
};

struct ParseResult {
    bool ok = false;
    Settings settings;
    std::string error; // the one message line, without the newline
};

// name is what the messages call the file (the path as given).
ParseResult parse_profile(std::string_view text, const std::string &name);
ParseResult read_profile_file(const std::string &path);

// The RAW16 files of a raw:PATH scene: PATH itself, or the *.raw files of the
// directory PATH in name order. Empty with a reason in *error when PATH holds
// no usable file or a file is not bytes long.
std::vector<std::string> raw_sources(const std::string &path, uint64_t bytes, std::string *error);

} // namespace tova
