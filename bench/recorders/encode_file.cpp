// The encoding pass on raw frames from a file, for encode_vs_ffmpeg.sh,
// which times it beside the ffmpeg tool doing the same job on the same file.
//
//   bench_encode_file dump W H N SCENE OUT.raw   N frames of the simulated camera's SCENE
//   bench_encode_file pass RAW W H OUT.avi THREADS LOOPS
//       the burst in RAW delivered as the camera does (outside the timing),
//       then encode_burst into OUT.avi, LOOPS times; prints
//       "seconds FRAMES bytes_per_frame" for the passes alone
//   bench_encode_file develop RAW W H OUT.bgr     the developed pictures (the pass's lossless source)
//   bench_encode_file psnr CLIP REF.bgr W H       mean luma PSNR of the clip's frames against REF
//       (over the frames that differ; inf when none does)
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "avi.h"
#include "encoder.h"
#include "frame.h"
#include "say.h"

namespace {

// What dump shares with capture_frame: dump fills in the file, frame count and frame size, and the
// callback writes frames and advances got. The mutex covers got and the writes, since dump polls
// while frames are still being delivered.
struct Capture {
    std::mutex m;
    int want = 0;
    std::FILE *out = nullptr;
    int got = 0;
    size_t bytes = 0;
};
Capture capture;

// Ownership of raw is taken before the size and count checks, so a frame that is not written is
// handled the same way as one that is.
void capture_frame(tova_handle_t, FrameRecord *raw) {
    OwnedFrame f = own_frame(raw);
    std::lock_guard<std::mutex> lock(capture.m);
    // The stream runs on until dump notices the count, so frames beyond want arrive here and must
    // not lengthen the file.
    if (capture.got < capture.want && size_t(f->width) * size_t(f->height) == capture.bytes) {
        std::fwrite(f->data, 1, capture.bytes, capture.out);
        ++capture.got;
    }
}
void ignore_drop(int32_t) {}

int dump(int w, int h, int n, const std::string &scene, const std::string &out) {
    // mkdtemp replaces the X's in this array, so dir later holds the real name that rmdir needs.
    char dir[] = "/tmp/bench-dump-XXXXXX";
    const std::string profile = std::string(mkdtemp(dir)) + "/burst.profile";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // profile before tova_read_profile opens it.
    std::ofstream(profile) << "width = " << w << "\nheight = " << h << "\nfps = 1000\nscene = " << scene
                           << "\nseed = 1\n";
    capture.out = std::fopen(out.c_str(), "wb");
    if (!capture.out) return 1;
    // Set without the lock because the callback is not registered until tova_initialize below.
    capture.want = n;
    capture.bytes = size_t(w) * size_t(h);
    SensorProfile *prof = nullptr;
    StreamConfig config{2,       1, ignore_drop,         ignore_drop, capture_frame,
                        1000000, 0, TOVA_FORMAT_MOSAIC8, 0,           2.2f};
    tova_handle_t handle = nullptr;
    int rc = 1;
    if (tova_read_profile(profile.c_str(), &prof) == 0 && tova_initialize(&handle, prof, &config) == 0) {
        if (tova_start_streaming(handle) == 0) {
            for (;;) {
                {
                    // The inner block releases the lock before the sleep; holding it through
                    // usleep would keep capture_frame waiting.
                    std::lock_guard<std::mutex> lock(capture.m);
                    if (capture.got >= n) break;
                }
                usleep(1000);
            }
            tova_stop_streaming(handle);
            rc = 0;
        }
        tova_flush_event(handle);
        tova_finalize(handle);
    }
    // The profile goes first, as rmdir removes only an empty directory.
    std::remove(profile.c_str());
    rmdir(dir);
    std::lock_guard<std::mutex> lock(capture.m);
    // fclose writes out what is still buffered, so a full disk may show only here; it turns a
    // successful capture into a failure.
    rc = std::fclose(capture.out) == 0 ? rc : 1;
    return rc;
}

// Splits the file into frames of the given size and drops an incomplete tail: at 640 x 480 a frame
// is 307200 bytes, so a file of 700000 bytes gives two frames. A file that cannot be opened gives
// none.
std::vector<std::vector<uint8_t>> read_frames(const std::string &path, size_t bytes) {
    std::vector<std::vector<uint8_t>> frames;
    std::ifstream in(path, std::ios::binary);
    for (;;) {
        std::vector<uint8_t> f(bytes);
        if (!in.read(reinterpret_cast<char *>(f.data()), std::streamsize(bytes))) break;
        frames.push_back(std::move(f));
    }
    return frames;
}

int pass(const std::string &raw, int w, int h, const std::string &out, int threads, int loops) {
    const auto frames = read_frames(raw, size_t(w) * size_t(h));
    const int n = int(frames.size());
    if (n == 0) return 1;
    double seconds = 0;
    long long bytes = 0;
    for (int l = 0; l < loops; ++l) {
        Burst burst;
        if (!burst.reset(n)) return 1;
        for (int i = 0; i < n; ++i) { // as the library hands them over
            // Record and pixels are separate malloc blocks handed to own_frame, so nothing is
            // freed here. Copying leaves frames intact for the next loop.
            auto *f = static_cast<FrameRecord *>(std::malloc(sizeof(FrameRecord)));
            *f = FrameRecord{0, w, h, TOVA_FORMAT_MOSAIC8, std::malloc(frames[size_t(i)].size())};
            std::memcpy(f->data, frames[size_t(i)].data(), frames[size_t(i)].size());
            burst.put(i, own_frame(f));
        }
        // The clock starts once the burst is filled and stops after close, so opening and
        // finishing the file count towards the time.
        const auto t0 = std::chrono::steady_clock::now();
        AviWriter writer;
        if (!writer.open(out, 25, {w, h})) return 1;
        say_capture_begin();
        encode_burst(
            burst, n, {w, h}, writer, [] { return false; }, threads);
        say_capture_end();
        if (!writer.close()) {
            std::fprintf(stderr, "%s\n", writer.failure().c_str());
            return 1;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        struct stat st {};
        // Taken after close, so the size is that of the finished file, container overhead
        // included.
        stat(out.c_str(), &st);
        bytes += st.st_size;
    }
    // Seconds are the total over the loops, while bytes are averaged: two loops over 100 frames,
    // each giving a 5000000-byte file, print 200 frames and 50000.0.
    std::printf("%.6f %d %.1f\n", seconds, n * loops, double(bytes) / double(n * loops));
    return 0;
}

int develop_all(const std::string &raw, int w, int h, const std::string &out) {
    std::FILE *f = std::fopen(out.c_str(), "wb");
    if (!f) return 1;
    cv::Mat bayer = make_mosaic_image(w, h), rgb;
    for (const auto &r : read_frames(raw, size_t(w) * size_t(h))) {
        copy_mosaic(r.data(), w, h, bayer);
        develop(bayer, rgb, true);
        // Written row by row, w * 3 bytes each, so the file is packed as psnr reads it, whatever
        // the row stride of rgb.
        for (int y = 0; y < h; ++y)
            std::fwrite(rgb.ptr(y), 1, size_t(w) * 3, f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

int psnr(const std::string &clip, const std::string &ref, int w, int h) {
    cv::VideoCapture cap(clip, cv::CAP_FFMPEG);
    std::ifstream in(ref, std::ios::binary);
    cv::Mat want(h, w, CV_8UC3), got, yw, yg;
    double sum = 0;
    int n = 0, lossy = 0;
    // Stops at the end of the shorter input; surplus frames in the other are not compared.
    while (cap.read(got) && in.read(reinterpret_cast<char *>(want.data), std::streamsize(want.total() * 3))) {
        cv::cvtColor(want, yw, cv::COLOR_BGR2GRAY);
        cv::cvtColor(got, yg, cv::COLOR_BGR2GRAY);
        ++n;
        if (cv::norm(yw, yg, cv::NORM_INF) == 0) continue; // identical: no finite PSNR
        sum += cv::PSNR(yw, yg);
        ++lossy;
    }
    if (n == 0) return 1;
    // The mean is over differing frames but the count covers all compared: one identical frame and
    // two at 40 and 42 dB print "41.00 3".
    if (lossy == 0)
        std::printf("inf %d\n", n);
    else
        std::printf("%.2f %d\n", sum / lossy, n);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    // argc includes the program name and the command, so dump's five arguments make 7.
    if (cmd == "dump" && argc == 7)
        return dump(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5], argv[6]);
    if (cmd == "pass" && argc == 8)
        return pass(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5], std::atoi(argv[6]),
                    std::atoi(argv[7]));
    if (cmd == "develop" && argc == 6)
        return develop_all(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    if (cmd == "psnr" && argc == 6) return psnr(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
    std::fprintf(stderr,
                 "usage: %s dump W H N SCENE OUT.raw | pass RAW W H OUT.avi THREADS LOOPS |"
                 " develop RAW W H OUT.bgr | psnr CLIP REF.bgr W H\n",
                 argv[0]);
    return 2;
}
