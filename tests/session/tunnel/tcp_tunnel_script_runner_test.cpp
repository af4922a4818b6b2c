// The tunnel script runner: which terminal gets which arguments, how
// commands are found, and that the script file is private, never placed
// through a squatted link, and gone once the script has run.
#include "session/tunnel/tcp_tunnel_script_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "ipc/script_packets.h"
#include "tests/support/wait.h"

namespace tunnel {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_stub(const fs::path& path, const std::string& body) {
    std::ofstream(path) << body;
    fs::permissions(path, fs::perms::owner_all);
}

// A scratch folder that stands in for the runtime folder and PATH; the
// environment is put back afterwards.
class script_runner_test : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("qx-script-runner-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "bin");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        save("XDG_RUNTIME_DIR", (root_ / "run").string());
        save("PATH", (root_ / "bin").string());
        save("TERM", std::nullopt);
    }
    void TearDown() override {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                ::unsetenv(it->name.c_str());
        }
        fs::remove_all(root_);
    }
    void save(const char* name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Waits until the runner removed every script file again.
    bool scripts_gone() const {
        return test::wait_until([&] {
            std::error_code ec;
            return fs::is_empty(root_ / "run" / "quenlix-scripts", ec) && !ec;
        });
    }
    // A terminal stub that records its arguments after argument 0, then
    // runs the last one (the script) so the run finishes.
    void terminal_stub(const std::string& name) {
        write_stub(root_ / "bin" / name, "#!/bin/sh\necho \"$@\" > '" + (root_ / "argv").string() +
                                             "'\nfor last; do :; done\n\"$last\"\n");
    }

    struct saved_t {
        std::string name;
        bool had;
        std::string value;
    };
    fs::path root_;
    std::vector<saved_t> saved_;
};

TEST(terminal_argv, follows_the_ending_of_the_path) {
    struct row_t {
        const char* terminal;
        std::vector<std::string> args;
        bool known;
    };
    const row_t rows[] = {
        {"/usr/bin/xterm", {"-hold", "-e", "S"}, true},
        {"/usr/bin/gnome-terminal", {"--", "S"}, true},
        {"/usr/bin/konsole", {"--hold", "-e", "S"}, true},
        {"/usr/bin/xfce4-terminal", {"--hold", "-e", "S"}, true},
        {"/usr/bin/terminator", {"-e", "S"}, true},
        {"/usr/bin/xterm-new", {"-e", "S"}, false},
        {"/usr/bin/uxterm", {"-e", "S"}, false},
        {"/opt/konsole/bin/other", {"-e", "S"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.terminal);
        bool known = !row.known;
        const auto argv = terminal_argv(row.terminal, "S", known);
        ASSERT_FALSE(argv.empty());
        EXPECT_EQ(argv[0], row.terminal);
        EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), row.args);
        EXPECT_EQ(known, row.known);
    }
}

TEST(exec_terminal, returns_when_the_terminal_cannot_run) {
    EXPECT_EQ(exec_terminal("/nonexistent/xterm", "/nonexistent/script"), 0);
}

TEST_F(script_runner_test, find_command_resolves_links_and_variables) {
    write_stub(root_ / "bin" / "konsole", "#!/bin/sh\n");
    fs::create_symlink(root_ / "bin" / "konsole", root_ / "bin" / "x-terminal-emulator");
    std::ofstream(root_ / "bin" / "not-executable") << "x";
    const std::string konsole = fs::canonical(root_ / "bin" / "konsole").string();

    EXPECT_EQ(find_command("x-terminal-emulator"), konsole);
    EXPECT_EQ(find_command("konsole"), konsole);
    EXPECT_EQ(find_command("not-executable"), "");
    EXPECT_EQ(find_command("missing"), "");
    EXPECT_EQ(find_command(""), "");
    EXPECT_EQ(find_command("$TERM"), "");  // unset
    ::setenv("TERM", "", 1);
    EXPECT_EQ(find_command("$TERM"), "");
    ::setenv("TERM", "konsole", 1);
    EXPECT_EQ(find_command("$TERM"), konsole);
}

TEST_F(script_runner_test, runs_directly_with_only_its_path_and_removes_the_file) {
    const std::string out = (root_ / "out").string();
    const auto handle = run_script_file(
        base::string_t(("#!/bin/sh\necho \"$#\" \"$0\" > '" + out + "'\n").c_str()), false);
    ASSERT_GT(handle.pid, 0);
    ASSERT_TRUE(scripts_gone());
    const std::string seen = read_all(out);
    EXPECT_EQ(
        seen.rfind("0 " + (root_ / "run" / "quenlix-scripts").string() + "/quenlix-script-", 0), 0u)
        << seen;
    struct stat info {};
    ASSERT_EQ(::stat((root_ / "run" / "quenlix-scripts").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST_F(script_runner_test, script_without_interpreter_line_runs_through_sh) {
    const std::string out = (root_ / "out").string();
    ASSERT_GT(run_script_file(base::string_t(("echo plain > '" + out + "'\n").c_str()), false).pid,
              0);
    ASSERT_TRUE(scripts_gone());
    EXPECT_EQ(read_all(out), "plain\n");
}

TEST_F(script_runner_test, squatted_script_folder_link_is_never_followed) {
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "run" / "quenlix-scripts");
    const std::string out = (root_ / "out").string();
    ASSERT_GT(run_script_file(base::string_t(("echo ran > '" + out + "'\n").c_str()), false).pid,
              0);
    ASSERT_TRUE(scripts_gone());
    EXPECT_EQ(read_all(out), "ran\n");
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
    EXPECT_FALSE(fs::is_symlink(root_ / "run" / "quenlix-scripts"));
}

TEST_F(script_runner_test, terminal_is_chosen_by_resolved_path_then_by_name) {
    struct row_t {
        const char* what;
        std::vector<std::string> stubs;  // terminal stubs in PATH
        const char* link;                // x-terminal-emulator points here
        const char* term;                // TERM, null: unset
        const char* expected;            // arguments before the script
    };
    const row_t rows[] = {
        {"x-terminal-emulator to konsole", {"konsole", "xterm"}, "konsole", nullptr, "--hold -e"},
        {"TERM names the terminal", {"terminator", "xterm"}, nullptr, "terminator", "-e"},
        {"TERM unset: search by name", {"xterm"}, nullptr, nullptr, "-hold -e"},
        {"TERM empty: search by name", {"terminator"}, nullptr, "", "-e"},
        {"by name in order", {"xfce4-terminal", "xterm"}, nullptr, nullptr, "--hold -e"},
        {"unknown terminal", {"xterm-new"}, "xterm-new", nullptr, "-e"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto& entry : fs::directory_iterator(root_ / "bin"))
            fs::remove(entry.path());
        fs::remove(root_ / "argv");
        for (const auto& stub : row.stubs)
            terminal_stub(stub);
        if (row.link != nullptr)
            fs::create_symlink(root_ / "bin" / row.link, root_ / "bin" / "x-terminal-emulator");
        if (row.term != nullptr)
            ::setenv("TERM", row.term, 1);
        else
            ::unsetenv("TERM");

        const std::string out = (root_ / "out").string();
        ASSERT_GT(run_script_file(
                      base::string_t(("#!/bin/sh\necho done > '" + out + "'\n").c_str()), true)
                      .pid,
                  0);
        ASSERT_TRUE(scripts_gone());
        const std::string argv = read_all(root_ / "argv");
        EXPECT_EQ(argv.rfind(std::string(row.expected) + " /", 0), 0u) << argv;
        EXPECT_NE(argv.find("/quenlix-scripts/quenlix-script-"), std::string::npos) << argv;
        EXPECT_EQ(read_all(out), "done\n");
        fs::remove(out);
    }
}

TEST_F(script_runner_test, no_terminal_found_runs_the_script_directly) {
    const std::string out = (root_ / "out").string();
    ASSERT_GT(
        run_script_file(base::string_t(("#!/bin/sh\necho direct > '" + out + "'\n").c_str()), true)
            .pid,
        0);
    ASSERT_TRUE(scripts_gone());
    EXPECT_EQ(read_all(out), "direct\n");
}

TEST_F(script_runner_test, two_runs_get_two_files_and_stale_ones_are_removed) {
    const fs::path folder = root_ / "run" / "quenlix-scripts";
    // PATH holds only the terminal stubs: a bare "sleep" would end at once,
    // and its file with it.
    const auto a = run_script_file("#!/bin/sh\nexec /bin/sleep 30\n", false);
    const auto b = run_script_file("#!/bin/sh\nexec /bin/sleep 30\n", false);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 2u);
    remove_stale_scripts();
    EXPECT_TRUE(fs::is_empty(folder));
    ::kill(a.pid, SIGKILL);
    ::kill(b.pid, SIGKILL);
}

// Answers one key, or nothing when `value` is empty.
class feature_store_t final : public base::config_store_t {
public:
    explicit feature_store_t(std::optional<std::string> v) : value(std::move(v)) {}
    bool get_from(uint32_t, const base::string_t& key, base::string_t& out, uint8_t*,
                  void*) const override {
        if (!value || std::string(key.c_str()) != "qx.features.tcp_tun_script")
            return false;
        out = base::string_t(value->c_str());
        return true;
    }
    std::optional<std::string> value;
};

TEST_F(script_runner_test, tray_runs_the_script_only_while_the_feature_is_on) {
    const struct {
        std::optional<std::string> setting;
        bool runs;
    } rows[] = {
        {std::nullopt, true}, {"true", true}, {"1", true},
        {"false", false},     {"0", false},   {"maybe", false},
    };
    const std::string out = (root_ / "out").string();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting.value_or("(unset)"));
        fs::remove(out);
        const feature_store_t store(row.setting);
        const ipc::script_launch_pkt_t request(
            77, base::string_t(("echo ran > '" + out + "'\n").c_str()), false);
        const ipc::script_launch_result_pkt_t reply = tray_run_tunnel_script(store, request);
        EXPECT_EQ(reply.session, 77u);
        EXPECT_EQ(reply.process.pid > 0, row.runs);
        ASSERT_TRUE(scripts_gone());
        EXPECT_EQ(read_all(out), row.runs ? "ran\n" : "");
    }
}

}  // namespace
}  // namespace tunnel
