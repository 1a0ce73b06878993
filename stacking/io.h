// Frame files read and stack files written by several threads at once.
// A single thread copies a cached file at about the speed of one core's
// memcpy. A frame of 4056 x 3040 split into blocks that a small pool reads
// (pread) side by side goes several times as fast; writes into one file
// take the file's lock in turn, so a stack file is one job and several
// stack files are written at once instead. The pool's threads sleep on a
// condition variable between jobs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "blocks.h"
#include "outfile.h"

class IoPool {
  public:
    // threads workers; 0 or less: the jobs run on the posting thread.
    explicit IoPool(int threads);
    ~IoPool();
    IoPool(const IoPool &) = delete;
    IoPool &operator=(const IoPool &) = delete;

    int threads() const { return int(workers_.size()); }

    // Jobs posted under one Batch; wait() returns when all of them are done.
    class Batch {
      public:
        void wait();
        bool idle();

      private:
        friend class IoPool;
        std::mutex m_;
        std::condition_variable cv_;
        int left_ = 0;
    };

    void post(Batch &batch, std::function<void()> job);

  private:
    void work();
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<Batch *, std::function<void()>>> jobs_;
    bool quit_ = false;
    std::vector<std::thread> workers_;
};

// f(b, e) on contiguous blocks of [0, n): one for each of the pool's
// threads and one for the calling thread; returns when all are done. A
// team that sleeps between passes (an OpenMP team may spin for
// milliseconds after each one, whatever its wait policy was meant to be).
// The blocks are those of common/blocks.h; the calling thread takes the first.
template <class F> void pool_for_blocks(IoPool &pool, size_t n, const F &f) {
    const int parts = pool.threads() + 1;
    IoPool::Batch batch;
    size_t b, e;
    for (int t = 1; t < parts; ++t) {
        block_range(n, parts, t, &b, &e);
        if (b < e) pool.post(batch, [&f, b, e] { f(b, e); });
    }
    block_range(n, parts, 0, &b, &e);
    if (b < e) f(b, e);
    batch.wait();
}

// What opening a frame file found.
struct FileRead {
    long size = -1;      // the file's size; -1: it could not be opened
    long got = 0;        // bytes read
    bool regular = true; // false: not a regular file (FIFO, device, folder), not read
    int error = 0;       // errno when it could not be opened
};

// Opens path without ever blocking (a FIFO without a writer is refused at
// once) and reads its first bytes bytes into data, in blocks on pool
// (pool null: on this thread). A file that is not regular, or shorter than
// bytes, is not read at all.
class FrameReader {
  public:
    // Starts the read; wait() gives the result.
    void start(const std::string &path, void *data, size_t bytes, IoPool *pool);
    FileRead wait();
    bool active() const { return active_; }

  private:
    IoPool::Batch batch_;
    FileRead result_;
    int fd_ = -1;
    bool active_ = false;
    std::vector<long> got_; // bytes each block read
};

// Reads a frame file on this thread.
FileRead read_frame_file(const std::string &path, void *data, size_t bytes);

// Writes len bytes as the file path through OutputFile (whole or not at
// all), on a thread of pool. wait() commits the file and returns whether it
// is complete under its name; error() tells why not.
class StackWriter {
  public:
    // False when the file cannot be created (wait() then says so).
    bool start(const std::string &path, const void *data, size_t len, IoPool *pool);
    // True when wait() would not block.
    bool done();
    bool wait();
    bool active() const { return active_; }
    const std::string &path() const { return path_; }
    int error() const { return error_; }

  private:
    IoPool::Batch batch_;
    std::unique_ptr<OutputFile> out_;
    std::string path_;
    std::vector<int> errors_; // errno of each block, 0 when written
    bool active_ = false;
    bool started_ = false;
    int error_ = 0;
};

// The blocks a read of len bytes is split into for a pool of threads
// workers: at least 1 MiB each (smaller files are one block), about one
// per worker.
std::vector<std::pair<size_t, size_t>> io_blocks(size_t len, int threads);
