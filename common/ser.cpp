/*
 * Writes and reads SER files on top of one pair of header routines and little-endian byte helpers.
 * A writer goes through open, write_frame and finish: open puts down a header with a zero count,
 * frames are appended while their stamps wait in memory, and finish adds the stamps and writes the
 * header again with the real count. The first failure sticks and blocks further frames until the
 * next open. The reader checks the header, works out how many whole frames the file holds and then
 * seeks to a frame by its index.
 */
#include "ser.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outfile.h"

namespace {

// 0001-01-01 to 1970-01-01 in 100 ns units.
constexpr int64_t kUnixEpochTicks = 621355968000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;
constexpr size_t kTextField = 40;
constexpr const char kFileId[] = "LUCAM-RECORDER";

void put32(uint8_t *p, int32_t v) {
    const uint32_t u = uint32_t(v);
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(u >> (8 * i));
}
void put64(uint8_t *p, int64_t v) {
    const uint64_t u = uint64_t(v);
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(u >> (8 * i));
}
int32_t get32(const uint8_t *p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= uint32_t(p[i]) << (8 * i);
    return int32_t(u);
}
int64_t get64(const uint8_t *p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i)
        u |= uint64_t(p[i]) << (8 * i);
    return int64_t(u);
}
// Longer text is cut at 40 bytes, and text of exactly 40 leaves no zero behind it, which is why
// get_text stops at the field's end too.
void put_text(uint8_t *p, const std::string &s) {
    std::memset(p, 0, kTextField);
    std::memcpy(p, s.data(), std::min(s.size(), kTextField));
}
std::string get_text(const uint8_t *p) {
    size_t n = 0;
    while (n < kTextField && p[n])
        ++n;
    return std::string(reinterpret_cast<const char *>(p), n);
}

// Bytes of one frame, or 0 when the size does not fit in memory.
size_t frame_size(const SerHeader &h) {
    if (h.width <= 0 || h.height <= 0 || h.depth < 1 || h.depth > 16) return 0;
    const size_t sample = h.depth > 8 ? 2 : 1;
    const size_t planes = size_t(ser_planes(h.colour));
    size_t bytes = size_t(h.width);
    for (size_t f : {size_t(h.height), planes, sample}) {
        // Tested before multiplying, since a wrapped product could pass for a small frame. No
        // factor is zero here: the height is positive and the others are 1 to 3. A 640 x 480 mono
        // frame of depth 12 gives 640 x 480 x 1 x 2 = 614400.
        if (bytes > SIZE_MAX / f) return 0;
        bytes *= f;
    }
    return bytes;
}

bool known_colour(int32_t c) {
    return c == SER_MONO || (c >= SER_BAYER_RGGB && c <= SER_BAYER_BGGR) || c == SER_RGB || c == SER_BGR;
}

} // namespace

int64_t ser_ticks_from_unix(int64_t seconds, int64_t nanoseconds) {
    return kUnixEpochTicks + seconds * kTicksPerSecond + nanoseconds / 100;
}

int64_t ser_ticks_from_unix(double unix_seconds) {
    // Rounding down keeps the fraction non-negative before 1970 as well: -0.25 splits into -1 and
    // 0.75, so -10000000 + 7500000 = -2500000 ticks. The epoch is added in integers because a
    // double cannot hold a count of that size to the single tick.
    const double whole = std::floor(unix_seconds);
    return kUnixEpochTicks + int64_t(whole) * kTicksPerSecond +
           int64_t(std::llround((unix_seconds - whole) * double(kTicksPerSecond)));
}

int64_t ser_ticks_now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ser_ticks_from_unix(int64_t(ts.tv_sec), int64_t(ts.tv_nsec));
}

int64_t ser_local_ticks(int64_t utc_ticks) {
    time_t t = time_t((utc_ticks - kUnixEpochTicks) / kTicksPerSecond);
    struct tm tm {};
    long offset = 0;
    if (localtime_r(&t, &tm)) offset = tm.tm_gmtoff;
    return utc_ticks + int64_t(offset) * kTicksPerSecond;
}

double ser_unix_from_ticks(int64_t ticks) {
    const int64_t since = ticks - kUnixEpochTicks;
    return double(since / kTicksPerSecond) + double(since % kTicksPerSecond) / double(kTicksPerSecond);
}

int ser_planes(int32_t colour) { return colour == SER_RGB || colour == SER_BGR ? 3 : 1; }

// Fields sit at offsets such as 14 and 162 that are not aligned for their size, so they go in byte
// by byte rather than as a struct.
void ser_encode_header(const SerHeader &h, uint8_t out[kSerHeaderBytes]) {
    std::memset(out, 0, kSerHeaderBytes);
    std::memcpy(out, kFileId, 14);
    put32(out + 14, 0);
    put32(out + 18, h.colour);
    put32(out + 22, h.little_endian);
    put32(out + 26, h.width);
    put32(out + 30, h.height);
    put32(out + 34, h.depth);
    put32(out + 38, h.frame_count);
    put_text(out + 42, h.observer);
    put_text(out + 82, h.instrument);
    put_text(out + 122, h.telescope);
    put64(out + 162, h.start_local);
    put64(out + 170, h.start_utc);
}

bool ser_decode_header(const uint8_t in[kSerHeaderBytes], SerHeader *h, std::string *why) {
    auto fail = [&](const char *reason) {
        if (why) *why = reason;
        return false;
    };
    if (std::memcmp(in, kFileId, 14) != 0) return fail("not a SER file");
    // Parsed into a local header, so *h keeps its old contents when a check fails.
    SerHeader r;
    r.colour = get32(in + 18);
    r.little_endian = get32(in + 22);
    r.width = get32(in + 26);
    r.height = get32(in + 30);
    r.depth = get32(in + 34);
    r.frame_count = get32(in + 38);
    r.observer = get_text(in + 42);
    r.instrument = get_text(in + 82);
    r.telescope = get_text(in + 122);
    r.start_local = get64(in + 162);
    r.start_utc = get64(in + 170);
    if (!known_colour(r.colour)) return fail("unknown colour id");
    if (r.frame_count < 0) return fail("negative frame count");
    // This also gives SerReader::open a non-zero divisor when it counts frames.
    if (frame_size(r) == 0) return fail("bad frame size or depth");
    *h = r;
    return true;
}

// --- writer ------------------------------------------------------------------

struct SerWriter::Impl {
    std::unique_ptr<OutputFile> out;
    SerHeader header;
    size_t row_bytes = 0;
    size_t frame_bytes = 0;
    std::vector<int64_t> stamps;
    std::string path, error;
    bool failed = false;

    void fail(const std::string &why) {
        if (!failed) error = why;
        failed = true;
    }
    void fail_errno(int e) { fail(std::strerror(e ? e : EIO)); }
};

SerWriter::SerWriter() : impl_(new Impl) {}
SerWriter::~SerWriter() { discard(); }

bool SerWriter::open(const std::string &path, const SerHeader &h) {
    discard();
    Impl &m = *impl_;
    m.path = path;
    m.error.clear();
    m.failed = false;
    m.stamps.clear();
    m.header = h;
    m.header.frame_count = 0;
    m.frame_bytes = frame_size(m.header);
    // Depth 8 means one byte per sample, so frame_bytes equals row_bytes times the height;
    // write_frame relies on that to send a packed frame in one go.
    if (h.depth != 8 || m.frame_bytes == 0 || !known_colour(h.colour)) {
        m.fail("bad frame size or depth");
        return false;
    }
    m.row_bytes = size_t(h.width) * size_t(ser_planes(h.colour));
    m.out.reset(new OutputFile(path));
    if (!m.out->create()) {
        m.fail_errno(m.out->error());
        m.out.reset();
        return false;
    }
    uint8_t bytes[kSerHeaderBytes];
    ser_encode_header(m.header, bytes);
    if (!m.out->write(bytes, sizeof bytes)) {
        m.fail_errno(m.out->error());
        m.out.reset();
        return false;
    }
    return true;
}

bool SerWriter::is_open() const { return impl_->out != nullptr; }

bool SerWriter::write_frame(const uint8_t *data, int width, int height, size_t stride, int64_t utc_ticks) {
    Impl &m = *impl_;
    if (!m.out || m.failed) return false;
    if (width != m.header.width || height != m.header.height) {
        // A frame of the wrong size fails the whole recording, not just this call: finish will
        // then remove the file.
        m.fail("frame size " + std::to_string(width) + " x " + std::to_string(height) +
               " differs from the file's " + std::to_string(m.header.width) + " x " +
               std::to_string(m.header.height));
        return false;
    }
    if (m.header.frame_count == INT32_MAX) {
        m.fail("too many frames for one SER file");
        return false;
    }
    if (stride == 0) stride = m.row_bytes;
    bool ok;
    if (stride == m.row_bytes) {
        ok = m.out->write(data, m.frame_bytes);
    } else {
        ok = true;
        // Only the pixels of each row are written: with 640-byte rows and a stride of 704, the 64
        // bytes between rows are skipped.
        for (int r = 0; ok && r < m.header.height; ++r)
            ok = m.out->write(data + size_t(r) * stride, m.row_bytes);
    }
    if (!ok) {
        m.fail_errno(m.out->error());
        return false;
    }
    // Stamp and count advance only after the whole frame is written, so there are as many stamps
    // as frames.
    m.stamps.push_back(utc_ticks);
    ++m.header.frame_count;
    return true;
}

bool SerWriter::finish() {
    Impl &m = *impl_;
    if (!m.out) {
        if (!m.failed) m.fail("not open");
        return false;
    }
    bool ok = !m.failed;
    if (ok && !m.stamps.empty()) {
        std::vector<uint8_t> trailer(m.stamps.size() * 8);
        for (size_t i = 0; i < m.stamps.size(); ++i)
            put64(&trailer[i * 8], m.stamps[i]);
        ok = m.out->write(trailer.data(), trailer.size());
        if (!ok) m.fail_errno(m.out->error());
    }
    if (ok) {
        // The header with the count reached, over the one written at open.
        uint8_t bytes[kSerHeaderBytes];
        ser_encode_header(m.header, bytes);
        ssize_t n;
        // pwrite writes at offset 0 without moving the file position. An interrupted call is
        // repeated; a short write counts as an input/output error.
        do
            n = ::pwrite(m.out->fd(), bytes, sizeof bytes, 0);
        while (n < 0 && errno == EINTR);
        if (n != ssize_t(sizeof bytes)) {
            ok = false;
            m.fail_errno(n < 0 ? errno : EIO);
        }
    }
    // Commit comes last, so the file takes its final name only with its trailer and final header
    // written.
    if (ok && !m.out->commit()) {
        ok = false;
        m.fail_errno(m.out->error());
    }
    if (!ok) m.out->discard();
    m.out.reset();
    return ok;
}

// Does nothing when no file is open, so open and the destructor can call it in any state. The
// error text and frame count are left as they are.
void SerWriter::discard() {
    if (impl_->out) impl_->out->discard();
    impl_->out.reset();
}

int SerWriter::frames() const { return impl_->header.frame_count; }
const SerHeader &SerWriter::header() const { return impl_->header; }
const std::string &SerWriter::path() const { return impl_->path; }
const std::string &SerWriter::error() const { return impl_->error; }

// --- reader ------------------------------------------------------------------

bool SerReader::open(const std::string &path, std::string *why) {
    // Each failure also drops the file and its frames, so read_frame refuses until a later open
    // succeeds.
    auto fail = [&](const std::string &reason) {
        if (why) *why = reason;
        file_.reset();
        frames_ = 0;
        stamps_.clear();
        return false;
    };
    // O_NONBLOCK: a FIFO must not hold the open up; it is refused below.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("not a regular file");
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        ::close(fd);
        return fail(std::strerror(errno));
    }
    // From here file_ owns the stream, and fail closes it together with the descriptor.
    file_.reset(f, std::fclose);

    uint8_t bytes[kSerHeaderBytes];
    if (std::fread(bytes, 1, sizeof bytes, f) != sizeof bytes) return fail("not a SER file");
    if (!ser_decode_header(bytes, &header_, why)) return fail(why ? *why : "not a SER file");
    frame_bytes_ = frame_size(header_);
    const uint64_t data = uint64_t(st.st_size) - kSerHeaderBytes;
    const uint64_t whole = data / frame_bytes_;
    // With 1000-byte frames, a header count of 100 and 40500 bytes after the header give 40
    // frames; a partial last frame is not counted.
    frames_ = int(std::min<uint64_t>(whole, uint64_t(header_.frame_count)));

    stamps_.clear();
    const uint64_t count = uint64_t(header_.frame_count);
    // The stamps are read only if every announced frame is present, which also keeps the
    // subtraction from wrapping. With 100 frames of 1000 bytes, at least 100800 bytes must follow
    // the header. If reading them fails, the file still opens, without stamps.
    if (frames_ == header_.frame_count && count > 0 && data - count * frame_bytes_ >= count * 8) {
        std::vector<uint8_t> trailer(count * 8);
        if (fseeko(f, off_t(kSerHeaderBytes + count * frame_bytes_), SEEK_SET) == 0 &&
            std::fread(trailer.data(), 1, trailer.size(), f) == trailer.size()) {
            stamps_.resize(count);
            for (uint64_t i = 0; i < count; ++i)
                stamps_[i] = get64(&trailer[i * 8]);
        }
    }
    return true;
}

bool SerReader::read_frame(int i, std::vector<uint8_t> &out) {
    if (!file_ || i < 0 || i >= frames_) return false;
    out.resize(frame_bytes_);
    // Seeking before each read lets frames be read in any order, whatever position the last read
    // left.
    const off_t at = off_t(kSerHeaderBytes + uint64_t(i) * frame_bytes_);
    return fseeko(file_.get(), at, SEEK_SET) == 0 &&
           std::fread(out.data(), 1, out.size(), file_.get()) == out.size();
}
