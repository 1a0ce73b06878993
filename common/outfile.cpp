/*
 * Writes a file under a temporary name and renames it into place at the end, or writes directly to
 * a device or FIFO. create() opens the descriptor, write() fills it, and commit() closes and
 * renames; discard() drops an unfinished file and also runs from create() and the destructor. They
 * share pending_, which says that there is still something to finish, and error_, which keeps the
 * first failure until the next create().
 */
#include "outfile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Shared by every OutputFile in the process, so two writers of the same final name get different
// temporary names; the process id separates processes.
std::atomic<unsigned> serial{0};
}

std::string output_temp_name(const std::string &final_path, const std::string &suffix) {
    std::string::size_type slash = final_path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    return dir + "." + name + "." + suffix + ".part";
}

OutputFile::OutputFile(std::string final_path) : final_(std::move(final_path)) {}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create() {
    discard();
    error_ = 0;
    direct_ = false;
    // A device, FIFO or other non-regular file under the final name is
    // written in place: renaming over it would replace it with a file.
    struct stat st {};
    if (::stat(final_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // O_NONBLOCK serves the open alone; it is cleared below so that writes to a slow reader
        // wait instead of failing with EAGAIN.
        fd_ = ::open(final_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) {
            error_ = errno;
            return false;
        }
        int flags = fcntl(fd_, F_GETFL);
        if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        temp_ = final_;
        direct_ = true;
        pending_ = true;
        return true;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix = std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
        temp_ = output_temp_name(final_, suffix);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            pending_ = true;
            return true;
        }
        if (errno != EEXIST) break;
    }
    error_ = errno;
    temp_.clear();
    return false;
}

bool OutputFile::write(const void *data, size_t len) {
    if (fd_ < 0) {
        if (!error_) error_ = EBADF;
        return false;
    }
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = ::write(fd_, p, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (!error_) error_ = errno;
            return false;
        }
        if (n == 0) {
            if (!error_) error_ = ENOSPC;
            return false;
        }
        p += n;
        len -= size_t(n);
    }
    return true;
}

bool OutputFile::close_fd() {
    if (fd_ < 0) return true;
    int r = ::close(fd_);
    fd_ = -1;
    // fd_ is already -1, so an interrupted close is not retried: on Linux the descriptor is gone
    // by then.
    if (r != 0 && errno != EINTR) {
        if (!error_) error_ = errno;
        return false;
    }
    return true;
}

bool OutputFile::commit() {
    if (!pending_) {
        if (!error_) error_ = EBADF;
        return false;
    }
    // close_fd() comes first so that the descriptor is closed even after a failed write; the kept
    // error_ still stops the rename.
    bool ok = close_fd() && error_ == 0;
    if (direct_) {
        pending_ = false;
        return ok;
    }
    if (ok && std::rename(temp_.c_str(), final_.c_str()) != 0) {
        error_ = errno;
        ok = false;
    }
    if (!ok) {
        discard();
        return false;
    }
    pending_ = false;
    temp_.clear();
    return true;
}

void OutputFile::discard() {
    close_fd();
    // In direct mode temp_ is the final name itself, so it must not be unlinked.
    if (pending_ && direct_) {
        pending_ = false;
    } else if (pending_) {
        ::unlink(temp_.c_str());
        pending_ = false;
    }
}
