// A scratch registry root for the registry tests: a temporary directory that is the current
// directory and the configured registry root, with the shared record buffer emptied.
#pragma once

#include "config/state.h"
#include "registry/record.h"
#include "registry/state.h"
#include "registry/writer.h"

#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

class registry_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/qsmux-registry-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        ASSERT_LT(root_.size(), sizeof registry_root);
        strcpy(registry_root, root_.c_str());
        ASSERT_EQ(chdir(root_.c_str()), 0);
        registry_buffer.reset();
        registry_buffer_size = 0;
        registry_current = {};
        registry_scan_dir.reset();
        registry_root_handle.fd.reset();
        registry_root_handle.name.clear();
    }

    void TearDown() override
    {
        if (chdir("/") != 0)
            ADD_FAILURE() << "chdir /";
        std::filesystem::remove_all(root_);
        registry_root[0] = '\0';
    }

    // Writes raw bytes as a file below the root.
    void put_file(const std::string &name, const std::vector<unsigned char> &bytes)
    {
        ASSERT_TRUE(write_bytes(root_ + "/" + name, bytes)) << name;
    }

    // Writes a record with the project's writer, creating its directory first.
    void put_record(const registry_record_def &record)
    {
        std::filesystem::create_directories(std::filesystem::path(root_ + "/" + record.name).parent_path());
        ASSERT_EQ(registry_write(root_, record), 0) << strerror(errno);
    }

    // The image the writer makes for a file at `path`.
    static std::vector<unsigned char> image_of(const registry_record_def &record, const std::string &path = "t/rec")
    {
        std::vector<unsigned char> image;
        EXPECT_EQ(registry_image(record, path, &image), 0);
        return image;
    }

    std::string root_;
};

// Little-endian field access in an image, for records that lie.
inline void put_u32(std::vector<unsigned char> &image, size_t offset, uint32_t value)
{
    memcpy(image.data() + offset, &value, sizeof value);
}
inline void put_u16(std::vector<unsigned char> &image, size_t offset, uint16_t value)
{
    memcpy(image.data() + offset, &value, sizeof value);
}

// Everything written to a temporary stream, for the printers.
class captured_stream {
public:
    captured_stream() : file_(tmpfile()) {}
    ~captured_stream() { fclose(file_); }
    captured_stream(const captured_stream &) = delete;
    captured_stream &operator=(const captured_stream &) = delete;
    FILE *get() const { return file_; }
    std::string text() const
    {
        std::string all;
        rewind(file_);
        for (int c; (c = fgetc(file_)) != EOF;)
            all += static_cast<char>(c);
        return all;
    }

private:
    FILE *file_;
};
