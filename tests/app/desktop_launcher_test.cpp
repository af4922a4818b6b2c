#include "app/desktop_launcher.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abook/records.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

struct launcher_case_t {
    const char* label;
    const char* name;
    uint32_t client_id;
    const char* alias;
    const char* host;
    const char* prefix;
    const char* shown;      // the Name value read back
    const char* file_name;  // under the desktop folder; "" when it is the ID-0 kind
};

abook::abook_item_t make_item(const launcher_case_t& c) {
    abook::abook_item_t item;
    item.name = c.name;
    item.client_id = c.client_id;
    item.alias = c.alias;
    item.host = c.host;
    return item;
}

// A launcher as a desktop environment reads it: the key file parsed by
// GLib, Exec's field codes expanded and its arguments unquoted.
struct read_back_t {
    std::string name;
    std::vector<std::string> argv;
    std::string error;
};

read_back_t read_back(const std::string& path) {
    read_back_t out;
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error)) {
        out.error = error->message;
        g_error_free(error);
        g_key_file_free(file);
        return out;
    }
    gchar* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    out.name = name ? name : "";
    std::string expanded;
    for (const char* p = exec ? exec : ""; *p; ++p) {
        if (*p == '%') {
            // Only "%%" may appear: any other field code would be replaced
            // by a file name when the launcher runs.
            if (p[1] != '%') {
                out.error = "field code in Exec: " + std::string(exec);
                break;
            }
            ++p;
        }
        expanded += *p;
    }
    gchar** argv = nullptr;
    if (out.error.empty() && g_shell_parse_argv(expanded.c_str(), nullptr, &argv, &error)) {
        for (gchar** a = argv; *a; ++a)
            out.argv.push_back(*a);
        g_strfreev(argv);
    } else if (error) {
        out.error = error->message;
        g_error_free(error);
    }
    g_free(name);
    g_free(exec);
    g_key_file_free(file);
    return out;
}

int count_lines_starting(const std::string& text, const std::string& start) {
    int n = 0;
    size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, start.size(), start) == 0)
            ++n;
        size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return n;
}

TEST(write_desktop_launcher, every_entry_reads_back_as_one_launcher_of_its_address) {
    const launcher_case_t cases[] = {
        {"plain ID", "Office", 123456789, "", "", "qx", "Office", "quenlix_123456789.desktop"},
        {"hostile name", "evil\nExec=x %f\r\\", 42, "", "", "qx", "evilExec=x %f\\",
         "quenlix_42.desktop"},
        {"alias, no ID", "", 0, "bob@qx", "", "qx", "bob@qx", ""},
        {"host, no ID", "Lab", 0, "", "lab-1.example.org", "qx", "Lab", ""},
        {"alias with blanks and %", "Pct", 0, "a %u b", "", "qx", "Pct", ""},
        {"largest ID", "Top", 4294967295u, "", "", "qx", "Top", "quenlix_4294967295.desktop"},
        {"custom prefix", "Box", 7, "", "", "ab", "Box via Quenlix(ab)", "quenlix_ab_7.desktop"},
    };
    ::test::temp_dir_t dir;
    // A program path a shell or the Exec parser could split or expand.
    const std::string program = dir.file("my \"qx\" $HOME`x`\\bin");
    std::set<std::string> written;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const abook::abook_item_t item = make_item(c);
        desktop_launcher_setup_t setup{dir.path().c_str(), program.c_str(), c.prefix, ""};
        const std::string path = write_desktop_launcher(item, setup).c_str();
        ASSERT_FALSE(path.empty());
        if (*c.file_name) {
            EXPECT_EQ(path, dir.file(c.file_name));
        }
        EXPECT_TRUE(written.insert(path).second) << "two entries share " << path;

        const std::string text = ::test::read_file(path);
        EXPECT_EQ(count_lines_starting(text, "Exec="), 1) << text;
        EXPECT_EQ(count_lines_starting(text, "Name="), 1) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11) << text;
        const read_back_t back = read_back(path);
        ASSERT_EQ(back.error, "") << text;
        EXPECT_EQ(back.name, c.shown);
        EXPECT_EQ(back.argv,
                  (std::vector<std::string>{program, "--frontend", item.address().c_str()}))
            << text;

        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        const std::string validate = "desktop-file-validate '" + path + "' >&2";
        EXPECT_EQ(std::system(validate.c_str()), 0) << text;
    }
}

TEST(write_desktop_launcher, replaces_the_old_launcher_and_never_follows_a_link) {
    ::test::temp_dir_t dir;
    const std::string victim = dir.file("victim");
    ::test::write_file(victim, "keep");
    const std::string path = dir.file("quenlix_5.desktop");
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    abook::abook_item_t item;
    item.client_id = 5;
    desktop_launcher_setup_t setup{dir.path().c_str(), "/usr/bin/quenlix", "qx", ""};
    ASSERT_EQ(std::string(write_desktop_launcher(item, setup).c_str()), path);
    EXPECT_EQ(::test::read_file(victim), "keep");
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_back(path).argv,
              (std::vector<std::string>{"/usr/bin/quenlix", "--frontend", "5"}));

    item.name = "Renamed";
    ASSERT_FALSE(write_desktop_launcher(item, setup).empty());
    EXPECT_EQ(read_back(path).name, "Renamed");
}

TEST(write_desktop_launcher, writes_nothing_without_an_address_or_a_usable_folder) {
    ::test::temp_dir_t dir;
    abook::abook_item_t none;
    none.name = "no address";
    desktop_launcher_setup_t setup{dir.path().c_str(), "/usr/bin/quenlix", "qx", ""};
    EXPECT_TRUE(write_desktop_launcher(none, setup).empty());

    abook::abook_item_t item;
    item.client_id = 9;
    setup.folder = dir.file("missing").c_str();
    EXPECT_TRUE(write_desktop_launcher(item, setup).empty());
    setup.folder = "";
    EXPECT_TRUE(write_desktop_launcher(item, setup).empty());
    // Only the launchers a test wrote, and no temporary file left behind.
    EXPECT_EQ(rmdir(dir.path().c_str()), 0);
    EXPECT_EQ(mkdir(dir.path().c_str(), 0700), 0);
}

}  // namespace
}  // namespace app
