/*
 * Runs file reads and writes as jobs on worker threads, or on the calling thread when there are
 * none. A queued job is counted in its Batch before a worker can take it, and the worker lowers
 * the count afterwards, so waiting on the batch means waiting for 0. FrameReader posts one job per
 * block and adds up their byte counts in wait(); StackWriter posts a single job and commits or
 * discards the file in wait(). Between start() and wait() the jobs use the object and the caller's
 * buffer, so both must stay in place.
 */
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

IoPool::IoPool(int threads) {
    for (int i = 0; i < threads; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break; // fewer workers; with none the jobs run where they are posted
        }
    }
}

IoPool::~IoPool() {
    {
        std::lock_guard lk(m_);
        // Set under m_, so a worker that has just tested its condition cannot go to sleep and miss
        // the notify. Jobs still queued are run before the workers leave.
        quit_ = true;
    }
    cv_.notify_all();
    for (std::thread &t : workers_)
        t.join();
}

void IoPool::Batch::wait() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [this] { return left_ == 0; });
}

bool IoPool::Batch::idle() {
    std::lock_guard lk(m_);
    return left_ == 0;
}

void IoPool::post(Batch &batch, std::function<void()> job) {
    // An inline job never touches the batch's count, so a later wait() returns at once.
    if (workers_.empty()) {
        job();
        return;
    }
    {
        // Counted before it is queued: otherwise wait() could see 0 while the job is still
        // pending.
        std::lock_guard lk(batch.m_);
        ++batch.left_;
    }
    {
        std::lock_guard lk(m_);
        jobs_.emplace_back(&batch, std::move(job));
    }
    cv_.notify_one();
}

void IoPool::work() {
    for (;;) {
        std::pair<Batch *, std::function<void()>> item;
        {
            std::unique_lock lk(m_);
            cv_.wait(lk, [this] { return quit_ || !jobs_.empty(); });
            // Woken with an empty queue means quit_ is set.
            if (jobs_.empty()) return;
            item = std::move(jobs_.front());
            jobs_.pop_front();
        }
        item.second();
        Batch &b = *item.first;
        // The notify happens with the lock held: a waiter may destroy the batch once wait()
        // returns, and it cannot see 0 before this lock is released.
        std::lock_guard lk(b.m_);
        if (--b.left_ == 0) b.cv_.notify_all();
    }
}

std::vector<std::pair<size_t, size_t>> io_blocks(size_t len, int threads) {
    constexpr size_t kMin = size_t(1) << 20;
    constexpr size_t kAlign = size_t(64) << 10;
    std::vector<std::pair<size_t, size_t>> blocks;
    size_t parts = std::max(1, threads);
    // Rounded up twice, then raised to kMin. For 24660480 bytes and 4 threads, 6165120 becomes
    // 6225920, giving three such blocks and a last one of 5982720. For 3 MiB and 8 threads, 384
    // KiB is raised to 1 MiB, giving three blocks.
    size_t block = (len + parts - 1) / parts;
    block = (block + kAlign - 1) / kAlign * kAlign;
    block = std::max(block, kMin);
    for (size_t off = 0; off < len; off += block)
        blocks.emplace_back(off, std::min(block, len - off));
    if (blocks.empty()) blocks.emplace_back(0, 0);
    return blocks;
}

namespace {

// Reads len bytes at off; the bytes read (fewer at the end of the file or
// on an error).
// data is where the block goes (the frame's start + off).
long read_block(int fd, char *data, size_t off, size_t len) {
    size_t done = 0;
    while (done < len) {
        // pread takes its own offset and leaves the file position alone, so several jobs can share
        // one descriptor.
        ssize_t r = pread(fd, data + done, len - done, off_t(off + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        done += size_t(r);
    }
    return long(done);
}

} // namespace

void FrameReader::start(const std::string &path, void *data, size_t bytes, IoPool *pool) {
    result_ = FileRead{};
    active_ = true;
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        result_.error = errno;
        return;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        result_.regular = false;
        result_.size = 0;
        return;
    }
    result_.size = long(st.st_size);
    if (size_t(st.st_size) < bytes) return; // too short to be a frame: not read
    auto blocks = io_blocks(bytes, pool ? pool->threads() : 1);
    // Sized before the first job is posted, because the jobs write their slots concurrently and a
    // later resize could move them.
    got_.assign(blocks.size(), 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto job = [this, i, off = blocks[i].first, len = blocks[i].second, data] {
            got_[i] = read_block(fd_, static_cast<char *>(data) + off, off, len);
        };
        if (pool)
            pool->post(batch_, job);
        else
            job();
    }
}

FileRead FrameReader::wait() {
    // A repeated wait() returns the same result without adding the counts again.
    if (!active_) return result_;
    batch_.wait();
    for (long g : got_)
        result_.got += g;
    got_.clear();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    active_ = false;
    return result_;
}

FileRead read_frame_file(const std::string &path, void *data, size_t bytes) {
    FrameReader r;
    r.start(path, data, bytes, nullptr);
    return r.wait();
}

bool StackWriter::start(const std::string &path, const void *data, size_t len, IoPool *pool) {
    path_ = path;
    active_ = true;
    started_ = false;
    error_ = 0;
    out_ = std::make_unique<OutputFile>(path);
    if (!out_->create()) {
        error_ = out_->error();
        return false;
    }
    started_ = true;
    // One job: writes into one file take the file's lock in turn, so a file
    // goes no faster in blocks; several files at once do.
    errors_.assign(1, 0);
    auto job = [this, data, len] {
        // EIO stands in when the failure left no error number, so that it is not taken for
        // success.
        errors_[0] = out_->write(data, len) ? 0 : (out_->error() ? out_->error() : EIO);
    };
    if (pool)
        pool->post(batch_, job);
    else
        job();
    return true;
}

bool StackWriter::done() { return !active_ || !started_ || batch_.idle(); }

bool StackWriter::wait() {
    if (!active_) return error_ == 0;
    active_ = false;
    if (!started_) {
        out_.reset();
        return false;
    }
    batch_.wait();
    for (int e : errors_)
        if (e && !error_) error_ = e;
    errors_.clear();
    bool ok = error_ == 0 && out_->commit();
    if (!ok && !error_) error_ = out_->error() ? out_->error() : EIO;
    if (!ok) out_->discard();
    out_.reset();
    return ok;
}
