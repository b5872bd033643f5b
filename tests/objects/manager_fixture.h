// A manager's surroundings for the object and set forwarding tests: a scratch registry root that
// is the current directory, a private queue, the interval timer's signal action, and a pairs
// table built from given registry.mib entries.
#pragma once

#include "config/cfg.h"
#include "config/state.h"
#include "lib/timer.h"
#include "mail/queue.h"
#include "mail/state.h"
#include "objects/objects.h"
#include "objects/setfwd.h"
#include "objects/state.h"
#include "registry/state.h"
#include "registry/writer.h"

#include "tests/support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/msg.h>
#include <unistd.h>
#include <vector>

inline pairs_entry registry_entry(const char *name, const char *sub_path, int8_t index_count = 0)
{
    pairs_entry entry = {};
    strncpy(entry.name, name, sizeof entry.name - 1);
    strncpy(entry.sub_path, sub_path, sizeof entry.sub_path - 1);
    entry.item_pos = -1;
    entry.index_count = index_count;
    entry.is_table = index_count > 0;
    return entry;
}

class manager_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/qsmux-objects-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        strcpy(registry_root, root_.c_str());
        ASSERT_EQ(chdir(root_.c_str()), 0);
        registry_buffer.reset();
        registry_buffer_size = 0;
        registry_current = {};
        queue_id = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
        ASSERT_GE(queue_id, 0) << strerror(errno);
        struct sigaction act = {};
        act.sa_handler = alarm_tick;  // no SA_RESTART, as the daemon installs it
        ASSERT_EQ(sigaction(SIGALRM, &act, nullptr), 0);
        alarm_period = 1;
        group_init_state = 0;
        mail_events = set_forwarder_listener();
    }

    void TearDown() override
    {
        alarm(0);
        set_engine = set_forwarder();
        mail_events = {};
        msgctl(queue_id, IPC_RMID, nullptr);
        queue_id = -1;
        if (chdir("/") != 0)
            ADD_FAILURE() << "chdir /";
        std::filesystem::remove_all(root_);
        config_reset();
        pairs_table.reset();
        pairs_count = 0;
        group_init_state = GROUP_INIT_NOT_READY;
    }

    // Hands the entries over as the registry map reader does, and builds the pairs table.
    int build(const std::vector<pairs_entry> &entries)
    {
        while (void *left = list_remove(&registry_entries, LIST_HEAD))
            free(left);
        registry_entry_count = 0;
        for (const pairs_entry &entry : entries) {
            auto *copy = static_cast<pairs_entry *>(malloc(sizeof entry));
            *copy = entry;
            list_insert(&registry_entries, copy, LIST_TAIL);
            registry_entry_count++;
        }
        return build_pairs_table();
    }

    // Writes raw bytes as a file below the registry root.
    void put_file(const std::string &name, const std::vector<unsigned char> &bytes)
    {
        ASSERT_TRUE(write_bytes(root_ + "/" + name, bytes)) << name;
    }

    // Enters `mailbox` in the agent table as a connect does: sets go only to connected agents.
    static void connect_agent(int32_t mailbox)
    {
        agent_record *agent = agent_record_alloc();
        ASSERT_NE(agent, nullptr);
        agent->mailbox = mailbox;
        snprintf(agent->name, sizeof agent->name, "agent%d", static_cast<int>(mailbox));
        ASSERT_NE(list_insert(&agent_table, agent, LIST_TAIL), nullptr);
    }

    void put_record(const registry_record_def &record)
    {
        std::filesystem::create_directories(std::filesystem::path(root_ + "/" + record.name).parent_path());
        ASSERT_EQ(registry_write(root_, record), 0) << strerror(errno);
    }

    std::string root_;
};
