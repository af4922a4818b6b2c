// app/desktop_launcher.cpp: the "Add to Desktop" launcher file.
#include "app/desktop_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "abook/records.h"
#include "app/config/paths.h"
#include "base/log/log.h"
#include "base/system/exe_path.h"
#include "base/system/file.h"
#include "base/system/folders.h"
#include "service/platform/platform.h"
#include "vexnet/address.h"

namespace app {

namespace {

const base::logger_t& launcher_log() {
    static const base::logger_t logger("launcher");
    return logger;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool plain_argument_char(unsigned char c) {
    return isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-';
}

// A file-name part no folder separator, dot file or shell can misread.
std::string file_name_part(const std::string& address) {
    std::string out;
    for (unsigned char c : address)
        if (isalnum(c) || c == '.' || c == '-' || c == '_' || c == '@')
            out += char(c);
    // "." and ".." alone would still be safe behind the prefix, but an
    // empty part would make every such entry share one file.
    return out.empty() ? "0" : out;
}

// Writes `text` beside `path` and renames it into place: a reader never
// sees half a launcher, and a link planted at the temporary name is
// refused rather than followed.
bool replace_file(const std::string& path, const std::string& text) {
    static std::atomic<uint32_t> counter{0};
    const std::string tmp =
        path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        launcher_log().warning("%s cannot be created: %s", tmp.c_str(), strerror(errno));
        return false;
    }
    // The umask must not take the execute bits a launcher needs.
    bool ok = fchmod(fd, 0755) == 0 && base::write_all(fd, text.data(), text.size());
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok) {
        launcher_log().warning("%s cannot be written: %s", path.c_str(), strerror(errno));
        unlink(tmp.c_str());
    }
    return ok;
}

}  // namespace

std::string desktop_string_value(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_control(c))
            continue;
        if (c == '\\')
            out += '\\';
        out += char(c);
    }
    return out;
}

std::string desktop_exec_argument(const std::string& argument) {
    std::string clean;
    for (unsigned char c : argument)
        if (!is_control(c))
            clean += char(c);
    bool plain = !clean.empty();
    for (unsigned char c : clean)
        if (!plain_argument_char(c))
            plain = false;
    if (plain)
        return clean;
    // The string-value unescaping runs before the argument unquoting, so a
    // backslash inside quotes is written as four and a quote as \\".
    std::string out = "\"";
    for (char c : clean) {
        if (c == '\\')
            out += "\\\\\\";
        else if (c == '"' || c == '`' || c == '$')
            out += "\\\\";
        else if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

base::string_t write_desktop_launcher(const abook::abook_item_t& item,
                                      const desktop_launcher_setup_t& setup) {
    if (!item.has_address())
        return base::string_t();
    const std::string target = item.address().c_str();
    std::string display = item.display_name().c_str();
    if (display.empty())
        display = std::to_string(item.get_client_id());

    const std::string prefix = setup.prefix.c_str();
    const bool custom = !prefix.empty() && prefix != "qx";
    const std::string label = custom ? "Quenlix(" + prefix + ")" : "Quenlix";
    const std::string via = custom ? " via " + label : "";
    const std::string base_name = custom ? "quenlix_" + prefix : "quenlix";
    const std::string id_part =
        item.get_client_id() != 0 ? std::to_string(item.get_client_id()) : file_name_part(target);
    std::string folder = setup.folder.c_str();
    if (folder.empty()) {
        launcher_log().warning("no desktop folder: launcher for %s not written", target.c_str());
        return base::string_t();
    }
    if (folder.back() != '/')
        folder += '/';
    const std::string path = folder + base_name + "_" + id_part + ".desktop";
    const std::string program = setup.program.c_str();
    const std::string icon = setup.icon.empty() ? std::string("quenlix") : setup.icon.c_str();

    std::string text = "#!/usr/bin/env xdg-open\n[Desktop Entry]\n";
    text += "Name=" + desktop_string_value(display + via) + "\n";
    text += "GenericName=" + desktop_string_value(label) + "\n";
    text += "X-GNOME-FullName=" + desktop_string_value(label) + "\n";
    text += "Exec=" + desktop_exec_argument(program) + " --frontend " +
            desktop_exec_argument(target) + "\n";
    text += "TryExec=" + desktop_string_value(program) + "\n";
    text += "Icon=" + desktop_string_value(icon) + "\n";
    text += "Terminal=false\nType=Application\nCategories=Network;GTK;\n";
    if (!replace_file(path, text))
        return base::string_t();
    return base::string_t(path.c_str());
}

base::string_t write_desktop_launcher(const abook::abook_item_t& item) {
    if (!item.has_address())
        return base::string_t();
    desktop_launcher_setup_t setup;
    setup.folder = desktop_path(base::string_t());
    base::executable_path_t exe;
    base::executable_path(exe);
    setup.program = exe.full_path();
    setup.prefix = base::product_prefix();
    const vexnet::address_t address = vexnet::address_t::from_text(item.address());
    base::string_t thumbnail;
    if (address.is_valid() &&
        service::thumbnail_path_find(thumbnail, true, address, item.get_client_id()) &&
        access(thumbnail.c_str(), R_OK) == 0)
        setup.icon = thumbnail;
    return write_desktop_launcher(item, setup);
}

}  // namespace app
