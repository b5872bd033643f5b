// The Debian package as scripts/package builds it: where its files go and what it depends on
// (dpkg-deb), lintian's verdict, the unit's sandbox, and the unpacked daemon, started as its unit
// starts it with the package's own configuration, against snmpd as a stock Debian host runs it.
#include "tests/e2e/harness.h"
#include "tests/package/notify_listener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string STORAGE = ".1.3.6.1.4.1.619.11";

// What Debian 12's stock /etc/snmp/snmpd.conf grants: the system group to "public", read-only, and
// its includeDir, which reads the package's snmpd.conf.d file.
const std::vector<std::string> STOCK_ACCESS = {
    "view systemonly included .1.3.6.1.2.1.1",
    "view systemonly included .1.3.6.1.2.1.25.1",
    "rocommunity public default -V systemonly",
};

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string read_text(const fs::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of `text` that are not empty and not comments.
std::vector<std::string> settings(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    return lines;
}

// quorvelsmuxd_VERSION_ARCH.deb in the directory scripts/package built it in.
std::string package_path()
{
    std::string arch = trimmed(run_process({"dpkg", "--print-architecture"}).out);
    return std::string(PACKAGE_BUILD_DIR) + "/quorvelsmuxd_" + PROJECT_VERSION + "_" + arch + ".deb";
}

struct entry {
    std::string mode;
    std::string owner;
};

// dpkg-deb -c: "MODE OWNER SIZE DATE TIME PATH" per file and directory, by path.
std::map<std::string, entry> contents()
{
    process_result listing = run_process({"dpkg-deb", "-c", package_path()});
    EXPECT_EQ(listing.status, 0) << listing.err;
    std::map<std::string, entry> files;
    std::istringstream in(listing.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        if (fields >> mode >> owner >> size >> date >> time >> path)
            files[path] = {mode, owner};
    }
    return files;
}

// Field values of the package's control file.
std::string field(const std::string &name)
{
    return trimmed(run_process({"dpkg-deb", "-f", package_path(), name}).out);
}

class Package : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fs::exists(package_path())) << package_path() << " was not built"; }
};

struct placed {
    const char *what;
    const char *path;
    const char *mode;
};

const placed PLACES[] = {
    {"the daemon", "./usr/sbin/quorvelsmuxd", "-rwxr-xr-x"},
    {"the configuration checker", "./usr/sbin/cfgcheck", "-rwxr-xr-x"},
    {"the control tool", "./usr/sbin/quorvelsmuxctl", "-rwxr-xr-x"},
    {"the example agent", "./usr/sbin/quorvelsmux-agent", "-rwxr-xr-x"},
    {"getone, which the daemon runs along PATH", "./usr/bin/getone", "-rwxr-xr-x"},
    {"the daemon's manual", "./usr/share/man/man8/quorvelsmuxd.8.gz", "-rw-r--r--"},
    {"cfgcheck's manual", "./usr/share/man/man8/cfgcheck.8.gz", "-rw-r--r--"},
    {"quorvelsmuxctl's manual", "./usr/share/man/man8/quorvelsmuxctl.8.gz", "-rw-r--r--"},
    {"the agent's manual", "./usr/share/man/man8/quorvelsmux-agent.8.gz", "-rw-r--r--"},
    {"getone's manual", "./usr/share/man/man1/getone.1.gz", "-rw-r--r--"},
    {"mailcfg's manual", "./usr/share/man/man5/mailcfg.5.gz", "-rw-r--r--"},
    {"registry.mib's manual", "./usr/share/man/man5/registry.mib.5.gz", "-rw-r--r--"},
    {"the unit", "./usr/lib/systemd/system/quorvelsmuxd.service", "-rw-r--r--"},
    {"the queue key's directory", "./usr/lib/tmpfiles.d/quorvelsmuxd.conf", "-rw-r--r--"},
    {"the MIB module where Net-SNMP looks", "./usr/share/snmp/mibs/QUORVELSMUX-STORAGE-MIB.txt", "-rw-r--r--"},
    {"the example setup", "./usr/share/doc/quorvelsmuxd/examples/README.md", "-rw-r--r--"},
    {"the example snmpd.conf", "./usr/share/doc/quorvelsmuxd/examples/snmpd.conf", "-rw-r--r--"},
    {"the operating guide", "./usr/share/doc/quorvelsmuxd/operating.md", "-rw-r--r--"},
    {"the copyright", "./usr/share/doc/quorvelsmuxd/copyright", "-rw-r--r--"},
    {"the changelog", "./usr/share/doc/quorvelsmuxd/changelog.gz", "-rw-r--r--"},
    {"the lintian overrides", "./usr/share/lintian/overrides/quorvelsmuxd", "-rw-r--r--"},
    {"mailcfg", "./etc/quorvelsmuxd/mailcfg", "-rw-r--r--"},
    {"the registry map", "./etc/quorvelsmuxd/etc/smux/registry.mib", "-rw-r--r--"},
    {"the MIB definitions", "./etc/quorvelsmuxd/etc/smux/quorvelsmuxd.defs", "-rw-r--r--"},
    {"the communities", "./etc/netmgt/snmpd.comm", "-rw-------"},
    {"the unit's environment", "./etc/default/quorvelsmuxd", "-rw-r--r--"},
    {"snmpd's read access to the storage MIB", "./etc/snmp/snmpd.conf.d/quorvelsmuxd.conf", "-rw-r--r--"},
};

TEST_F(Package, PutsEachFileWhereItBelongsWithItsMode)
{
    std::map<std::string, entry> files = contents();
    for (const placed &p : PLACES) {
        auto found = files.find(p.path);
        if (found == files.end()) {
            ADD_FAILURE() << p.what << ": no " << p.path;
            continue;
        }
        EXPECT_EQ(found->second.mode, p.mode) << p.what << ": " << p.path;
    }
}

// Every file belongs to root and to the package's own paths: its directories, and in /etc the
// files named after it, snmpd's drop-in and the daemon's fixed /etc/netmgt. Nothing in /opt, and
// nothing of snmpd's own configuration.
TEST_F(Package, ChangesNothingOutsideItsOwnPaths)
{
    const std::vector<std::string> own = {"./usr/", "./etc/quorvelsmuxd/", "./etc/netmgt/"};
    const std::set<std::string> own_files = {"./etc/default/quorvelsmuxd", "./etc/snmp/snmpd.conf.d/quorvelsmuxd.conf"};
    std::map<std::string, entry> files = contents();
    ASSERT_FALSE(files.empty());
    for (const auto &[path, e] : files) {
        EXPECT_EQ(e.owner, "root/root") << path;
        if (e.mode[0] == 'd')
            continue;
        bool inside = own_files.count(path) != 0;
        for (const std::string &prefix : own)
            inside = inside || path.rfind(prefix, 0) == 0;
        EXPECT_TRUE(inside) << path;
    }
}

// Name, version and architecture as the file name says; the runtime libraries from their shlibs
// (the daemon links nothing else); snmpd only recommended, its client tools suggested; every file
// in /etc a conffile, so that an operator's edits survive upgrades.
TEST_F(Package, ControlNamesItsRelationsAndConffiles)
{
    EXPECT_EQ(field("Package"), "quorvelsmuxd");
    EXPECT_EQ(field("Version"), PROJECT_VERSION);
    EXPECT_EQ(field("Architecture"), trimmed(run_process({"dpkg", "--print-architecture"}).out));
    EXPECT_EQ(field("Recommends"), "snmpd");
    EXPECT_EQ(field("Suggests"), "snmp");
    std::string depends = field("Depends");
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;
    EXPECT_NE(depends.find("libstdc++6 (>= "), std::string::npos) << depends;
    EXPECT_EQ(depends.find("snmp"), std::string::npos) << depends;

    std::set<std::string> in_etc;
    for (const auto &[path, e] : contents())
        if (path.rfind("./etc/", 0) == 0 && e.mode[0] != 'd')
            in_etc.insert(path.substr(1));
    process_result conffiles = run_process({"dpkg-deb", "-I", package_path(), "conffiles"});
    ASSERT_EQ(conffiles.status, 0) << conffiles.err;
    std::vector<std::string> listed = settings(conffiles.out);
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), in_etc) << conffiles.out;
    EXPECT_EQ(listed.size(), in_etc.size()) << conffiles.out;
}

// Runs one of the package's maintainer scripts with DPKG_ROOT, as dpkg runs it for a root of its own.
process_result maintainer_script(const fs::path &root, const std::string &script, const std::string &action)
{
    fs::path control = root.string() + ".control";
    if (!fs::exists(control / script)) {
        process_result extracted = run_process({"dpkg-deb", "-e", package_path(), control.string()});
        EXPECT_EQ(extracted.status, 0) << extracted.err;
    }
    return run_process({(control / script).string(), action}, 60, {"DPKG_ROOT=" + root.string()});
}

// A scratch root for the maintainer scripts, removed with the object.
class scratch_dir {
public:
    scratch_dir()
    {
        char pattern[] = "/tmp/qsmux-root.XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    ~scratch_dir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
        fs::remove_all(path_.string() + ".control", ignored);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

std::string peer_password(const fs::path &peers)
{
    for (const std::string &line : settings(read_text(peers))) {
        std::istringstream fields(line);
        std::string name, identity, password;
        if (fields >> name >> identity >> password && name == "quorvelsmuxd")
            return password;
    }
    return "";
}

// No password ships: no peer file in the package, a placeholder in the examples, and one made per
// host at install, readable by root alone, kept when the operator has a file of their own.
TEST_F(Package, NoPasswordShipsEachHostMakesItsOwn)
{
    std::map<std::string, entry> files = contents();
    EXPECT_EQ(files.count("./etc/netmgt/snmpd.peers"), 0u);
    scratch_dir unpacked;
    ASSERT_EQ(run_process({"dpkg-deb", "-x", package_path(), unpacked.path()}).status, 0);
    fs::path examples = unpacked.path() / "usr/share/doc/quorvelsmuxd/examples";
    EXPECT_EQ(peer_password(examples / "snmpd.peers"), "CHANGE-THIS-PASSWORD");
    EXPECT_NE(read_text(examples / "snmpd.conf").find("\nsmuxpeer      .1.3.6.1.4.1.619.11.1.1 CHANGE-THIS-PASSWORD\n"),
              std::string::npos);
    EXPECT_EQ(settings(read_text(unpacked.path() / "etc/netmgt/snmpd.comm")),
              std::vector<std::string>{"ip    public     127.0.0.1  readonly"});

    std::string passwords[2];
    for (std::string &password : passwords) {
        scratch_dir host;
        process_result made = maintainer_script(host.path(), "postinst", "configure");
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        fs::path peers = host.path() / "etc/netmgt/snmpd.peers";
        EXPECT_EQ(fs::status(peers).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        password = peer_password(peers);
        EXPECT_EQ(password.size(), 36u) << read_text(peers);
        EXPECT_EQ(password.find_first_not_of("0123456789abcdef"), std::string::npos) << password;
        // Configured again (an upgrade), the host keeps its password.
        ASSERT_EQ(maintainer_script(host.path(), "postinst", "configure").status, 0);
        EXPECT_EQ(peer_password(peers), password);
    }
    EXPECT_NE(passwords[0], passwords[1]);

    scratch_dir own;
    fs::create_directories(own.path() / "etc/netmgt");
    std::ofstream(own.path() / "etc/netmgt/snmpd.peers") << "quorvelsmuxd .1.3.6.1.4.1.619.11.1.1 operators-own\n";
    ASSERT_EQ(maintainer_script(own.path(), "postinst", "configure").status, 0);
    EXPECT_EQ(peer_password(own.path() / "etc/netmgt/snmpd.peers"), "operators-own");
}

// The registry root of the package's registry.mib and its parents, and the queue key's path, are
// made at boot by tmpfiles.d, 0755 and root's; a purge takes away what the package made and
// nothing else.
TEST_F(Package, TmpfilesMakeTheSharedDirectoriesAndPurgeRemovesOnlyWhatThePackageMade)
{
    scratch_dir host;
    ASSERT_EQ(run_process({"dpkg-deb", "-x", package_path(), host.path()}).status, 0);
    process_result made = maintainer_script(host.path(), "postinst", "configure");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    for (const char *dir : {"opt/zelmar", "opt/zelmar/storage", "var/spool/zelmar", "var/spool/zelmar/storage",
                            "var/spool/zelmar/storage/registry"}) {
        struct stat st;
        ASSERT_EQ(stat((host.path() / dir).c_str(), &st), 0) << dir;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
        EXPECT_EQ(st.st_uid, 0u) << dir;
    }
    std::string registry_map = read_text(host.path() / "etc/quorvelsmuxd/etc/smux/registry.mib");
    EXPECT_NE(registry_map.find("\nregistry \"/var/spool/zelmar/storage/registry\"\n"), std::string::npos);

    // What an agent wrote, and what the operator keeps beside the package's directories.
    std::ofstream(host.path() / "var/spool/zelmar/storage/registry/record") << "x";
    fs::create_directories(host.path() / "opt/zelmar/other");
    std::ofstream(host.path() / "etc/netmgt/operators-note") << "x";
    process_result purged = maintainer_script(host.path(), "postrm", "purge");
    ASSERT_EQ(purged.status, 0) << purged.out << purged.err;
    for (const char *gone : {"etc/netmgt/snmpd.peers", "var/spool/zelmar", "opt/zelmar/storage"})
        EXPECT_FALSE(fs::exists(host.path() / gone)) << gone;
    for (const char *kept : {"opt/zelmar/other", "etc/netmgt/operators-note", "etc/quorvelsmuxd/mailcfg"})
        EXPECT_TRUE(fs::exists(host.path() / kept)) << kept;

    // A peer file the operator made is theirs: a purge leaves it.
    scratch_dir own;
    fs::create_directories(own.path() / "etc/netmgt");
    std::ofstream(own.path() / "etc/netmgt/snmpd.peers") << "quorvelsmuxd .1.3.6.1.4.1.619.11.1.1 operators-own\n";
    ASSERT_EQ(maintainer_script(own.path(), "postrm", "purge").status, 0);
    EXPECT_TRUE(fs::exists(own.path() / "etc/netmgt/snmpd.peers"));
}

// lintian fails on an error or a warning that no override of the package explains.
TEST_F(Package, LintianFindsNoErrorAndNoWarningBeyondItsOverrides)
{
    if (run_process({"sh", "-c", "command -v lintian"}).status != 0)
        GTEST_SKIP() << "lintian is not installed";
    process_result r = run_process({"lintian", "--fail-on", "error,warning", package_path()}, 300);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("E: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("W: "), std::string::npos) << r.out;
}

// The agent kit's packages beside the daemon's, by name.
std::string kit_package(const std::string &name, const std::string &arch_or_all = "")
{
    std::string arch = arch_or_all.empty() ? trimmed(run_process({"dpkg", "--print-architecture"}).out) : arch_or_all;
    return std::string(PACKAGE_BUILD_DIR) + "/" + name + "_" + PROJECT_VERSION + "_" + arch + ".deb";
}

// Each kit package passes lintian too.
TEST(KitPackage, LintianFindsNoErrorAndNoWarning)
{
    if (run_process({"sh", "-c", "command -v lintian"}).status != 0)
        GTEST_SKIP() << "lintian is not installed";
    for (const std::string &deb : {kit_package("libquorvelsmux-agent1"), kit_package("libquorvelsmux-agent-dev"),
                                   kit_package("python3-quorvelsmux", "all")}) {
        if (deb.find("python3") != std::string::npos && !fs::exists(deb))
            continue;  // the module is packaged once it is in the tree
        process_result r = run_process({"lintian", "--fail-on", "error,warning", deb}, 300);
        EXPECT_EQ(r.status, 0) << deb << "\n" << r.out << r.err;
    }
}

// An agent author's host: the library and its -dev package unpacked into a root of their own, the
// minimal agent built against them with pkg-config alone, and run; the Python module imported
// from its package.
TEST(KitPackage, MinimalAgentBuildsWithPkgConfigAndTheModuleImports)
{
    scratch_dir scratch;
    const std::string root = scratch.path().string();
    for (const char *name : {"libquorvelsmux-agent1", "libquorvelsmux-agent-dev"})
        ASSERT_EQ(run_process({"dpkg-deb", "-x", kit_package(name), root}).status, 0) << name;
    std::string multiarch = trimmed(run_process({"dpkg-architecture", "-qDEB_HOST_MULTIARCH"}).out);
    std::string libdir = root + "/usr/lib/" + multiarch;
    std::string source = root + "/usr/share/doc/libquorvelsmux-agent-dev/examples/minimal_agent.c";
    ASSERT_TRUE(fs::exists(source));
    std::string build = "cc -Wall -Werror " + source + " $(PKG_CONFIG_SYSROOT_DIR=" + root +
                        " PKG_CONFIG_LIBDIR=" + libdir + "/pkgconfig pkg-config --cflags --libs quorvelsmux-agent) -o " +
                        root + "/minimal-agent";
    process_result built = run_process({"sh", "-c", build}, 120);
    ASSERT_EQ(built.status, 0) << build << "\n" << built.out << built.err;
    process_result ran = run_process({"env", "LD_LIBRARY_PATH=" + libdir, root + "/minimal-agent"});
    EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
    EXPECT_NE(ran.err.find("usage: minimal-agent MAILBOX REGISTRY_ROOT [TRAP]"), std::string::npos) << ran.err;
    // Linked against the packaged shared library, not a static copy.
    process_result needed = run_process({"sh", "-c", "objdump -p " + root + "/minimal-agent | grep NEEDED"});
    EXPECT_NE(needed.out.find("libquorvelsmux-agent.so.1"), std::string::npos) << needed.out;

    std::string python = kit_package("python3-quorvelsmux", "all");
    if (!fs::exists(python))
        return;
    ASSERT_EQ(run_process({"dpkg-deb", "-x", python, root}).status, 0);
    process_result imported = run_process({"env", "PYTHONPATH=" + root + "/usr/lib/python3/dist-packages", "python3",
                                           "-c", "import quorvelsmux, sys; print(quorvelsmux.__file__)"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out.rfind(root, 0), 0u) << imported.out;
}

// The unit's sandbox as systemd-analyze security rates the packaged unit: 3.3, as systemd 252
// rated it when the options were last chosen (3.5 before ProtectSystem=strict and without
// CAP_SYS_RAWIO). A lost option raises the figure.
TEST_F(Package, UnitSandboxKeepsItsExposure)
{
    if (run_process({"sh", "-c", "command -v systemd-analyze"}).status != 0)
        GTEST_SKIP() << "systemd-analyze is not installed";
    char pattern[] = "/tmp/qsmux-unit.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path root = pattern;
    ASSERT_EQ(run_process({"dpkg-deb", "-x", package_path(), root}).status, 0);
    process_result r = run_process(
        {"systemd-analyze", "security", "--offline=yes", "--root=" + root.string(), "--threshold=33", "quorvelsmuxd.service"});
    fs::remove_all(root);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Overall exposure level for quorvelsmuxd.service"), std::string::npos) << r.out << r.err;
}

// Every value of a key of the unit, in order, split at blanks.
std::vector<std::string> unit_values(const std::string &unit, const std::string &key)
{
    std::vector<std::string> values;
    for (const std::string &line : settings(unit)) {
        if (line.rfind(key + "=", 0) != 0)
            continue;
        std::istringstream words(line.substr(key.size() + 1));
        for (std::string word; words >> word;)
            values.push_back(word);
    }
    return values;
}

// What the unit promises beyond the exposure figure: files made for root alone, a memory bound, a
// read-only system but for the suite's own directories, and no capability the daemon does not use.
TEST_F(Package, UnitConfinesTheDaemonToWhatItNeeds)
{
    scratch_dir unpacked;
    ASSERT_EQ(run_process({"dpkg-deb", "-x", package_path(), unpacked.path()}).status, 0);
    std::string unit = read_text(unpacked.path() / "usr/lib/systemd/system/quorvelsmuxd.service");
    EXPECT_EQ(unit_values(unit, "UMask"), std::vector<std::string>{"0022"});
    EXPECT_EQ(unit_values(unit, "MemoryMax"), std::vector<std::string>{"1G"});
    EXPECT_EQ(unit_values(unit, "ProtectSystem"), std::vector<std::string>{"strict"});
    EXPECT_EQ(unit_values(unit, "ReadWritePaths"),
              (std::vector<std::string>{"/var/spool/zelmar/storage", "/opt/zelmar/storage", "-/var/spool", "-/var/mail"}));
    std::vector<std::string> capabilities = unit_values(unit, "CapabilityBoundingSet");
    EXPECT_EQ(std::set<std::string>(capabilities.begin(), capabilities.end()),
              (std::set<std::string>{"CAP_SYS_NICE", "CAP_SYS_RESOURCE", "CAP_SETUID", "CAP_SETGID", "CAP_AUDIT_WRITE",
                                     "CAP_DAC_OVERRIDE", "CAP_CHOWN", "CAP_FOWNER", "CAP_KILL"}));
    EXPECT_EQ(unit_values(unit, "RestrictAddressFamilies"),
              (std::vector<std::string>{"AF_UNIX", "AF_INET", "AF_INET6", "AF_NETLINK"}));
}

// A key of the unit's [Service] section, "" when it has none.
std::string unit_value(const std::string &unit, const std::string &key)
{
    for (const std::string &line : settings(unit))
        if (line.rfind(key + "=", 0) == 0)
            return line.substr(key.size() + 1);
    return "";
}

// The package unpacked into the root of a stock snmpd's world: its snmpd.conf.d file joins the
// stock read access, and the daemon runs as the unit runs it, from the package's own files.
class UnpackedService : public testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(fs::exists(package_path())) << package_path() << " was not built";
        char pattern[] = "/tmp/qsmux-deb.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        ASSERT_EQ(run_process({"dpkg-deb", "-x", package_path(), scratch_}).status, 0);

        snmp_options options;
        options.agentx = true;
        options.agentx_stock_timeouts = true;
        options.start_trapd = false;
        // The harness's own communities stay out of the way: "public" is the stock one alone.
        options.ro_community = "harness-read";
        options.rw_community = "harness-write";
        options.extra_snmpd_lines = STOCK_ACCESS;
        for (const std::string &line : settings(read_text(scratch_ / "etc/snmp/snmpd.conf.d/quorvelsmuxd.conf")))
            options.extra_snmpd_lines.push_back(line);
        snmp_ = std::make_unique<snmp_env>(options);
        ASSERT_EQ(snmp_->start(), "");
        root_ = snmp_->root();
        ASSERT_EQ(run_process({"dpkg-deb", "-x", package_path(), root_}).status, 0);
        // The packaged registry root (/var/spool/zelmar/storage/registry) is used as written: it
        // lands on a tmpfs that only this test's processes see.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(mount("tmpfs", "/var/spool", "tmpfs", 0, "mode=0755"), 0);
    }
    void TearDown() override
    {
        daemon_.stop(SIGKILL, 2000);
        kill_leftovers();
        fs::remove_all(scratch_);
    }

    // A daemon killed before its orderly stop leaves its agent running: every process with this
    // test's root in its environment is one of them.
    void kill_leftovers() const
    {
        if (root_.empty())
            return;
        std::string marker = "QUORVELSMUXD_ROOT=" + root_.string();
        for (const auto &process : fs::directory_iterator("/proc")) {
            std::string pid = process.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == getpid())
                continue;
            std::ifstream in(process.path() / "environ");
            for (std::string variable; std::getline(in, variable, '\0');)
                if (variable == marker)
                    kill(std::stoi(pid), SIGKILL);
        }
    }

    bool wait_for_err(const std::string &text)
    {
        for (int i = 0; i < 400; i++) {
            if (read_text(root_ / "daemon.err").find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    fs::path scratch_, root_;
    std::unique_ptr<snmp_env> snmp_;
    background_process daemon_;
};

struct walked {
    const char *what;
    std::string line;
};

const walked WALKED[] = {
    {"host status from the override", STORAGE + ".2.11.1.0 = INTEGER: 1"},
    {"a controller", STORAGE + ".3.3.1.1.1 = STRING: \"Zelmar SmartArray 4250\""},
    {"a SCSI device", STORAGE + ".4.2.1.2.1.4 = STRING: \"QUANTA\""},
    {"a SCSI bus", STORAGE + ".5.2.1.1.2 = STRING: \"Zelmar N-1540 SCSI-2\""},
    {"the storage system", STORAGE + ".6.1.0 = STRING: \"storage01-enclosure\""},
    {"a fibre port", STORAGE + ".7.3.1.5.2 = STRING: \"switch-b\""},
};

TEST_F(UnpackedService, WalkShowsTheExampleObjectsThroughAStockSnmpd)
{
    std::string unit = read_text(root_ / "usr/lib/systemd/system/quorvelsmuxd.service");
    std::string start_dir = unit_value(unit, "WorkingDirectory");
    std::string program = unit_value(unit, "ExecStart");
    std::string environment_file = unit_value(unit, "EnvironmentFile");
    ASSERT_EQ(unit_value(unit, "Type"), "notify") << unit;
    ASSERT_EQ(environment_file.rfind('-', 0), 0u) << "an optional file: " << environment_file;
    // The unit's environment is AgentX on the stock socket, with snmpd's return noticed within 15 s;
    // here snmpd's socket is in the test's root.
    EXPECT_EQ(settings(read_text(root_ / environment_file.substr(2))),
              (std::vector<std::string>{"QUORVELSMUXD_AGENTX=/var/agentx/master", "QUORVELSMUXD_RECONNECT_WAIT=15"}));

    // What the package's postinst makes at install: the peer file and the tmpfiles.d directories.
    process_result made = maintainer_script(root_, "postinst", "configure");
    fs::remove_all(root_.string() + ".control");
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    ASSERT_TRUE(fs::is_directory(root_ / "opt/zelmar/storage"));
    ASSERT_TRUE(fs::exists(root_ / "etc/netmgt/snmpd.peers"));

    notify_listener listener((root_ / "notify.sock").string());
    ASSERT_TRUE(listener.bound());
    std::string path = (root_ / "usr/sbin").string() + ":" + (root_ / "usr/bin").string() + ":" + getenv("PATH");
    ASSERT_EQ(daemon_.start({"/bin/sh", "-c", "cd '" + root_.string() + start_dir + "' && exec '" + root_.string() + program + "'"},
                            root_ / "daemon.out", root_ / "daemon.err",
                            {"PATH=" + path, "QUORVELSMUXD_AGENTX=" + snmp_->agentx_socket(), listener.environment()}),
              "");
    ASSERT_TRUE(listener.wait_for("READY=1")) << listener.all() << read_text(root_ / "daemon.err");
    EXPECT_EQ(listener.messages().back(),
              "READY=1\nSTATUS=Serving: 5 of 5 groups registered with the AgentX master at " + snmp_->agentx_socket());
    // The example agent writes its records as it starts, and connects once they are written.
    ASSERT_TRUE(wait_for_err("[quorvelsmux] Connect agent:")) << read_text(root_ / "daemon.err");

    process_result walk = snmp_->snmpwalk(STORAGE, "public");
    EXPECT_EQ(walk.status, 0) << walk.err;
    for (const walked &w : WALKED)
        EXPECT_NE(walk.out.find(w.line + "\n"), std::string::npos) << w.what << "\n" << walk.out << walk.err;
    // The stock view still hides the rest of the host: the package widened it by the storage MIB only.
    process_result outside = snmp_->snmpget({".1.3.6.1.2.1.2.1.0"}, "public");
    EXPECT_NE(outside.out.find("No Such Object"), std::string::npos) << outside.out << outside.err;

    // systemctl stop: the daemon stops its agent, removes its queue and ends with status 1.
    EXPECT_EQ(daemon_.stop(SIGTERM, 25000), 1) << read_text(root_ / "daemon.out");
    EXPECT_TRUE(listener.wait_for("STOPPING=1")) << listener.all();
    EXPECT_NE(read_text(root_ / "daemon.out").find("[quorvelsmux] Done."), std::string::npos);
}

}  // namespace
