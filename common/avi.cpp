#include "avi.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <jerror.h>
#include <jpeglib.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
}

#include "outfile.h"

// ---------------------------------------------------------------- JPEG frames

namespace {

// The quantisation table of the clips, in natural (row-major) order, for
// luma and chroma alike: the MPEG-1 intra matrix at scale 3/8 with the DC
// step of 8, as the clips have always carried it.
constexpr unsigned kClipQuant[64] = {
    8,  6,  7,  8,  9,  10, 10, 12, //
    6,  6,  8,  9,  10, 10, 12, 13, //
    7,  8,  9,  10, 10, 12, 12, 14, //
    8,  8,  9,  10, 10, 12, 13, 15, //
    8,  9,  10, 10, 12, 13, 15, 18, //
    9,  10, 10, 12, 13, 15, 18, 21, //
    9,  10, 10, 12, 14, 17, 21, 25, //
    10, 10, 13, 14, 17, 21, 25, 31, //
};

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError *>(c->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

// Destination: a growing byte vector.
struct VectorDest {
    jpeg_destination_mgr pub;
    std::vector<uint8_t> *out = nullptr;
};

void dest_init(j_compress_ptr c) {
    auto *d = reinterpret_cast<VectorDest *>(c->dest);
    try {
        d->out->resize(std::max<size_t>(d->out->capacity(), 1 << 16));
    } catch (const std::bad_alloc &) {
        ERREXIT(c, JERR_OUT_OF_MEMORY);
    }
    d->pub.next_output_byte = d->out->data();
    d->pub.free_in_buffer = d->out->size();
}

boolean dest_grow(j_compress_ptr c) {
    auto *d = reinterpret_cast<VectorDest *>(c->dest);
    const size_t used = d->out->size(); // the whole buffer was filled
    try {
        d->out->resize(used * 2);
    } catch (const std::bad_alloc &) {
        ERREXIT(c, JERR_OUT_OF_MEMORY);
    }
    d->pub.next_output_byte = d->out->data() + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

void dest_term(j_compress_ptr c) {
    auto *d = reinterpret_cast<VectorDest *>(c->dest);
    d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

} // namespace

struct JpegCoder::Impl {
    jpeg_compress_struct c{};
    JpegError err{};
    VectorDest dest{};
    bool started = false;
    std::string error;
    std::vector<JSAMPROW> rows;

    Impl() {
        c.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = jpeg_fail;
        err.pub.emit_message = jpeg_quiet;
        jpeg_create_compress(&c);
        dest.pub.init_destination = dest_init;
        dest.pub.empty_output_buffer = dest_grow;
        dest.pub.term_destination = dest_term;
        c.dest = &dest.pub;
    }
    ~Impl() { jpeg_destroy_compress(&c); }

    bool failed() {
        char text[JMSG_LENGTH_MAX];
        err.pub.format_message(reinterpret_cast<j_common_ptr>(&c), text);
        error = text;
        jpeg_abort_compress(&c);
        started = false;
        return false;
    }
};

JpegCoder::JpegCoder() : impl_(std::make_unique<Impl>()) {}
JpegCoder::~JpegCoder() = default;

const std::string &JpegCoder::error() const { return impl_->error; }

bool JpegCoder::begin(cv::Size size, std::vector<uint8_t> &out) {
    Impl &m = *impl_;
    if (m.started) jpeg_abort_compress(&m.c);
    m.started = false;
    if (size.width <= 0 || size.height <= 0 || size.width > JPEG_MAX_DIMENSION ||
        size.height > JPEG_MAX_DIMENSION) {
        m.error = "picture size " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                  " cannot be coded";
        return false;
    }
    out.clear();
    m.dest.out = &out;
    if (setjmp(m.err.jump)) return m.failed();
    m.c.image_width = JDIMENSION(size.width);
    m.c.image_height = JDIMENSION(size.height);
    m.c.input_components = 3;
    m.c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&m.c); // YCbCr, luma 2 x 2, chroma 1 x 1: 4:2:0
    jpeg_add_quant_table(&m.c, 0, kClipQuant, 100, TRUE);
    for (int i = 0; i < 3; ++i)
        m.c.comp_info[i].quant_tbl_no = 0;
    m.c.optimize_coding = TRUE; // Huffman tables made for each frame
    m.c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&m.c, TRUE);
    m.started = true;
    return true;
}

bool JpegCoder::rows(const cv::Mat &band) {
    Impl &m = *impl_;
    if (!m.started || band.type() != CV_8UC3 || band.cols != int(m.c.image_width) ||
        m.c.next_scanline + JDIMENSION(band.rows) > m.c.image_height) {
        m.error = "rows that do not fit the picture";
        return false;
    }
    m.rows.resize(size_t(band.rows));
    for (int r = 0; r < band.rows; ++r)
        m.rows[size_t(r)] = const_cast<JSAMPROW>(band.ptr<uint8_t>(r));
    if (setjmp(m.err.jump)) return m.failed();
    JDIMENSION done = 0;
    while (done < JDIMENSION(band.rows))
        done += jpeg_write_scanlines(&m.c, m.rows.data() + done, JDIMENSION(band.rows) - done);
    return true;
}

bool JpegCoder::finish() {
    Impl &m = *impl_;
    if (!m.started || m.c.next_scanline != m.c.image_height) {
        m.error = "picture not complete";
        return false;
    }
    if (setjmp(m.err.jump)) return m.failed();
    jpeg_finish_compress(&m.c);
    m.started = false;
    return true;
}

bool JpegCoder::encode(const cv::Mat &bgr, std::vector<uint8_t> &out) {
    return begin(bgr.size(), out) && rows(bgr) && finish();
}

// ---------------------------------------------------------------- the rate

bool clip_rate(double fps, int *num, int *den) {
    if (!std::isfinite(fps) || fps <= 0) return false;
    long long base = 1, rate = (long long)(fps + 0.5);
    while (std::fabs(double(rate) / double(base) - fps) > 0.001) {
        if (base >= 1000000000LL || fps * double(base) * 10 > double(INT_MAX)) break;
        base *= 10;
        rate = (long long)(fps * double(base) + 0.5);
    }
    if (rate <= 0 || rate > INT_MAX) {
        // Beyond a power of ten: the closest fraction the header holds.
        AVRational q = av_d2q(fps, INT_MAX);
        if (q.num <= 0 || q.den <= 0) return false;
        rate = q.num;
        base = q.den;
    }
    const long long g = std::gcd(rate, base);
    *num = int(rate / g);
    *den = int(base / g);
    return true;
}

// ---------------------------------------------------------------- coding threads

namespace {

// Pictures given to write() coded on threads of their own, handed back in
// their order. At most 2 x threads pictures are held at once.
class CodingPool {
  public:
    explicit CodingPool(int threads) : jobs_(size_t(2 * threads)) {
        for (int t = 0; t < threads; ++t) {
            try {
                workers_.emplace_back(&CodingPool::work, this);
            } catch (const std::system_error &) {
                break;
            }
        }
    }
    ~CodingPool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
        }
        cv_.notify_all();
        for (std::thread &t : workers_)
            t.join();
    }
    bool running() const { return !workers_.empty(); }
    bool full() const { return queued_ == jobs_.size(); }
    bool empty() const { return queued_ == 0; }

    // Queues a copy of picture (call only when not full).
    void add(const cv::Mat &picture) {
        Job &j = jobs_[(head_ + queued_) % jobs_.size()];
        picture.copyTo(j.picture); // the buffer is reused from job to job
        {
            std::lock_guard<std::mutex> lock(m_);
            j.state = Job::Queued;
            ++queued_;
        }
        cv_.notify_all();
    }

    // The oldest picture, once coded (waiting for it when wait is set):
    // the coded data, or false with nothing ready. done() then frees it.
    bool oldest(bool wait, const std::vector<uint8_t> **coded, std::string *error) {
        if (queued_ == 0) return false;
        Job &j = jobs_[head_];
        std::unique_lock<std::mutex> lock(m_);
        if (wait) cv_.wait(lock, [&] { return j.state == Job::Done; });
        if (j.state != Job::Done) return false;
        *coded = j.ok ? &j.coded : nullptr;
        *error = j.error;
        return true;
    }
    void done() {
        Job &j = jobs_[head_];
        std::lock_guard<std::mutex> lock(m_);
        j.state = Job::Free;
        head_ = (head_ + 1) % jobs_.size();
        --queued_;
    }

  private:
    struct Job {
        enum State { Free, Queued, Coding, Done } state = Free;
        cv::Mat picture;
        std::vector<uint8_t> coded;
        bool ok = false;
        std::string error;
    };

    void work() {
        JpegCoder coder;
        for (;;) {
            Job *job = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return quit_ || next_queued() != nullptr; });
                if (quit_) return;
                job = next_queued();
                job->state = Job::Coding;
            }
            const bool ok = coder.encode(job->picture, job->coded);
            {
                std::lock_guard<std::mutex> lock(m_);
                job->ok = ok;
                job->error = ok ? std::string() : coder.error();
                job->state = Job::Done;
            }
            cv_.notify_all();
        }
    }

    // The oldest queued job not taken yet (under the lock).
    Job *next_queued() {
        for (size_t k = 0; k < queued_; ++k) {
            Job &j = jobs_[(head_ + k) % jobs_.size()];
            if (j.state == Job::Queued) return &j;
        }
        return nullptr;
    }

    std::vector<Job> jobs_;
    size_t head_ = 0;   // the oldest job (the next to append)
    size_t queued_ = 0; // jobs from head_ on that are not yet appended
    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable cv_;
    bool quit_ = false;
};

int cpus_available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

// ---------------------------------------------------------------- the clip

namespace {

std::string reason(int errnum) { return std::strerror(errnum); }

std::string av_reason(int code) {
    if (code < 0 && AVUNERROR(code) > 0 && AVUNERROR(code) < 4096) return reason(AVUNERROR(code));
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

constexpr int kIoBuffer = 1 << 16;

} // namespace

struct AviWriter::Impl {
    std::string path;
    std::string error;
    cv::Size size;
    int frames = 0;
    std::unique_ptr<OutputFile> out;
    AVFormatContext *fmt = nullptr;
    AVIOContext *io = nullptr;
    AVPacket *packet = nullptr;
    bool failed = false;
    int io_errno = 0; // the first failed write or seek underneath
    JpegCoder coder;
    std::vector<uint8_t> coded;
    int threads = 0;                  // coding threads asked for (0: none)
    std::unique_ptr<CodingPool> pool; // while a clip is open with threads

    int num = 0, den = 0;      // the header rate
    int64_t pos = 0;           // where the next write lands
    std::vector<uint8_t> head; // the header as first written (rate fields found in it)

    static int write_cb(void *opaque, uint8_t *buf, int len) {
        auto *m = static_cast<Impl *>(opaque);
        if (m->pos == 0 && m->head.empty()) m->head.assign(buf, buf + len);
        if (!m->out->write(buf, size_t(len))) {
            if (!m->io_errno) m->io_errno = m->out->error() ? m->out->error() : EIO;
            return AVERROR(m->io_errno);
        }
        m->pos += len;
        return len;
    }

    static int64_t seek_cb(void *opaque, int64_t offset, int whence) {
        auto *m = static_cast<Impl *>(opaque);
        const int fd = m->out->fd();
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
        }
        off_t at = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
        if (at < 0) {
            if (!m->io_errno) m->io_errno = errno;
            return AVERROR(errno);
        }
        m->pos = int64_t(at);
        return int64_t(at);
    }

    void fail(const std::string &why) {
        if (!failed) error = why;
        failed = true;
    }

    // The reason of a muxer failure: the write underneath if there was one.
    void fail_av(int code) { fail(io_errno ? reason(io_errno) : av_reason(code)); }

    bool io_ok() {
        if (io && io->error < 0) fail_av(io->error);
        return !failed;
    }

    // FFmpeg's AVI muxer writes 600 into the header of a clip faster than
    // 1000 frames a second (for old players); the clip's own rate is put
    // back into the main header and the stream header once it is complete.
    bool put_rate() {
        if (!io || !io->seekable) return true; // written in place: cannot go back
        auto find = [&](const char *id) -> int64_t {
            for (size_t i = 0; i + 8 <= head.size(); ++i)
                if (std::memcmp(&head[i], id, 4) == 0) return int64_t(i) + 8; // the chunk's data
            return -1;
        };
        const int64_t avih = find("avih"), strh = find("strh");
        if (avih < 0 || strh < 0 || size_t(strh) + 28 > head.size()) return true;
        auto le32 = [](uint32_t v, uint8_t *p) {
            for (int i = 0; i < 4; ++i)
                p[i] = uint8_t(v >> (8 * i));
        };
        uint8_t rate[8], us[4];
        le32(uint32_t(den), rate); // dwScale, then dwRate
        le32(uint32_t(num), rate + 4);
        le32(uint32_t(std::llround(1e6 * double(den) / double(num))), us);
        if (std::memcmp(&head[size_t(strh) + 20], rate, 8) == 0) return true;
        const int fd = out->fd();
        if (pwrite(fd, rate, 8, off_t(strh + 20)) != 8 || pwrite(fd, us, 4, off_t(avih)) != 4) {
            fail(reason(errno ? errno : EIO));
            return false;
        }
        return true;
    }

    void release() {
        if (fmt) avformat_free_context(fmt);
        fmt = nullptr;
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        av_packet_free(&packet);
    }

    ~Impl() { release(); }
};

AviWriter::AviWriter() : impl_(std::make_unique<Impl>()) {}
AviWriter::~AviWriter() { close(); }

bool AviWriter::open(const std::string &path, double fps, cv::Size size) {
    close();
    Impl &m = *impl_;
    m.path = path;
    m.error.clear();
    m.failed = false;
    m.io_errno = 0;
    m.frames = 0;
    m.size = size;
    int num = 0, den = 0;
    if (!clip_rate(fps, &num, &den)) {
        m.error = "frame rate " + std::to_string(fps) + " cannot be stored";
        return false;
    }
    if (size.width <= 0 || size.height <= 0 || size.width > JPEG_MAX_DIMENSION ||
        size.height > JPEG_MAX_DIMENSION) {
        m.error = "frame size " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                  " cannot be stored";
        return false;
    }
    m.out = std::make_unique<OutputFile>(path);
    if (!m.out->create()) {
        m.error = reason(m.out->error());
        m.out.reset();
        return false;
    }
    auto give_up = [&](const std::string &why) {
        m.error = why;
        m.release();
        m.out.reset(); // removes the temporary
        return false;
    };
    if (avformat_alloc_output_context2(&m.fmt, nullptr, "avi", nullptr) < 0 || !m.fmt)
        return give_up("no AVI muxer");
    auto *buffer = static_cast<uint8_t *>(av_malloc(kIoBuffer));
    if (!buffer) return give_up(reason(ENOMEM));
    m.io = avio_alloc_context(buffer, kIoBuffer, 1, &m, nullptr, Impl::write_cb, Impl::seek_cb);
    if (!m.io) {
        av_free(buffer);
        return give_up(reason(ENOMEM));
    }
    // A device or FIFO is written in place and cannot be rewound: the
    // muxer then leaves the header's counts as they were first written.
    if (lseek(m.out->fd(), 0, SEEK_CUR) < 0) m.io->seekable = 0;
    m.fmt->pb = m.io;
    AVStream *st = avformat_new_stream(m.fmt, nullptr);
    m.packet = av_packet_alloc();
    if (!st || !m.packet) return give_up(reason(ENOMEM));
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    st->codecpar->codec_tag = MKTAG('M', 'J', 'P', 'G');
    st->codecpar->width = size.width;
    st->codecpar->height = size.height;
    st->codecpar->format = AV_PIX_FMT_YUVJ420P; // full-range 4:2:0, as JPEG has it
    st->time_base = AVRational{den, num};
    st->avg_frame_rate = AVRational{num, den};
    st->r_frame_rate = AVRational{num, den};
    m.num = num;
    m.den = den;
    m.pos = 0;
    m.head.clear();
    const int code = avformat_write_header(m.fmt, nullptr);
    if (code < 0) return give_up(m.io_errno ? reason(m.io_errno) : av_reason(code));
    avio_flush(m.io); // the header in one piece, where put_rate finds it
    if (!m.io_ok()) return give_up(m.error);
    if (m.threads != 0) {
        m.pool = std::make_unique<CodingPool>(m.threads < 0 ? cpus_available() : m.threads);
        if (!m.pool->running()) m.pool.reset(); // no thread to be had: coded on this one
    }
    return true;
}

bool AviWriter::is_open() const { return impl_->fmt != nullptr; }

void AviWriter::set_coding_threads(int threads) { impl_->threads = threads; }

// Appends the coded pictures of the pool that are ready, in order: all of
// them when `all`, else at least the oldest when the pool is full. After a
// failure the rest are dropped.
void AviWriter::drain(bool all) {
    Impl &m = *impl_;
    CodingPool &pool = *m.pool;
    for (bool first = true; !pool.empty(); first = false) {
        const std::vector<uint8_t> *coded = nullptr;
        std::string why;
        const bool wait = all || (first && pool.full());
        if (!pool.oldest(wait, &coded, &why)) return;
        if (!m.failed) {
            if (coded)
                append(coded->data(), coded->size());
            else
                m.fail(why);
        }
        pool.done();
    }
}

bool AviWriter::write(const cv::Mat &frame) {
    Impl &m = *impl_;
    if (!is_open() || m.failed || frame.size() != m.size || frame.type() != CV_8UC3) return false;
    if (m.pool) {
        drain(false); // room for this one, and what is ready into the clip
        if (m.failed) return false;
        m.pool->add(frame);
        return true;
    }
    if (!m.coder.encode(frame, m.coded)) {
        fail(m.coder.error());
        return false;
    }
    return append(m.coded.data(), m.coded.size());
}

bool AviWriter::write_coded(const uint8_t *data, size_t size) {
    if (impl_->pool) drain(true); // after the pictures given before it
    return append(data, size);
}

bool AviWriter::append(const uint8_t *data, size_t size) {
    Impl &m = *impl_;
    if (!is_open() || m.failed || !data || size == 0 || size > size_t(INT_MAX) - 64) return false;
    AVPacket *p = m.packet;
    av_packet_unref(p);
    p->data = const_cast<uint8_t *>(data);
    p->size = int(size);
    p->stream_index = 0;
    p->pts = p->dts = m.frames;
    p->duration = 1;
    p->flags = AV_PKT_FLAG_KEY;
    const int code = av_write_frame(m.fmt, p);
    p->data = nullptr;
    p->size = 0;
    if (code < 0) {
        m.fail_av(code);
        return false;
    }
    if (!m.io_ok()) return false;
    ++m.frames;
    return true;
}

void AviWriter::fail(const std::string &why) {
    if (is_open()) impl_->fail(why);
}

bool AviWriter::close() {
    Impl &m = *impl_;
    if (!m.fmt) return false;
    if (m.pool) {
        drain(true);
        m.pool.reset();
    }
    if (!m.failed) {
        const int code = av_write_trailer(m.fmt);
        if (code < 0) m.fail_av(code);
    }
    if (!m.failed) {
        avio_flush(m.io);
        if (m.io_ok()) m.put_rate();
    }
    m.release();
    if (!m.failed && !m.out->commit()) m.fail(reason(m.out->error() ? m.out->error() : EIO));
    m.out.reset(); // a clip not committed is removed here
    return !m.failed;
}

int AviWriter::frames() const { return impl_->frames; }
const std::string &AviWriter::path() const { return impl_->path; }
const std::string &AviWriter::error() const { return impl_->error; }

std::string AviWriter::failure() const {
    std::string why = impl_->error.empty() ? "unknown error" : impl_->error;
    return "Can not write " + impl_->path + ": " + why + ".";
}
