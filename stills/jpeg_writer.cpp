/*
 * Encodes 3-byte pixels with libjpeg into a temporary file that gets its final name after
 * everything has been written. write_jpeg_bgr opens the output, copies the picture into the row
 * buffers, runs the encoder on the output's stream, and then finishes or discards the file.
 * Libjpeg errors come back by a long jump and become a false return with a text.
 */
#include "jpeg_writer.h"

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <unistd.h>

#include <jpeglib.h>

#include "outfile.h"
#include "say.h"

void JpegRows::allocate(int width, int height) {
    width_ = width > 0 ? width : 0;
    height_ = height > 0 ? height : 0;
    rows_.clear();
    pointers_.clear();
    rows_.reserve(size_t(height_));
    for (int i = 0; i < height_; ++i) {
        rows_.emplace_back(new uint8_t[size_t(width_) * 3 + 1]()); // + 1: never a zero-length array
        // The pointer is to the heap array, not to the vector's element, so it holds until the
        // next allocate.
        pointers_.push_back(rows_.back().get());
    }
}

namespace {

// The error manager: libjpeg's standard one for the message texts, with an
// exit that jumps back into the call that failed instead of ending the
// process.
struct ErrorManager {
    jpeg_error_mgr std; // first: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void error_exit(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    // Libjpeg does not expect error_exit to return. A long jump runs no destructors, so the
    // guarded functions keep no local objects that need one.
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt-data notes) are not an encoder failure: keep them quiet.
void output_message(j_common_ptr) {}

} // namespace

struct JpegEncoder::Impl {
    jpeg_compress_struct cinfo;
    ErrorManager jerr;
};

// The setjmp must be in the frame of the function that calls libjpeg; a
// macro keeps each call site to one line.
#define JPEG_GUARD(impl, on_error)                                                                           \
    if (setjmp((impl)->jerr.jump)) {                                                                         \
        error_ = (impl)->jerr.message;                                                                       \
        jpeg_abort_compress(&(impl)->cinfo);                                                                 \
        on_error;                                                                                            \
    }

JpegEncoder::JpegEncoder() : impl_(new Impl) {
    std::memset(&impl_->cinfo, 0, sizeof impl_->cinfo);
    impl_->cinfo.err = jpeg_std_error(&impl_->jerr.std);
    impl_->jerr.std.error_exit = error_exit;
    impl_->jerr.std.output_message = output_message;
    impl_->jerr.message[0] = 0;
    // An error while creating lands here with created_ still false; the other calls then refuse to
    // work and the destructor leaves the compression object alone.
    if (setjmp(impl_->jerr.jump)) {
        error_ = impl_->jerr.message;
        return;
    }
    jpeg_create_compress(&impl_->cinfo);
    created_ = true;
}

JpegEncoder::~JpegEncoder() {
    if (created_) jpeg_destroy_compress(&impl_->cinfo);
}

bool JpegEncoder::attach(FILE *file) {
    if (!created_) return false;
    // Each call sets the jump target anew, since a jump into a function that has already returned
    // is undefined. The abort puts the object back to idle, ready for another image.
    JPEG_GUARD(impl_, return false);
    jpeg_stdio_dest(&impl_->cinfo, file);
    return true;
}

bool JpegEncoder::set_picture(int width, int height, JpegOrder order) {
    if (!created_) return false;
    JPEG_GUARD(impl_, return false);
    jpeg_compress_struct &c = impl_->cinfo;
    c.image_width = JDIMENSION(width > 0 ? width : 0);
    c.image_height = JDIMENSION(height > 0 ? height : 0);
    c.input_components = 3;
    // The input colour space has to be set before jpeg_set_defaults, which derives the file's
    // colour space from it. JCS_EXT_BGR is a libjpeg-turbo extension that takes B, G, R without
    // swapping bytes first.
    c.in_color_space = order == JpegOrder::RGB ? JCS_RGB : JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    return true;
}

// Needs attach and set_picture first, with the same height: jpeg_finish_compress reports an error
// when fewer rows were written than the picture has.
bool JpegEncoder::encode(uint8_t **rows, int height) {
    if (!created_) return false;
    JPEG_GUARD(impl_, return false);
    jpeg_compress_struct &c = impl_->cinfo;
    jpeg_start_compress(&c, TRUE);
    jpeg_write_scanlines(&c, rows, JDIMENSION(height > 0 ? height : 0));
    jpeg_finish_compress(&c);
    return true;
}

#undef JPEG_GUARD

JpegOutput::JpegOutput(std::string path) : out_(std::make_unique<OutputFile>(std::move(path))) {}

JpegOutput::~JpegOutput() { discard(); }

const std::string &JpegOutput::path() const { return out_->path(); }

bool JpegOutput::open() {
    discard();
    error_.clear();
    if (!out_->create()) {
        error_ = std::strerror(out_->error());
        return false;
    }
    // The stream gets a descriptor of its own, so that closing it leaves the
    // temporary file to OutputFile to close (checked) and rename.
    int fd = dup(out_->fd());
    file_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file_) {
        // The reason is taken before close can change errno. Without a stream, nothing else would
        // close the duplicate descriptor.
        error_ = std::strerror(errno);
        if (fd >= 0) close(fd);
        out_->discard();
        return false;
    }
    return true;
}

bool JpegOutput::finish() {
    if (!file_) {
        // After a failed open its reason is kept; EBADF stands for a finish with no open before
        // it.
        if (error_.empty()) error_ = std::strerror(EBADF);
        return false;
    }
    // The stdio destination flushes with fflush only: a full disk shows at
    // the flush or the close.
    errno = 0;
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    int err = errno;
    // fclose stands first in the condition so that the stream is released even after a failed
    // flush. Its own error counts only if the flush went well, which keeps the first cause.
    if (std::fclose(file_) != 0 && ok) {
        ok = false;
        err = errno;
    }
    // Cleared even on failure, because fclose has ended the stream and discard would otherwise
    // close it again.
    file_ = nullptr;
    if (!ok) {
        // A write that failed during encoding can leave the stream's error flag set while errno is
        // 0 here; EIO then supplies the text.
        error_ = std::strerror(err ? err : EIO);
        out_->discard();
        return false;
    }
    if (!out_->commit()) {
        error_ = std::strerror(out_->error() ? out_->error() : EIO);
        return false;
    }
    return true;
}

void JpegOutput::discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    out_->discard();
}

JpegResult write_jpeg_bgr(const std::string &path, const uint8_t *pixels, size_t stride, int width,
                          int height, JpegRows &rows, std::string *detail) {
    // Checked before the output is opened, as the copy below would run past the row buffers.
    if (width > rows.width() || height > rows.height()) {
        if (detail) *detail = "picture larger than the row buffers";
        return JpegResult::TooLarge;
    }
    JpegOutput out(path);
    if (!out.open()) {
        if (detail) *detail = out.error();
        return JpegResult::OpenFailed;
    }
    bool encoded = false;
    std::string why;
    {
        // The inner scope ends the encoder before its stream is closed. Its error text is copied
        // out because it goes with it.
        JpegEncoder enc;
        if (enc.attach(out.file()) && enc.set_picture(width, height, JpegOrder::BGR)) {
            // Drops the padding between rows: with width 5 and stride 16, row 2 starts at byte 32
            // and 15 bytes are copied.
            for (int i = 0; i < height; ++i)
                std::memcpy(rows.row(i), pixels + size_t(i) * stride, size_t(width) * 3);
            encoded = enc.encode(rows.pointers(), height);
        }
        if (!encoded) why = enc.error();
    }
    if (!encoded) {
        out.discard();
        if (detail) *detail = why;
        return JpegResult::EncodeFailed;
    }
    if (!out.finish()) {
        if (detail) *detail = out.error();
        return JpegResult::WriteFailed;
    }
    return JpegResult::Ok;
}

bool save_jpeg_bgr(const std::string &path, const uint8_t *pixels, size_t stride, int width, int height,
                   JpegRows &rows) {
    std::string why;
    switch (write_jpeg_bgr(path, pixels, stride, width, height, rows, &why)) {
    case JpegResult::Ok:
        say("Saved JPEG image to %s\n", path.c_str());
        return true;
    case JpegResult::OpenFailed:
        say("Can not open JPEG image file %s: %s\n", path.c_str(), why.c_str());
        break;
    case JpegResult::TooLarge:
        say("JPEG image %s not saved: frame of %d x %d is larger than the picture.\n", path.c_str(), width,
            height);
        break;
    case JpegResult::EncodeFailed:
    case JpegResult::WriteFailed:
        say("Can not write JPEG image to %s: %s\n", path.c_str(), why.c_str());
        break;
    }
    return false;
}
