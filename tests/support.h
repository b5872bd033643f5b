// Small helpers shared by the unit tests: log lines without their timestamps, and a scratch host
// root that stands in for "/" through QUORVELSMUXD_ROOT.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// Drops the "Mon dd hh:mm:ss " that log_printf puts before each line.
inline std::string untimed(const std::string &log)
{
    constexpr size_t STAMP = 16;
    std::string lines;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size() - 1;
        if (end + 1 - at > STAMP)
            lines += log.substr(at + STAMP, end + 1 - at - STAMP);
        at = end + 1;
    }
    return lines;
}

// Writes raw bytes as the file `path`, making its directories; false when that failed.
inline bool write_bytes(const std::filesystem::path &path, const std::vector<unsigned char> &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

// A text in a fresh temporary file, which goes with the object (MIB definitions for readobjects).
class temp_text_file {
public:
    explicit temp_text_file(const std::string &text)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qsmux-text.XXXXXX").string();
        int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            path_ = pattern;
            close(fd);
            std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
        }
    }
    ~temp_text_file()
    {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    temp_text_file(const temp_text_file &) = delete;
    temp_text_file &operator=(const temp_text_file &) = delete;

    // Empty when no file could be made, which the reader then fails to open.
    const char *path() const { return path_.c_str(); }

private:
    std::string path_;
};

// A fresh directory named after the test process, exported as QUORVELSMUXD_ROOT while it lives.
class scratch_root {
public:
    explicit scratch_root(const std::string &tag)
        : path_(std::filesystem::temp_directory_path() / ("qsmux-" + tag + "-" + std::to_string(getpid())))
    {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
        setenv("QUORVELSMUXD_ROOT", path_.c_str(), 1);
    }
    ~scratch_root()
    {
        unsetenv("QUORVELSMUXD_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch_root(const scratch_root &) = delete;
    scratch_root &operator=(const scratch_root &) = delete;

    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &relative) const { return path_ / relative; }

private:
    std::filesystem::path path_;
};
