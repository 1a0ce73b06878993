/*
 * Writes a still's samples as FITS beside its RAW16 file, with keywords from the camera state and
 * the sensor's registers. save_still writes the RAW16 file first, whatever comes of it, and then
 * the FITS file if one was requested. The window origin is read from the registers when the
 * keywords are built, while the arrival time and period are those the caller passes in.
 */
#include "still_fits.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cci.h"
#include "isreg.h"
#include "mosaic.h"
#include "raw16.h"
#include "say.h"

double frame_period_now(tova_handle_t handle) {
    // The register map must be selected before this call, as isregp is dereferenced at once.
    const SensorRegMap &m = *isregp;
    const int frame_length = CCIRegReadW(handle, m.frame_length_lines.hi, m.frame_length_lines.lo);
    const int exposure = CCIRegReadW(handle, m.coarse_integration_time.hi, m.coarse_integration_time.lo);
    // Without a profile, or with a rate of 0 or less, the rate is taken as 1, which keeps the
    // division below defined.
    const int fps = cam.profile && cam.profile->fps > 0 ? cam.profile->fps : 1;
    // The longer of the two counts decides. At 30 fps, a frame length of 1500 with exposure 1000
    // gives 1.5 / 30 = 0.05 s; with exposure 2000 it is 2.005 / 30, about 0.067 s.
    return (1.0 / double(fps)) * double(std::max(frame_length, exposure + 5)) / 1000.0;
}

StillTiming frame_arriving_now(tova_handle_t handle) { return {now_seconds(), frame_period_now(handle)}; }

FitsInfo still_fits_info(tova_handle_t handle, const char *program, const StillTiming &timing, int frames,
                         int black_level) {
    const SensorRegMap &m = *isregp;
    FitsInfo info;
    if (timing.first_arrival > 0) // no frame added: no time to give
        info.date_obs = utc_iso8601(timing.first_arrival - timing.period);
    info.exptime = timing.period * double(frames);
    info.gain = cam.aGain;
    info.dgain = cam.dGain;
    info.instrume = cam.model_name ? cam.model_name : "";
    info.xorigin = CCIRegReadW(handle, m.x_start.hi, m.x_start.lo);
    info.yorigin = CCIRegReadW(handle, m.y_start.hi, m.y_start.lo);
    // The pattern is the one of the stored top-left pixel, so the offsets
    // are 0: readers that apply them and readers that do not agree.
    info.bayerpat = mosaic_pattern(info.xorigin, info.yorigin);
    info.xbayroff = 0;
    info.ybayroff = 0;
    info.black_level = black_level;
    info.nframes = frames;
    info.creator = std::string(program) + " " + suite_version();
    return info;
}

bool save_fits_beside(const std::string &raw_name, const void *data, size_t len, int width, int height,
                      const FitsInfo &info) {
    const std::string name = fits_name_for(raw_name);
    // The writer is told only the width and height, so a length that disagrees with them would
    // make it read past the samples or leave some out.
    if (len == 0 || raw16_bytes(width, height) != len) {
        say("Can not write FITS image to %s: %zu bytes are not a %d x %d picture\n", name.c_str(), len, width,
            height);
        return false;
    }
    // RAW16 files are little-endian whatever the host; FITS takes host values.
    const auto *bytes = static_cast<const uint8_t *>(data);
    // Two bytes make one sample, low byte first: 0x34, 0x12 becomes 0x1234 on any host.
    std::vector<uint16_t> samples(len / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    std::string why;
    if (!write_fits_u16(name, samples.data(), width, height, info, &why)) {
        say("Can not write FITS image to %s: %s\n", name.c_str(), why.c_str());
        return false;
    }
    say("Saved FITS image to %s\n", name.c_str());
    return true;
}

void save_still(tova_handle_t handle, const std::string &raw_name, const void *data, size_t len, int width,
                int height, const char *program, const StillTiming &timing, int frames, int black_level) {
    save_raw16(raw_name, data, len);
    if (fits_requested())
        save_fits_beside(raw_name, data, len, width, height,
                         still_fits_info(handle, program, timing, frames, black_level));
}
