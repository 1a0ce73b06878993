/*
 * Reads a whole AVI into memory, walks its chunks recursively and decodes each video chunk with
 * libjpeg, stopping at the first problem. The walk and its nested calls share one ClipCheck, whose
 * non-empty problem ends every level. libjpeg reports through callbacks that keep the first
 * message; a fatal error jumps back into the decoding function, while a warning lets decoding go
 * on but still fails the picture.
 */
#include "avi_frames.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

namespace {

// pub must stay the first member: the callbacks get only a pointer to it and cast that back to the
// whole struct.
struct Strict {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    std::string message;
};

void keep_message(j_common_ptr c) {
    auto *s = reinterpret_cast<Strict *>(c->err);
    if (!s->message.empty()) return;
    char text[JMSG_LENGTH_MAX];
    c->err->format_message(c, text);
    s->message = text;
}

void on_warning(j_common_ptr c, int level) {
    if (level < 0) { // a warning: damaged data
        // This handler replaces libjpeg's own, so it has to keep the count that the final verdict
        // reads.
        ++c->err->num_warnings;
        keep_message(c);
    }
}

void on_error(j_common_ptr c) {
    keep_message(c);
    // libjpeg requires error_exit not to return, so control goes back to the setjmp point.
    std::longjmp(reinterpret_cast<Strict *>(c->err)->jump, 1);
}

uint32_t le32(const uint8_t *p) {
    // Least significant byte first: 10 27 00 00 (hex) gives 0x2710, or 10000.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool is_video_chunk(const uint8_t *id) {
    return id[0] >= '0' && id[0] <= '9' && id[1] >= '0' && id[1] <= '9' && id[2] == 'd' &&
           (id[3] == 'c' || id[3] == 'b');
}

void walk(const std::vector<uint8_t> &file, size_t begin, size_t end, ClipCheck &out) {
    size_t at = begin;
    while (out.problem.empty() && at + 8 <= end) {
        const uint8_t *id = &file[at];
        const size_t size = le32(&file[at + 4]);
        const size_t body = at + 8;
        // Comparing with the room left, not adding to body, cannot wrap, as body is at most end
        // here.
        if (size > end - body) {
            out.problem =
                "chunk " + std::string(reinterpret_cast<const char *>(id), 4) + " runs past its list";
            return;
        }
        if (std::memcmp(id, "RIFF", 4) == 0 || std::memcmp(id, "LIST", 4) == 0) {
            // The list's four-byte type precedes its first chunk.
            if (size >= 4) walk(file, body + 4, body + size, out);
        } else if (is_video_chunk(id)) {
            const int n = out.frames++;
            int w = 0, h = 0;
            std::string why;
            bool clean = size > 0 && jpeg_decodes_clean(&file[body], size, &why, &w, &h);
            if (size == 0) why = "empty";
            if (clean && n > 0 && (w != out.width || h != out.height)) {
                clean = false;
                why = "size " + std::to_string(w) + " x " + std::to_string(h) +
                      " differs from the first frame's";
            }
            if (!clean) {
                if (why.empty()) why = "does not decode";
                out.problem = "frame " + std::to_string(n) + ": " + why;
                return;
            }
            out.width = w;
            out.height = h;
        }
        // A body of 5 bytes at 20 puts the next chunk at 26.
        at = body + size + (size & 1); // chunks are padded to even sizes
    }
}

} // namespace

bool jpeg_decodes_clean(const uint8_t *data, size_t size, std::string *problem, int *width, int *height) {
    jpeg_decompress_struct d;
    Strict err;
    d.err = jpeg_std_error(&err.pub);
    err.pub.emit_message = on_warning;
    err.pub.error_exit = on_error;
    std::vector<uint8_t> row;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        if (problem) *problem = err.message;
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    row.resize(size_t(d.output_width) * size_t(d.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (d.output_scanline < d.output_height)
        jpeg_read_scanlines(&d, rows, 1);
    jpeg_finish_decompress(&d);
    if (width) *width = int(d.output_width);
    if (height) *height = int(d.output_height);
    // Read only after finishing, since the data up to the end marker can still raise warnings.
    const bool clean = err.pub.num_warnings == 0;
    jpeg_destroy_decompress(&d);
    if (!clean && problem) *problem = err.message;
    return clean;
}

ClipCheck check_clip(const std::string &path) {
    ClipCheck out;
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        out.problem = "cannot open " + path;
        return out;
    }
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(&file[8], "AVI ", 4) != 0) {
        out.problem = "not an AVI file";
        return out;
    }
    // Starting at 0 treats RIFF itself as a chunk, so further RIFF chunks after the first are
    // walked too.
    walk(file, 0, file.size(), out);
    if (out.problem.empty() && out.frames == 0) out.problem = "no video frames";
    return out;
}
