// A move-only owner of one file descriptor, for the record reader and writer.
#pragma once

#include <unistd.h>

class unique_fd {
public:
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;
    unique_fd &operator=(unique_fd &&) = delete;
    ~unique_fd() { close_now(); }

    int get() const { return fd_; }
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
