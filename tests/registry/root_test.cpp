// Reading beneath the registry root: what a name may lead to, what is read as a record, and how
// much a record may claim. Every refused case is something an agent's directory can hold.
#include "fixture.h"
#include "tests/table.h"

#include "registry/root.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t TOTAL_SIZE_AT = 232;

// A record of `total` bytes: a header-only image whose total_size claims them, padded with zeros
// (bytes past the item table and data area are allowed).
std::vector<unsigned char> header_claiming(uint32_t total)
{
    registry_record_def record;
    record.name = "t/claim";
    std::vector<unsigned char> image;
    EXPECT_EQ(registry_image(record, "t/claim", &image), 0);
    put_u32(image, TOTAL_SIZE_AT, total);
    return image;
}

class RegistryRoot : public registry_fixture {
protected:
    void SetUp() override
    {
        registry_fixture::SetUp();
        registry_record_def good;
        good.name = "t/good";
        good.items = {item_string("col", "inside")};
        put_record(good);

        outside_ = root_ + "-outside";
        fs::create_directories(outside_);
        registry_record_def secret;
        secret.name = "secret";
        secret.items = {item_string("col", "TOPSECRET")};
        ASSERT_EQ(registry_write(outside_, secret), 0);
        fs::permissions(outside_ + "/secret", fs::perms::owner_read | fs::perms::owner_write);

        fs::create_symlink("good", root_ + "/t/link");
        fs::create_symlink(outside_ + "/secret", root_ + "/t/outlink");
        fs::create_symlink("t", root_ + "/l");
        ASSERT_EQ(mkfifo((root_ + "/t/fifo").c_str(), 0666), 0);
        ASSERT_EQ(mknod((root_ + "/t/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);  // /dev/null's
        // A sparse file that claims 512 MiB, with every byte of it present as far as stat can tell.
        put_file("t/sparse", header_claiming(512u << 20));
        ASSERT_EQ(truncate((root_ + "/t/sparse").c_str(), 512 << 20), 0);
    }
    void TearDown() override
    {
        fs::remove_all(outside_);
        registry_fixture::TearDown();
    }
    std::string outside_;
};

struct beneath_case {
    const char *name;
    const char *record;  // OUTSIDE: the directory beside the root; OUT: its last component
    int error;           // 0: read
};

class Beneath : public RegistryRoot, public testing::WithParamInterface<beneath_case> {};

TEST_P(Beneath, OnlyRegularFilesBelowTheRootWithoutLinksAreRead)
{
    std::string name = GetParam().record;
    for (const auto &[mark, by] : {std::pair<std::string, std::string>{"OUTSIDE", outside_},
                                   {"OUT", fs::path(outside_).filename().string()}})
        if (size_t at = name.find(mark); at != std::string::npos)
            name.replace(at, mark.size(), by);
    size_t buffer_before = registry_buffer_size;
    errno = 0;
    const registry_record *record = registry_read(name.c_str());
    if (GetParam().error == 0) {
        ASSERT_NE(record, nullptr) << strerror(errno);
        EXPECT_STREQ(reinterpret_cast<const char *>(registry_value(record, 0)), "inside");
        return;
    }
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(errno, GetParam().error) << strerror(errno);
    EXPECT_EQ(registry_buffer_size, buffer_before) << "nothing is allocated for a record that is refused";
}

INSTANTIATE_TEST_SUITE_P(Names, Beneath,
                         testing::Values(beneath_case{"a record", "t/good", 0},
                                         beneath_case{"dot dot that stays beneath", "t/../t/good", 0},
                                         beneath_case{"link to a record beneath", "t/link", ELOOP},
                                         beneath_case{"link to a record outside", "t/outlink", ELOOP},
                                         beneath_case{"through a linked directory", "l/good", ELOOP},
                                         beneath_case{"dot dot out of the root", "../OUT/secret", EXDEV},
                                         beneath_case{"absolute name", "OUTSIDE/secret", EXDEV},
                                         beneath_case{"FIFO", "t/fifo", EINVAL},
                                         beneath_case{"directory", "t", EINVAL},
                                         beneath_case{"character device", "t/null", EINVAL},
                                         beneath_case{"missing", "t/none", ENOENT},
                                         beneath_case{"sparse file claiming 512 MiB", "t/sparse", EFBIG}),
                         case_name);

// A session leader without a terminal that opens one makes it its controlling terminal, unless it
// says O_NOCTTY: a ^C typed there would then stop the daemon. The terminal is mounted over a row
// file (a device node of its own would not open: a pseudo-terminal opens only through its devpts).
TEST_F(RegistryRoot, TerminalIsNeverTakenAsTheControllingTerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string terminal = ptsname(master);
    put_file("t/tty", {});
    pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(terminal.c_str(), (root_ + "/t/tty").c_str(), nullptr, MS_BIND, nullptr) != 0)
            _exit(3);
        setsid();
        bool read = registry_read("t/tty") != nullptr;
        int tty = open("/dev/tty", O_RDONLY);  // only a controlling terminal opens here
        _exit(read ? 2 : tty >= 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the terminal became the reader's; 2: it was read as a record; 3: no mount";
}

TEST_F(RegistryRoot, RecordSizeIsBoundedBeforeAnythingIsAllocated)
{
    put_file("t/max", header_claiming(REGISTRY_RECORD_MAX));
    ASSERT_EQ(truncate((root_ + "/t/max").c_str(), REGISTRY_RECORD_MAX), 0);
    put_file("t/over", header_claiming(REGISTRY_RECORD_MAX + 1));
    ASSERT_EQ(truncate((root_ + "/t/over").c_str(), REGISTRY_RECORD_MAX + 1), 0);
    EXPECT_NE(registry_read("t/max"), nullptr);
    errno = 0;
    EXPECT_EQ(registry_read("t/over"), nullptr);
    EXPECT_EQ(errno, EFBIG);
}

TEST_F(RegistryRoot, BufferGivesBackTheMemoryOfAnUnusuallyLargeRecord)
{
    put_file("t/large", header_claiming(300000));
    ASSERT_EQ(truncate((root_ + "/t/large").c_str(), 300000), 0);
    ASSERT_NE(registry_read("t/large"), nullptr);
    EXPECT_EQ(registry_buffer_size, 300000u);
    ASSERT_NE(registry_read("t/good"), nullptr);
    EXPECT_LE(registry_buffer_size, REGISTRY_BUFFER_KEEP);
    EXPECT_STREQ(reinterpret_cast<const char *>(registry_value(&registry_current, 0)), "inside");
}

// The root's descriptor follows the root: a root removed and made again, or another root named.
TEST_F(RegistryRoot, RootMadeAnewIsOpenedAnew)
{
    ASSERT_NE(registry_read("t/good"), nullptr);
    fs::remove_all(root_);
    fs::create_directories(root_);
    registry_record_def again;
    again.name = "again";
    again.items = {item_string("col", "inside")};
    put_record(again);
    EXPECT_NE(registry_read("again"), nullptr);
    EXPECT_EQ(registry_read("t/good"), nullptr);
}

struct confined_case {
    const char *name;
    const char *record;
    bool confined;
};

class Confined : public testing::TestWithParam<confined_case> {};

TEST_P(Confined, NamesFromMessagesStayBelowTheRoot)
{
    EXPECT_EQ(registry_name_confined(GetParam().record), GetParam().confined);
}

INSTANTIATE_TEST_SUITE_P(Names, Confined,
                         testing::Values(confined_case{"table row", "array/ctlr.1", true},
                                         confined_case{"one component", "system", true},
                                         confined_case{"dot component", "array/./ctlr.1", true},
                                         confined_case{"dots in a name", "array/..ctlr...1", true},
                                         confined_case{"empty", "", false},
                                         confined_case{"absolute", "/etc/shadow", false},
                                         confined_case{"dot dot alone", "..", false},
                                         confined_case{"dot dot first", "../etc/shadow", false},
                                         confined_case{"dot dot inside", "array/../../etc/shadow", false},
                                         confined_case{"dot dot last", "array/..", false},
                                         confined_case{"empty component", "array//ctlr.1", false},
                                         confined_case{"trailing slash", "array/", false}),
                         case_name);

}  // namespace
