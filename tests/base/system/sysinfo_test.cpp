#include "base/system/sysinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "base/system/exe_path.h"
#include "base/system/folders.h"
#include "base/text/string_containers.h"
#include "base/threads/thread.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

struct os_release_case_t {
    const char* name;
    const char* file;  // nullptr: no file
    const char* os_name;
    const char* id;
    const char* id_like;
    const char* pretty;
    const char* version_id;
    const char* version;
    const char* codename;
};

const os_release_case_t os_release_cases[] = {
    {"missing file", nullptr, "unknown", "unknown", "", "", "", "", ""},
    {"empty file", "", "unknown", "unknown", "", "", "", "", ""},
    {"codename line after VERSION wins",
     "NAME=\"Ubuntu\"\nVERSION=\"22.04.3 LTS (Jammy Jellyfish)\"\nID=ubuntu\nID_LIKE=debian\n"
     "PRETTY_NAME=\"Ubuntu 22.04.3 LTS\"\nVERSION_ID=\"22.04\"\nVERSION_CODENAME=jammy\n"
     "UBUNTU_CODENAME=jammy\n",
     "Ubuntu", "ubuntu", "debian", "Ubuntu 22.04.3 LTS", "22.04", "jammy", "jammy"},
    {"VERSION after the codename line",
     "VERSION_CODENAME=bookworm\nVERSION=\"12 (bookworm)\"\nID=debian\n", "unknown", "debian", "",
     "", "", "12 (bookworm)", ""},
    {"two quotes alone are kept", "NAME=\"\"\nID=\"x\"\n", "\"\"", "x", "", "", "", "", ""},
    {"one quote is kept", "NAME=\"Arch\nID=arch\"\n", "\"Arch", "arch\"", "", "", "", "", ""},
    {"later lines overwrite, blank lines skipped", "ID=first\n\n\nID=second", "unknown", "second",
     "", "", "", "", ""},
    {"line without '=' is its own value", "VERSION\n", "unknown", "unknown", "", "", "", "VERSION",
     ""},
    {"value keeps further '='", "PRETTY_NAME=a=b\n", "unknown", "unknown", "", "a=b", "", "", ""},
    {"unknown keys and comments are ignored", "# NAME=x\nHOME_URL=\"https://x/\"\n", "unknown",
     "unknown", "", "", "", "", ""},
};

TEST(os_release_t, reads_fixture_files) {
    for (const os_release_case_t& c : os_release_cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir_t dir;
        const std::string path = dir.file("os-release");
        if (c.file)
            test::write_file(path, c.file);
        const os_release_t r = os_release_read_from(string_t(path.c_str()));
        EXPECT_EQ(r.name(), c.os_name);
        EXPECT_EQ(r.id(), c.id);
        EXPECT_EQ(r.id_like(), c.id_like);
        EXPECT_EQ(r.pretty_name(), c.pretty);
        EXPECT_EQ(r.version_id(), c.version_id);
        EXPECT_EQ(r.version(), c.version);
        EXPECT_EQ(r.codename(), c.codename);
    }
}

TEST(os_release_t, real_file_has_an_id) {
    if (access("/etc/os-release", R_OK) != 0)
        GTEST_SKIP() << "no /etc/os-release";
    EXPECT_NE(os_release_read().id(), "unknown");
}

TEST(kernel_modules, first_word_of_each_line) {
    const std::string text = "snd_hda 1234 0 - Live 0x0\nlonely\n\nfoo\tbar\n  lead\n";
    const string_array_t names = kernel_modules_parse(text.data(), uint32_t(text.size()));
    ASSERT_EQ(names.count(), 4u);
    EXPECT_EQ(names[0], "snd_hda");
    EXPECT_EQ(names[1], "lonely");
    EXPECT_EQ(names[2], "foo");
    EXPECT_EQ(names[3], "");  // a line that begins with a blank
    EXPECT_TRUE(array_contains(names, "lonely"));
    EXPECT_FALSE(array_contains(names, "lone"));
    EXPECT_EQ(kernel_modules_from("/nonexistent/modules").count(), 0u);

    // Longer than one read piece.
    test::temp_dir_t dir;
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "module_" + std::to_string(i) + " 16384 0 - Live 0x0\n";
    test::write_file(dir.file("modules"), many);
    const string_array_t read = kernel_modules_from(dir.file("modules").c_str());
    ASSERT_EQ(read.count(), 300u);
    EXPECT_EQ(read[299], "module_299");
}

TEST(os_kind_name, names_by_kind) {
    const char* expected[] = {"Unknown", "Windows", "Linux", "FreeBSD", "macOS",
                              "iOS",     "Android", "tvOS",  "Unknown"};
    for (uint32_t kind = 0; kind < 9; ++kind)
        EXPECT_STREQ(os_kind_name(kind), expected[kind]) << kind;
    EXPECT_STREQ(os_kind_name(0xffffffffu), "Unknown");
    EXPECT_STREQ(os_kind_name(os_kind()), "Linux");
    EXPECT_STREQ(os_family_name(), "Linux");
    EXPECT_EQ(system_id(), "");
}

TEST(os_description, composes_selected_parts_in_order) {
    uname_info_t info;
    info.system = "Linux";
    info.release = "6.1.0";
    info.version = "#1 SMP";
    info.machine = "x86_64";
    struct case_t {
        uint32_t flags;
        const char* distribution;
        const char* expected;
    };
    const case_t cases[] = {
        {0, "Debian 12", ""},
        {2 | 8, "Debian 12", "6.1.0\nx86_64"},
        {1, "Debian 12", "Debian 12"},
        {1, "", "Linux"},
        {31, "Debian 12", "6.1.0\nDebian 12\n#1 SMP\nx86_64\nLinux"},
        {16 | 1, "", "Linux\nLinux"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(os_description_compose(c.flags, info, c.distribution), c.expected);
    }
    uname_info_t sparse;
    sparse.machine = "arm64";
    EXPECT_EQ(os_description_compose(2 | 4 | 8, sparse, ""), "arm64");  // empty parts skipped

    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(os_description(2 | 8), (std::string(names.release) + "\n" + names.machine).c_str());
    EXPECT_EQ(os_description(0), "");
    EXPECT_FALSE(os_distribution().empty());
}

TEST(os_description, distribution_is_the_text_after_the_last_colon) {
    const std::pair<const char*, const char*> cases[] = {
        {"Description:\tUbuntu 22.04.3 LTS\n", "Ubuntu 22.04.3 LTS"},
        {"Description:  Debian GNU/Linux 12 (bookworm) \r\n", "Debian GNU/Linux 12 (bookworm)"},
        {"a:b:c", "c"},
        {"No LSB modules are available.\n", ""},
        {"Description:", ""},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(lsb_description_from_line(line), expected);
    }
}

TEST(is_64bit_machine, exact_machine_names) {
    const std::pair<const char*, bool> cases[] = {
        {"x86_64", true}, {"amd64", true},    {"arm64", true}, {"aarch64", false},
        {"i686", false},  {"x86_64 ", false}, {"", false},
    };
    for (const auto& [machine, expected] : cases)
        EXPECT_EQ(is_64bit_machine_name(machine), expected) << machine;
    EXPECT_GT(total_ram(), 0u);
}

TEST(has_hypervisor, flag_on_a_flags_line) {
    const std::string filler(5000, 'x');
    struct case_t {
        const char* name;
        std::string text;
        bool expected;
    };
    const case_t cases[] = {
        {"present", "processor\t: 0\nflags\t\t: fpu vme hypervisor lahf_lm\nbugs\t: x\n", true},
        {"absent", "processor\t: 0\nflags\t\t: fpu vme lahf_lm\nbugs\t: x\n", false},
        {"after the first read piece", "a\n" + filler + "\nflags : sse hypervisor\n", true},
        {"flags on the first line (no newline before)", "flags : hypervisor\n", false},
        {"no newline after it", "x\nflags : hypervisor", false},
        {"no colon after flags", "x\nflags hypervisor\n", false},
        {"empty", "", false},
    };
    test::temp_dir_t dir;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(dir.file("cpuinfo"), c.text);
        EXPECT_EQ(has_hypervisor_in(dir.file("cpuinfo").c_str()), c.expected);
    }
    EXPECT_FALSE(has_hypervisor_in("/nonexistent/cpuinfo"));
}

TEST(process_list_t, snapshot_names_own_process_and_children) {
    test::child_process_t sleeper({test::helper_path("process_probe"), "sleep"});
    ASSERT_TRUE(sleeper.started());
    const pid_t child = sleeper.pid();
    executable_path_t own;
    executable_path(own);
    bool found_self = false, found_child = false, found_init = false;
    {
        const process_list_t list;
        for (const process_entry_t& e : list.entries()) {
            if (e.pid == base::getpid()) {
                found_self = true;
                EXPECT_EQ(e.name, own.file_name());
                EXPECT_EQ(e.folder, own.folder());
            }
            if (e.pid == child) {
                found_child = true;
                EXPECT_EQ(e.name, "process_probe");
            }
            found_init |= e.pid == 1;
        }
    }
    sleeper.kill(SIGKILL);
    sleeper.wait_exit();
    EXPECT_TRUE(found_self);
    EXPECT_TRUE(found_child);
    if (getuid() == 0) {
        EXPECT_TRUE(found_init);
    }
}

TEST(user_info_t, database_records) {
    const user_info_t root = get_user_info(0);
    EXPECT_TRUE(root.found);
    EXPECT_FALSE(root.failed);
    EXPECT_EQ(root.name, "root");
    EXPECT_EQ(root.uid, 0u);
    EXPECT_EQ(root.home, "/root");
    const user_info_t none = get_user_info(3999999);
    EXPECT_FALSE(none.found);
    EXPECT_FALSE(none.failed);
    EXPECT_EQ(none.name, "");
}

TEST(user_data_folder, absolute_below_the_home_folder) {
    EXPECT_EQ(user_data_folder(), home_folder() + "/.quenlix_" + product_prefix());
    EXPECT_TRUE(is_absolute_path(user_data_folder()));
}

TEST(errno_get, reads_the_threads_errno_and_unsupported_queries_leave_out_alone) {
    errno = ENOENT;
    EXPECT_EQ(errno_get(), ENOENT);
    string_t kept("kept");
    EXPECT_FALSE(query_unsupported(kept));
    EXPECT_EQ(kept, "kept");
}

}  // namespace
}  // namespace base
