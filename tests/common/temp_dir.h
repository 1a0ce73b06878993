// A scratch folder of a test (profiles, logs, clips, raw files), made
// fresh under the system's temporary folder ($TMPDIR or /tmp) and removed
// with everything in it when the TempDir goes away. Every unit test and
// fuzz harness that writes files makes its folder this way.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

class TempDir {
  public:
    // tag: the start of the folder's name, to tell whose folder was left
    // behind by a test that crashed.
    explicit TempDir(const std::string &tag = "suite-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (tag + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Writes text to the file name in the folder; returns its path.
    std::string write(const std::string &name, const std::string &text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    std::vector<std::string> lines(const std::string &name) const {
        std::ifstream in(file(name));
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }

  private:
    std::string path_;
};
