// raw2fits: RAW16 files (written before, or by other programs) as FITS
// files beside them, so that processing tools open them without being told
// the size, the type and the mosaic layout by hand.
//
//   raw2fits WIDTH HEIGHT FILE.raw... [--bayer PATTERN]
//
// One line for each file, converted or refused; a file that is not a
// regular file of exactly WIDTH x HEIGHT 16-bit samples is refused. The exit
// status is 0 when every file was converted, 1 when any was refused or
// could not be written, 2 for a bad command line.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fits.h"
#include "io.h"
#include "mosaic.h"
#include "options.h"
#include "say.h"
#include "stack.h"

namespace {

const std::vector<OptionDef> kOptions = {
    {"bayer", "PATTERN",
     "the mosaic layout of the files: RGGB (the suite's, default), GRBG, GBRG, BGGR, or none"}};

void usage(const char *argv0) {
    say("Usage: %s WIDTH HEIGHT FILE.raw... [--bayer PATTERN]\n", argv0);
    print_option_help(kOptions);
}

bool known_pattern(const std::string &p) {
    for (const char *name : {"RGGB", "GRBG", "GBRG", "BGGR", "none"})
        if (p == name) return true;
    return false;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    std::function<void()> help = [&] { usage(argv[0]); };
    if (auto status = take_options(argc, argv, kOptions, options, &help)) return *status;
    if (argc < 4) {
        usage(argv[0]);
        return 2;
    }
    int w = 0, h = 0;
    if (!parse_frame_size(argv[1], argv[2], false, &w, &h)) return 2;
    std::string pattern = options.has("bayer") ? options.value("bayer") : mosaic_pattern();
    if (!known_pattern(pattern)) {
        say("option --bayer takes RGGB, GRBG, GBRG, BGGR or none, not \"%s\"\n", pattern.c_str());
        return 2;
    }
    const size_t pixels = size_t(w) * size_t(h), bytes = pixels * 2;
    std::unique_ptr<uint16_t[]> data(new (std::nothrow) uint16_t[pixels]);
    if (!data) {
        say("Not enough memory for frames of %d x %d pixels\n", w, h);
        return 1;
    }
    FitsInfo info;
    if (pattern != "none") info.bayerpat = pattern;
    info.creator = std::string("raw2fits ") + suite_version();
    int refused = 0;
    for (int i = 3; i < argc; ++i) {
        const std::string path = argv[i];
        FileRead r = read_frame_file(path, data.get(), bytes);
        if (r.size < 0) {
            say("%s: %s; not converted\n", path.c_str(), std::strerror(r.error));
        } else if (!r.regular) {
            say("%s: not a regular file; not converted\n", path.c_str());
        } else if (size_t(r.size) != bytes || size_t(r.got) != bytes) {
            say("%s: %ld bytes, a frame of %d x %d is %zu bytes; not converted\n", path.c_str(), r.size, w, h,
                bytes);
        } else {
            info.history.assign(1, "Converted from " + path);
            const std::string name = fits_name_for(path);
            std::string why;
            if (write_fits_u16(name, data.get(), w, h, info, &why)) {
                say("%s: converted to %s\n", path.c_str(), name.c_str());
                continue;
            }
            say("Can't write FITS file %s: %s\n", name.c_str(), why.c_str());
        }
        ++refused;
    }
    return refused ? 1 : 0;
}
