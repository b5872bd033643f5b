// Peers file: the entry that names the daemon, quoted fields, and the lines that are skipped.
#include "snmp/peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PeersFile : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/peer_test.XXXXXX";
        // mkdtemp replaces the XXXXXX in place and creates the directory, so each test gets a
        // fresh root.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        mkdir((root_ + "/etc").c_str(), 0755);
        mkdir((root_ + "/etc/netmgt").c_str(), 0755);
        // The tests write etc/netmgt/snmpd.peers under this root and expect getsmuxEntrybyname to
        // read it there, keeping them away from the system's own file.
        setenv("QUORVELSMUXD_ROOT", root_.c_str(), 1);
    }
    void TearDown() override
    {
        // Removal runs in reverse order of creation, because rmdir removes only empty directories.
        unsetenv("QUORVELSMUXD_ROOT");
        unlink((root_ + "/etc/netmgt/snmpd.peers").c_str());
        rmdir((root_ + "/etc/netmgt").c_str());
        rmdir((root_ + "/etc").c_str());
        rmdir(root_.c_str());
    }
    // The temporary ofstream truncates the file and closes it at the end of the statement, so the
    // file is complete before the next lookup.
    void write(const std::string &text) { std::ofstream(root_ + "/etc/netmgt/snmpd.peers") << text; }

    std::string root_;
};

std::string identity(const peer_entry *entry)
{
    char buffer[OID_DOT_SIZE];
    make_dot_from_obj_id(entry->identity, buffer);
    return buffer;
}

TEST_F(PeersFile, FindsTheNamedEntry)
{
    write("# peers of this host\n"
          "other 1.3.6.1.4.1.1 pw\n"
          "quorvelsmuxd\t.1.3.6.1.4.1.619.9999.1   secret  7\n");
    peer_entry *entry = getsmuxEntrybyname("quorvelsmuxd");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "quorvelsmuxd");
    EXPECT_EQ(identity(entry), "1.3.6.1.4.1.619.9999.1");
    EXPECT_EQ(entry->password, "secret");
    EXPECT_EQ(entry->priority, 7);
}

TEST_F(PeersFile, QuotedFieldsMayBeEmptyOrHoldBlanks)
{
    write("\"quorvelsmuxd\" 1.3.6.1.4.1.619.1 \"\"\n");
    peer_entry *entry = getsmuxEntrybyname("quorvelsmuxd");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->password, "");
    // With no priority field, the entry gets -1.
    EXPECT_EQ(entry->priority, -1);
    // Rewriting the file and looking up again shows that the changed password is read from the
    // file on this call.
    write("quorvelsmuxd 1.3.6.1.4.1.619.1 \"two words\"\n");
    entry = getsmuxEntrybyname("quorvelsmuxd");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->password, "two words");
}

TEST_F(PeersFile, MalformedLinesAreSkipped)
{
    // Each line but the last is refused for one reason: a comment, too few fields, a bad or
    // one-arc OID, an open quote, a priority that is not a number, an extra field, and an overlong
    // line. The lookup goes on to the last, valid line.
    write("#quorvelsmuxd 1.3.6.1.4.1.619.1 commented\n"
          "quorvelsmuxd\n"
          "quorvelsmuxd 1.3.x pw\n"
          "quorvelsmuxd 1 pw\n"
          "quorvelsmuxd 1.3.6.1 \"unterminated\n"
          "quorvelsmuxd 1.3.6.1 pw notanumber\n"
          "quorvelsmuxd 1.3.6.1 pw 1 extra\n"
          "quorvelsmuxd " + std::string(1100, '1') + " long\n"
          "quorvelsmuxd 1.3.6.1.4.1.619.2 good\n");
    peer_entry *entry = getsmuxEntrybyname("quorvelsmuxd");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->password, "good");
    EXPECT_EQ(identity(entry), "1.3.6.1.4.1.619.2");
}

TEST_F(PeersFile, NoEntryOrNoFileGivesNull)
{
    write("other 1.3.6.1.4.1.1 pw\n");
    EXPECT_EQ(getsmuxEntrybyname("quorvelsmuxd"), nullptr);
    unlink((root_ + "/etc/netmgt/snmpd.peers").c_str());
    EXPECT_EQ(getsmuxEntrybyname("quorvelsmuxd"), nullptr);
    // A null name gives nullptr.
    EXPECT_EQ(getsmuxEntrybyname(nullptr), nullptr);
}

}  // namespace
