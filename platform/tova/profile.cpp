/*
 * Turns the text of a camera profile into checked settings, or into one error message that names
 * the profile. The text goes line by line through a parser that strips comments, splits at the
 * first equals sign and hands key and value to a chain of per-key checks, which store into one
 * settings object. Rules that span several keys wait until the last line has been read, so keys
 * may come in whatever order. The first failure ends the run. The lookup of raw files has a second
 * use: it validates the path here and later gives the frame source its file list.
 */
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <sys/stat.h>

#include "models.h"
#include "settings.h"

namespace tova {
namespace {

// The result is a view into the caller's text and lives only as long as that text. Dropping '\r'
// lets a file with CRLF line ends parse like one without, and a text of blanks alone comes back
// empty.
std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// Decimal, or hexadecimal with a 0x prefix; the whole text must be the number.
bool parse_int(std::string_view text, int64_t *out) {
    std::string s(text);
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    int base = 10;
    // The base is fixed here rather than left to strtoll's base 0, which would read "010" as octal
    // 8; here it is 10.
    if (s.size() > i + 1 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) base = 16;
    // strtoll skips leading blanks by itself, so "flat: 5", whose number arrives here as " 5",
    // would pass without this test.
    if (i >= s.size() || s[i] == ' ') return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, base);
    // errno catches numbers beyond 64 bits, and *end catches trailing text, as in "12px".
    if (errno != 0 || end == s.c_str() || *end != '\0') return false;
    // strtoll accepts "0x" alone as 0 with end after the 0; refuse it
    if (base == 16 && s.size() <= i + 2) return false;
    *out = v;
    return true;
}

bool parse_double(std::string_view text, double *out) {
    std::string s(trim(text));
    if (s.empty()) return false;
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // strtod also reads "inf" and "nan". They must stop here, because a NaN would slip through
    // range tests such as r < 1, which are false for it.
    if (errno != 0 || end == s.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// "1, 2,,3" gives four parts, the third one empty, and an empty text gives one empty part, never
// none. A stray comma therefore fails later as a bad number instead of vanishing.
std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t comma = s.find(',', start);
        parts.push_back(trim(s.substr(start, comma == std::string_view::npos ? s.npos : comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return parts;
}

constexpr double kMaxSeeing = 20; // pixels, sigma and jitter

// Holds the state of a single run. Neither the settings nor the failure flag is reset, so each
// text needs a parser of its own.
class Parser {
  public:
    explicit Parser(const std::string &name) : name_(name) {}

    ParseResult run(std::string_view text) {
        ParseResult r;
        int line_no = 0;
        size_t pos = 0;
        // A last line without a newline sets pos to size() + 1, which ends the loop. A text that
        // ends in a newline gives one more, empty line, which is skipped; an empty text reaches
        // finish and fails there for its missing width.
        while (pos <= text.size() && !failed_) {
            size_t nl = text.find('\n', pos);
            std::string_view line = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
            pos = nl == text.npos ? text.size() + 1 : nl + 1;
            ++line_no;
            // The comment is cut before the line is split, so a '#' inside a value, such as a
            // path, ends the value there.
            size_t hash = line.find('#');
            if (hash != line.npos) line = line.substr(0, hash);
            line = trim(line);
            if (line.empty()) continue;
            // Only the first equals sign separates: "scene = raw:a=b.raw" keeps "raw:a=b.raw" as
            // its value.
            size_t eq = line.find('=');
            if (eq == line.npos) {
                fail(line_no, "expected 'key = value', got '" + std::string(line) + "'");
                break;
            }
            std::string key(trim(line.substr(0, eq)));
            std::string_view value = trim(line.substr(eq + 1));
            apply(line_no, key, value);
        }
        if (!failed_) finish();
        r.ok = !failed_;
        r.error = error_;
        if (r.ok) r.settings = s_;
        return r;
    }

  private:
    void fail(int line_no, const std::string &what) {
        if (failed_) return;
        failed_ = true;
        error_ =
            "tova: " + name_ + ": " + (line_no > 0 ? "line " + std::to_string(line_no) + ": " : "") + what;
    }
    void bad_value(int line_no, const std::string &key, std::string_view value, const char *why) {
        fail(line_no, "bad value '" + std::string(value) + "' for " + key + " (" + why + ")");
    }

    // An integer in [lo, hi].
    bool get_int(int line_no, const std::string &key, std::string_view value, int64_t lo, int64_t hi,
                 const char *why, int64_t *out) {
        // Parsing into a local keeps *out untouched on both failures, so a caller that returns on
        // false has stored nothing.
        int64_t v = 0;
        if (!parse_int(value, &v)) {
            bad_value(line_no, key, value, "not a number");
            return false;
        }
        if (v < lo || v > hi) {
            bad_value(line_no, key, value, why);
            return false;
        }
        *out = v;
        return true;
    }

    // A return code: a decimal int, or any 32-bit pattern in hexadecimal
    // (0x80000002 is the code whose top bit is set, as the programs print it).
    bool get_code(int line_no, const std::string &key, std::string_view value, int64_t *out) {
        int64_t v = 0;
        if (!parse_int(value, &v)) {
            bad_value(line_no, key, value, "not a number");
            return false;
        }
        // 0x80000002 is 2147483650 and becomes the int -2147483646. The same number written in
        // decimal falls through to the int range test and is refused, as is a hexadecimal value
        // above 0xffffffff.
        const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
        if (hex && v >= 0 && v <= int64_t(UINT32_MAX)) {
            *out = int64_t(int32_t(uint32_t(v)));
            return true;
        }
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
            bad_value(line_no, key, value, "a 32-bit code: decimal int or hexadecimal up to 0xffffffff");
            return false;
        }
        *out = v;
        return true;
    }

    // A key given twice is no error: the later line replaces the earlier value. The value is a
    // view into the profile text, so what is kept gets copied into s_.
    void apply(int n, const std::string &key, std::string_view value) {
        constexpr int64_t kBig = std::numeric_limits<int64_t>::max();
        int64_t v = 0;
        if (key == "width") {
            if (!get_int(n, key, value, 1, 65536, "a positive number up to 65536", &v)) return;
            if (v % 4 != 0) return bad_value(n, key, value, "must be a multiple of 4");
            s_.width = int(v);
            have_width_ = true;
        } else if (key == "height") {
            if (!get_int(n, key, value, 1, 65536, "a positive number up to 65536", &v)) return;
            s_.height = int(v);
            have_height_ = true;
        } else if (key == "fps") {
            if (!get_int(n, key, value, 1, 100000, "a positive number up to 100000", &v)) return;
            s_.fps = int(v);
            have_fps_ = true;
        } else if (key == "bits") {
            if (!get_int(n, key, value, 1, 16, "1 to 16", &v)) return;
            s_.bits = int(v);
        } else if (key == "sensor") {
            std::string name(value);
            if (!find_model(name)) {
                // Builds the reason from the model table, as "one of IMX219 IMX408 ...", so a new
                // model shows up in the message without a change here.
                std::string names;
                for (const SensorModel &m : sensor_models())
                    names += std::string(names.empty() ? "one of " : " ") + m.name;
                return bad_value(n, key, value, names.c_str());
            }
            s_.sensor = name;
        } else if (key == "scene") {
            // Kept for finish: a raw path can be checked only once width and height are known, and
            // the error should still point at this line.
            scene_line_ = n;
            if (value == "stars") {
                s_.scene = SceneKind::Stars;
            } else if (value.substr(0, 5) == "flat:") {
                if (!get_int(n, key, value.substr(5), 0, 1023, "flat level 0 to 1023", &v)) return;
                s_.scene = SceneKind::Flat;
                s_.flat_level = int(v);
            } else if (value == "planet") {
                s_.scene = SceneKind::Planet;
            } else if (value.substr(0, 4) == "raw:" && value.size() > 4) {
                s_.scene = SceneKind::Raw;
                s_.raw_path = std::string(value.substr(4));
            } else {
                return bad_value(n, key, value, "stars, planet, flat:N or raw:PATH");
            }
        } else if (key == "seed") {
            // The limits span the whole int64 range, so the range test cannot fail and its reason
            // stays empty.
            if (!get_int(n, key, value, std::numeric_limits<int64_t>::min(), kBig, "", &v)) return;
            s_.seed = v;
        } else if (key == "frames") {
            if (!get_int(n, key, value, 0, kBig, "0 or more", &v)) return;
            s_.frames = v;
        } else if (key == "drift") {
            auto parts = split_commas(value);
            double dx = 0, dy = 0;
            if (parts.size() != 2 || !parse_double(parts[0], &dx) || !parse_double(parts[1], &dy))
                return bad_value(n, key, value, "expected dx,dy");
            s_.drift_x = dx;
            s_.drift_y = dy;
        } else if (key == "planet") {
            auto parts = split_commas(value);
            double x = 0, y = 0, r = 0;
            if (parts.size() != 3 || !parse_double(parts[0], &x) || !parse_double(parts[1], &y) ||
                !parse_double(parts[2], &r))
                return bad_value(n, key, value, "expected x,y,radius");
            // Planet takes a radius above 0 as the sign that this key was given and otherwise
            // places the disk itself, so a radius of 0 must not get through.
            if (r < 1 || r > 65536) return bad_value(n, key, value, "radius 1 to 65536");
            if (std::fabs(x) > 1e6 || std::fabs(y) > 1e6)
                return bad_value(n, key, value, "centre too far out");
            s_.planet_x = x;
            s_.planet_y = y;
            s_.planet_radius = r;
        } else if (key == "planet.moons") {
            // Planet uses this count to index its table of two moon positions; a higher limit
            // needs more rows there.
            if (!get_int(n, key, value, 0, 2, "0, 1 or 2", &v)) return;
            s_.planet_moons = int(v);
        } else if (key == "seeing") {
            auto parts = split_commas(value);
            // With two values the jitter stays at 0.5, so "0,0" still shifts the frames; it takes
            // "0,0,0" to switch the seeing off.
            double lo = 0, hi = 0, jitter = 0.5;
            if ((parts.size() != 2 && parts.size() != 3) || !parse_double(parts[0], &lo) ||
                !parse_double(parts[1], &hi) || (parts.size() == 3 && !parse_double(parts[2], &jitter)))
                return bad_value(n, key, value, "expected min,max or min,max,jitter");
            if (lo < 0 || hi < lo || hi > kMaxSeeing)
                return bad_value(n, key, value, "sigmas 0 <= min <= max <= 20");
            if (jitter < 0 || jitter > kMaxSeeing) return bad_value(n, key, value, "jitter 0 to 20");
            s_.seeing = hi > 0 || jitter > 0; // 0,0,0 is a still sky: frames as without the key
            s_.seeing_min = lo;
            s_.seeing_max = hi;
            s_.seeing_jitter = jitter;
        } else if (key == "seeing_log") {
            if (value.empty()) return bad_value(n, key, value, "a file name");
            s_.seeing_log = std::string(value);
        } else if (key == "register_log") {
            if (value.empty()) return bad_value(n, key, value, "a file name");
            s_.register_log = std::string(value);
        } else if (key == "fail.initialize" || key == "fail.start" || key == "fail.stop" ||
                   key == "fail.finalize") {
            if (!get_code(n, key, value, &v)) return;
            // The last arm takes whatever the others don't match. A key added to the condition
            // above needs its own arm here, or it would set fail_finalize.
            int *slot = key == "fail.initialize" ? &s_.fail_initialize
                        : key == "fail.start"    ? &s_.fail_start
                        : key == "fail.stop"     ? &s_.fail_stop
                                                 : &s_.fail_finalize;
            *slot = int(v);
        } else if (key == "fail.registers") {
            // A repeated key starts a new list instead of adding to the old one. An empty value
            // means no failing registers and must return before the split, whose single empty part
            // would be refused as a number.
            s_.fail_registers.clear();
            if (value.empty()) return;
            for (std::string_view part : split_commas(value))
                if (!get_int(n, key, part, 0, 0xFFFF, "register addresses 0 to 0xffff", &v))
                    return;
                else
                    s_.fail_registers.push_back(int(v));
        } else if (key == "fail.frame_size") {
            if (!get_int(n, key, value, 0, kBig, "0 or more", &v)) return;
            s_.fail_frame_size = v;
        } else if (key == "drop.camera") {
            if (!get_int(n, key, value, 0, kBig, "0 or more", &v)) return;
            s_.drop_camera = v;
        } else {
            fail(n, "unknown key '" + key + "'");
        }
    }

    // These checks need the complete profile. For the size limit, 26752 x 26752 gives 2147008512
    // bytes and passes, while 26756 x 26756 gives 2147650608, above the int maximum of 2147483647.
    void finish() {
        if (!have_width_) return fail(0, "missing key 'width'");
        if (!have_height_) return fail(0, "missing key 'height'");
        if (!have_fps_) return fail(0, "missing key 'fps'");
        // the largest frame (three bytes a pixel) must have an int length
        if (int64_t(s_.width) * s_.height * 3 > std::numeric_limits<int>::max())
            return fail(0, "frame of " + std::to_string(s_.width) + " x " + std::to_string(s_.height) +
                               " is too large");
        if (s_.scene == SceneKind::Raw) {
            // Looking the files up now makes a bad path fail while the profile is read, not when
            // the frame source starts. An empty list is the failure signal, and why then holds the
            // reason.
            std::string why;
            if (raw_sources(s_.raw_path, uint64_t(s_.width) * uint64_t(s_.height) * 2, &why).empty())
                fail(scene_line_, why);
        }
    }

    std::string name_;
    Settings s_;
    bool failed_ = false;
    std::string error_;
    // Set only after the value has passed its checks; finish uses them to tell a missing key from
    // one that was given.
    bool have_width_ = false, have_height_ = false, have_fps_ = false;
    int scene_line_ = 0;
};

} // namespace

ParseResult parse_profile(std::string_view text, const std::string &name) { return Parser(name).run(text); }

ParseResult read_profile_file(const std::string &path) {
    ParseResult r;
    // On Linux a directory can be opened this way; it then fails at the first read and is reported
    // as "cannot read".
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        r.error = "tova: " + path + ": cannot open: " + std::strerror(errno);
        return r;
    }
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, got);
    // errno is saved before fclose, which may overwrite it.
    int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err != 0) {
        r.error = "tova: " + path + ": cannot read: " + std::strerror(err);
        return r;
    }
    return parse_profile(text, path);
}

// All or nothing: one unsuitable file empties the whole result and sets *error. A path that is not
// a directory becomes a list of one.
std::vector<std::string> raw_sources(const std::string &path, uint64_t bytes, std::string *error) {
    std::vector<std::string> files;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = "raw scene '" + path + "': " + std::strerror(errno);
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        DIR *d = ::opendir(path.c_str());
        if (!d) {
            *error = "raw scene '" + path + "': " + std::strerror(errno);
            return {};
        }
        while (dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            // The length test leaves out a file named just ".raw". Subdirectories are not
            // searched, and one whose name ends in .raw makes the check below fail.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".raw") == 0) files.push_back(path + "/" + n);
        }
        ::closedir(d);
        // readdir gives no fixed order, and frame n shows file n modulo the count, so sorting
        // fixes the playback order. It compares characters: "f10.raw" comes before "f2.raw".
        std::sort(files.begin(), files.end());
        if (files.empty()) {
            *error = "raw scene '" + path + "': no .raw files in the directory";
            return {};
        }
    } else {
        files.push_back(path);
    }
    for (const std::string &f : files) {
        struct stat fs {};
        if (::stat(f.c_str(), &fs) != 0 || !S_ISREG(fs.st_mode)) {
            *error = "raw scene '" + f + "': not a readable file";
            return {};
        }
        // The size must match exactly, two bytes per pixel: 1920 x 1080 needs 4147200 bytes.
        if (uint64_t(fs.st_size) != bytes) {
            *error = "raw scene '" + f + "': " + std::to_string(fs.st_size) + " bytes, expected " +
                     std::to_string(bytes) + " (width x height x 2)";
            return {};
        }
    }
    return files;
}

} // namespace tova
