#include "service/platform/trace_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace service {
namespace {

std::string line_of(const base::string_t& peer, uint32_t number, uint32_t kind, bool incoming) {
    return conn_trace_line(peer, number, kind, incoming).c_str();
}

// 2023-11-14 22:13:20 UTC.
time_t fixed_clock() { return 1700000000; }

// Trace folders in a temporary folder, UTC and a fixed clock.
class trace_files_test : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        set_trace_clock(fixed_clock);
        set_trace_folders(dir_.file("global").c_str(), dir_.file("user").c_str());
        mkdir(dir_.file("global").c_str(), 0755);
        mkdir(dir_.file("user").c_str(), 0755);
    }
    void TearDown() override {
        set_trace_clock(nullptr);
        set_trace_folders("", "");
    }
    std::string user_file(const char* name) const {
        return ::test::read_file(dir_.file(std::string("user/") + name));
    }
    std::string connections() const { return user_file("connection_trace.txt"); }
    std::string transfers() const { return user_file("file_transfer_trace.txt"); }

    ::test::temp_dir_t dir_;
};

TEST_F(trace_files_test, connection_line_per_kind) {
    struct case_t {
        uint32_t kind;
        bool incoming;
        const char* event;
    };
    const case_t cases[] = {
        {0, true, "Token              "},  {1, true, "Passwd             "},
        {2, true, "User               "},  {3, true, "UserSwitch         "},
        {4, true, "Restored           "},  {5, true, "?"},
        {6, true, "REJECTED           "},  {7, true, "Invitation Received"},
        {7, false, "Invitation Sent    "}, {8, false, "Invitation REJECTED"},
        {9, true, "Invitation Canceled"},  {10, true, "?"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(line_of("alice", 42, c.kind, c.incoming),
                  std::string(c.incoming ? "Incoming" : "Outgoing") + "    2023-11-14, 22:13    " +
                      c.event + "                   alice    42\r\n");
    }
}

TEST_F(trace_files_test, connection_peer_column_and_number) {
    EXPECT_EQ(line_of(std::string(25, 'p').c_str(), 4294967295u, 1, true),
              "Incoming    2023-11-14, 22:13    Passwd                 " + std::string(25, 'p') +
                  "    -1\r\n");
    // Width counts characters, not bytes.
    const std::string head = "Incoming    2023-11-14, 22:13    ";
    EXPECT_EQ(line_of("\xc3\xa9t\xc3\xa9", 1, 2, true), head + "User               " + "    " +
                                                            std::string(17, ' ') +
                                                            "\xc3\xa9t\xc3\xa9    1\r\n");
    // A forged line break stays inside its line.
    EXPECT_EQ(
        line_of("x\r\nOutgoing", 1, 6, true),
        head + "REJECTED           " + "    " + std::string(7, ' ') + "x\\r\\nOutgoing    1\r\n");
}

TEST_F(trace_files_test, connection_file_is_created_0644_and_only_grows) {
    conn_trace_write(trace_location_t{}, "alice", 1, 1, true);
    const std::string path = dir_.file("user/connection_trace.txt");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    chmod(path.c_str(), 0600);
    conn_trace_write(trace_location_t{}, "bob", 2, 2, true);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(connections(), conn_trace_line("alice", 1, 1, true).c_str() +
                                 std::string(conn_trace_line("bob", 2, 2, true).c_str()));
    // The system service's file lives in the other folder.
    conn_trace_write(trace_location_t{true}, "carol", 3, 0, true);
    EXPECT_NE(::test::read_file(dir_.file("global/connection_trace.txt")).find("carol"),
              std::string::npos);
}

TEST_F(trace_files_test, file_transfer_lines) {
    const ft_trace_entry_t entry{"a.txt", 512, 2048};
    const ft_trace_entry_t unnamed{"", 1, 1};
    ft_trace_clipboard_start(trace_location_t{}, &entry, 1);
    ft_trace_clipboard_start(trace_location_t{}, &unnamed, 1);
    ft_trace_clipboard_start(trace_location_t{}, nullptr, 1);
    ft_trace_clipboard_finish(trace_location_t{}, 3, &entry, 2);
    ft_trace_clipboard_finish(trace_location_t{}, 2, &entry, 2);
    const uint32_t action = 4;
    ft_trace_file_manager(trace_location_t{}, 7, &action, {{"1", 0, 0}, {"2", 0, 0}, {"3\n", 0, 0}},
                          0);
    ft_trace_file_manager(trace_location_t{}, 6, &action, {{"x", 0, 0}}, 1);
    ft_trace_file_manager(trace_location_t{}, 7, nullptr, {{"x", 0, 0}}, 1);
    ft_trace_printer(trace_location_t{}, 5, base::shared_buffer_t::from_bytes("doc", 3), 2);
    ft_trace_printer(trace_location_t{}, 4, base::shared_buffer_t::from_bytes("doc", 3), 2);
    ft_trace_printer(trace_location_t{}, 5, base::shared_buffer_t(), 2);
    const std::string t = "2023-11-14, 22:13";
    EXPECT_EQ(transfers(),
              "Clipboard\t\t" + t + "\tstart \tdownload\t'a.txt' (~512 B out of 2.00 KiB)\n" +
                  "Clipboard\t\t" + t + "\tfinish\tupload  \t'a.txt' (~512 B out of 2.00 KiB)\n" +
                  "File Manager\t" + t + "\t\t\t'1' (~0 B out of 0 B)\n" + "File Manager\t" + t +
                  "\t\t\t'2' (~0 B out of 0 B)\n" + "File Manager\t" + t +
                  "\t\t\t'3\\n' (~0 B out of 0 B)\n" + "Printer\t\t" + t +
                  "\tfinish\tupload  \t'doc'\n");
    EXPECT_STREQ(ft_trace_action_text(0), "start ");
    EXPECT_STREQ(ft_trace_action_text(2), "abort ");
    EXPECT_STREQ(ft_trace_action_text(1), "cancel");
    EXPECT_STREQ(ft_trace_direction_text(0), "");
}

TEST_F(trace_files_test, no_folder_writes_nothing_and_control_characters_are_escaped) {
    set_trace_folders("", "");
    conn_trace_write(trace_location_t{}, "alice", 1, 1, true);
    EXPECT_EQ(connections(), "");
    EXPECT_EQ(escape_trace_text("a\tb\x01\x7f\\"), "a\\tb\\x01\\x7f\\");
}

TEST_F(trace_files_test, two_processes_appending_at_once_leave_whole_lines) {
    const std::string folder = dir_.file("user");
    ::test::child_process_t first(
        {::test::helper_path("service_trace_appender"), folder, "1000", "first"});
    ::test::child_process_t second(
        {::test::helper_path("service_trace_appender"), folder, "1000", "second"});
    ASSERT_EQ(first.wait_exit_for(60000), 0);
    ASSERT_EQ(second.wait_exit_for(60000), 0);
    std::istringstream lines(connections());
    std::string line;
    int count = 0, firsts = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_EQ(line.back(), '\r') << count;
        ASSERT_EQ(line.rfind("Incoming    ", 0), 0u) << line;
        firsts += line.find(" first    ") != std::string::npos;
    }
    EXPECT_EQ(count, 2000);
    EXPECT_EQ(firsts, 1000);
}

}  // namespace
}  // namespace service
