// Move-only owners of open files, a descriptor and a stdio stream, and a write of a whole buffer.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <unistd.h>

class unique_fd {
public:
    explicit unique_fd(int fd = -1) : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    unique_fd &operator=(unique_fd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_fd() { close_now(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes what is held and holds `fd` instead.
    void reset(int fd = -1)
    {
        close_now();
        fd_ = fd;
    }
    // Hands the descriptor over without closing it.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes at once and reports the result, which a destructor would lose.
    int close_now()
    {
        int result = fd_ < 0 ? 0 : close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

struct file_closer {
    void operator()(FILE *file) const { fclose(file); }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// Writes all `length` bytes of `data` to `fd`, again after an interruption or a short write; false
// when a write fails or writes nothing.
inline bool write_all(int fd, const void *data, size_t length)
{
    auto *bytes = static_cast<const unsigned char *>(data);
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}
