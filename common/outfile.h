// Output files that appear whole or not at all: the data goes to a hidden
// temporary name in the destination's folder and is renamed over the final
// name only once every write and the close have succeeded. A failure or an
// interrupt therefore leaves either the complete new file or whatever was
// there before, never a fragment under the final name.
//
//   OutputFile out(path);
//   if (!out.create() || !out.write(data, len) || !out.commit()) report(out.error());
//
// Writers that want a path of their own (cfitsio, a container muxer) take
// temp_path() after create(), close what they opened, then call commit().
// A file that is neither committed nor released is removed by the destructor.
// A final name that is a device or FIFO (/dev/null, /dev/full) is written in
// place, since renaming over it would replace the device with a file; a FIFO
// without a reader is refused (ENXIO) rather than waited on.
#pragma once

#include <cstddef>
#include <string>

class OutputFile {
  public:
    explicit OutputFile(std::string final_path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the temporary file (mode 0666 less the umask, as a plain
    // open would). False with error() set when the folder is not writable.
    bool create();
    // Writes all of len bytes (retrying short writes); false on any error.
    bool write(const void *data, size_t len);
    // Closes the temporary file (checking the close) and renames it to the
    // final name. False, with the temporary removed, on any failure.
    bool commit();
    // Closes and removes the temporary file; the final name is untouched.
    void discard();

    const std::string &path() const { return final_; }
    const std::string &temp_path() const { return temp_; }
    int fd() const { return fd_; }
    // errno of the first failure (0 when none).
    int error() const { return error_; }
    // Closes the descriptor only (for writers that reopen temp_path()).
    bool close_fd();

  private:
    std::string final_, temp_;
    int fd_ = -1;
    int error_ = 0;
    bool pending_ = false; // a temporary exists that is not yet renamed
    bool direct_ = false;  // the final name is a device or FIFO, written in place
};

// The temporary name OutputFile uses for final_path's folder and name, with
// a unique suffix: "<dir>/.<name>.<suffix>.part".
std::string output_temp_name(const std::string &final_path, const std::string &suffix);
