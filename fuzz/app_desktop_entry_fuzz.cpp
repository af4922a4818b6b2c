// Entry names and addresses from address books and peers on their way into
// a launcher file: whatever the bytes, the values stay on their own lines,
// the Exec argument unquotes to exactly the text (control bytes dropped)
// and carries no field code.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/desktop_launcher.h"

namespace {

void check(bool ok) {
    if (!ok)
        abort();
}

std::string without_controls(const std::string& text) {
    std::string out;
    for (unsigned char c : text)
        if (c >= 0x20 && c != 0x7f)
            out += char(c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string clean = without_controls(text);
    // GLib's key files hold UTF-8 only: other bytes are left to the
    // escaping checks below.
    const bool utf8 = g_utf8_validate(clean.data(), gssize(clean.size()), nullptr);
    const std::string arg = app::desktop_exec_argument(text);
    const std::string name = app::desktop_string_value(text);
    check(without_controls(arg) == arg && without_controls(name) == name);
    if (!utf8 || clean.empty())
        return 0;
    const std::string file = "[Desktop Entry]\nName=" + name + "\nExec=prog " + arg + "\n";
    GKeyFile* keys = g_key_file_new();
    check(g_key_file_load_from_data(keys, file.data(), file.size(), G_KEY_FILE_NONE, nullptr));
    gsize count = 0;
    gchar** names = g_key_file_get_keys(keys, "Desktop Entry", &count, nullptr);
    check(count == 2);
    g_strfreev(names);
    gchar* read_name = g_key_file_get_string(keys, "Desktop Entry", "Name", nullptr);
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    check(read_name != nullptr && exec != nullptr);
    // A leading or trailing blank of a value is not kept by key files.
    gchar* wanted = g_strstrip(g_strdup(clean.c_str()));
    gchar* read_trimmed = g_strstrip(g_strdup(read_name));
    check(std::string(wanted) == read_trimmed);
    g_free(wanted);
    g_free(read_trimmed);
    std::string expanded;
    for (const char* p = exec; *p; ++p) {
        if (*p == '%') {
            check(p[1] == '%');
            ++p;
        }
        expanded += *p;
    }
    gchar** argv = nullptr;
    gint argc = 0;
    check(g_shell_parse_argv(expanded.c_str(), &argc, &argv, nullptr));
    check(argc == 2 && clean == argv[1]);
    g_strfreev(argv);
    g_free(read_name);
    g_free(exec);
    g_key_file_free(keys);
    return 0;
}
