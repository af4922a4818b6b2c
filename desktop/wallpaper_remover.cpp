// desktop/wallpaper_remover.cpp: the privacy wallpaper.
#include "desktop/wallpaper_remover.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gio/gio.h>

#include "base/config/gsettings.h"
#include "base/log/log.h"
#include "base/math/color.h"
#include "base/text/string_view.h"
#include "base/threads/executor.h"
#include "desktop/desktop_kind.h"

namespace desktop {
namespace {

base::logger_t& wallpaper_logger() {
    static base::logger_t logger("wallpaper");
    return logger;
}

constexpr const char* mode_key = "qx.privacy.wallpaper.mode";
constexpr const char* color_key = "qx.privacy.wallpaper.color";
constexpr const char* path_key = "qx.privacy.wallpaper.path";
constexpr const char* feature_key = "qx.features.wallpaper";
constexpr const char* dark_picture_key = "picture-uri-dark";

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size())
            return false;
        if (text[i] == '\\')
            out += '\\';
        else if (text[i] == 'n')
            out += '\n';
        else
            return false;
    }
    return true;
}

std::string read_whole(const std::string& path) {
    std::string text;
    FILE* f = fopen(path.c_str(), "re");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (1u << 20))
        text.append(buf, n);
    fclose(f);
    return text;
}

// Written whole under a temporary name and renamed, readable by its owner
// only: the values may name the user's private pictures.
bool write_private(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

base::string_view_t view(const char* text) { return base::string_view_t::from_cstr(text); }

bool has_key(GSettings* settings, const char* key) {
    return base::gsettings_has_string_key(settings, view(key));
}

}  // namespace

std::string format_saved_wallpaper(const std::string& schema, const wallpaper_values_t& values) {
    std::string text = "schema=" + escaped(schema) + "\n";
    for (const auto& [key, value] : values)
        text += escaped(key) + "=" + escaped(value) + "\n";
    return text;
}

bool parse_saved_wallpaper(const std::string& text, std::string& schema,
                           wallpaper_values_t& values) {
    std::string found_schema;
    wallpaper_values_t found;
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;  // cut short
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            return false;
        std::string key, value;
        if (!unescaped(line.substr(0, eq), key) || !unescaped(line.substr(eq + 1), value))
            return false;
        if (first) {
            if (key != "schema" || value.empty())
                return false;
            found_schema = value;
            first = false;
            continue;
        }
        if (key.empty() || found.size() >= 16)
            return false;
        found.emplace_back(key, value);
    }
    if (first)
        return false;
    schema = std::move(found_schema);
    values = std::move(found);
    return true;
}

wallpaper_remover_t::wallpaper_remover_t(base::config_store_t& store, base::executor_t* gui,
                                         std::string saved_file,
                                         base::callback_t<bool()> privacy_active)
    : store_(store),
      gui_(gui),
      saved_file_(std::move(saved_file)),
      privacy_active_(std::move(privacy_active)) {
    const desktop_kind_t kind = detect_desktop();
    switch (kind) {
    case desktop_kind_t::mate:
        schema_ = "org.mate.background";
        picture_key_ = "picture-filename";
        break;
    case desktop_kind_t::gnome:
    case desktop_kind_t::gnome_deprecated:
    case desktop_kind_t::unity:
        schema_ = "org.gnome.desktop.background";
        picture_key_ = "picture-uri";
        picture_prefix_ = "file://";
        break;
    case desktop_kind_t::cinnamon:
        schema_ = "org.cinnamon.desktop.background";
        picture_key_ = "picture-uri";
        picture_prefix_ = "file://";
        break;
    default:
        wallpaper_logger().info("desktop %s: the wallpaper stays", desktop_kind_name(kind));
        break;
    }
    (void)store_.watch_keys("qx.privacy.wallpaper.*", this);
    (void)store_.watch_keys(feature_key, this);
    // A background replaced by a run that ended without its restore.
    if (!saved_file_.empty() && access(saved_file_.c_str(), F_OK) == 0) {
        std::string schema;
        wallpaper_values_t values;
        if (parse_saved_wallpaper(read_whole(saved_file_), schema, values) && schema == schema_) {
            saved_ = std::move(values);
            removed_.store(true);
            wallpaper_logger().info("restoring the wallpaper an earlier run replaced");
            if (gui_)
                gui_->invoke([this] { restore_here(); });
            else
                restore_here();
        } else {
            wallpaper_logger().warning("%s is no saved wallpaper of this desktop; removed",
                                       saved_file_.c_str());
            unlink(saved_file_.c_str());
        }
    }
}

wallpaper_remover_t::~wallpaper_remover_t() {
    store_.unwatch_keys(this);
    if (gui_)
        gui_->cancel(this);
    base::gsettings_close(settings_);
}

GSettings* wallpaper_remover_t::background() {
    if (settings_)
        return settings_;
    if (!base::gsettings_open(&settings_, view(schema_.c_str())))
        return settings_ = nullptr;
    // The schema is asked once which keys it has: each lookup parses its
    // compiled form, which costs more than the write itself.
    keys_.clear();
    for (const char* key : {"color-shading-type", picture_key_.c_str(), dark_picture_key,
                            "picture-options", "primary-color", "secondary-color"})
        if (has_key(settings_, key))
            keys_.emplace_back(key);
    // The keys of a remove or a restore reach the desktop as one change:
    // one write to its store, and never half a background on screen.
    base::gsettings_delay(settings_);
    return settings_;
}

std::string wallpaper_remover_t::read(const char* key, const char* fallback) const {
    base::string_t value;
    if (!store_.get_from(base::config_store_t::all_layers, key, value, nullptr, nullptr))
        return fallback;
    return value.c_str();
}

bool wallpaper_remover_t::is_wanted() const {
    if (!supported())
        return false;
    uint32_t mode = 0;
    const std::string text = read(mode_key, "0");
    if (!base::string_to_u32(text.c_str(), mode)) {
        wallpaper_logger().error("%s \"%s\" is no number", mode_key, text.c_str());
        return false;
    }
    return mode == 1 || mode == 2;
}

void wallpaper_remover_t::remove() {
    if (gui_)
        gui_->invoke([this] { remove_here(); });
    else
        remove_here();
}

void wallpaper_remover_t::restore() {
    if (gui_)
        (void)gui_->post([this] { restore_here(); }, this);
    else
        restore_here();
}

void wallpaper_remover_t::write(const std::string& key, const char* value) {
    // Only the background keys the schema has: a saved file naming others
    // writes nothing, and GIO would end the process for a missing key. A
    // locked key is left out here, as the store would refuse the whole
    // change for it.
    if (settings_ && std::find(keys_.begin(), keys_.end(), key) != keys_.end() &&
        g_settings_is_writable(settings_, key.c_str()))
        (void)g_settings_set_string(settings_, key.c_str(), value);
}

void wallpaper_remover_t::remove_here() {
    if (!supported())
        return;
    // Everything is converted before anything is written: a bad value
    // must not leave half a background behind.
    const std::string mode_text = read(mode_key, "0");
    const std::string color_text = read(color_key, "#000000FF");
    const std::string path = read(path_key, "");
    uint32_t mode = 0;
    if (!base::string_to_u32(mode_text.c_str(), mode)) {
        wallpaper_logger().error("%s \"%s\" is no number; the wallpaper stays", mode_key,
                                 mode_text.c_str());
        return;
    }
    base::color_t color;
    if (mode == 1 && !base::string_to_color(color_text.c_str(), color)) {
        wallpaper_logger().error("%s \"%s\" is no colour; the wallpaper stays", color_key,
                                 color_text.c_str());
        return;
    }
    if (mode != 1 && mode != 2)
        return;
    GSettings* settings = background();
    if (!settings) {
        wallpaper_logger().warning("schema %s is not installed; the wallpaper stays",
                                   schema_.c_str());
        return;
    }
    if (!removed_.load()) {
        saved_.clear();
        for (const std::string& key : keys_) {
            char* value = g_settings_get_string(settings, key.c_str());
            saved_.emplace_back(key, value);
            g_free(value);
        }
        if (!saved_file_.empty() &&
            !write_private(saved_file_, format_saved_wallpaper(schema_, saved_)))
            wallpaper_logger().warning("cannot write %s: %s", saved_file_.c_str(), strerror(errno));
        removed_.store(true);
    }
    if (mode == 1) {
        char hex[8];
        snprintf(hex, sizeof hex, "#%02X%02X%02X", color.r, color.g, color.b);
        wallpaper_logger().debug("plain colour %s", hex);
        write("color-shading-type", "solid");
        write(picture_key_, "");
        write(dark_picture_key, "");
        write("primary-color", hex);
        write("secondary-color", hex);
    } else {
        const std::string picture = picture_prefix_ + path;
        wallpaper_logger().debug("picture %s", picture.c_str());
        write(picture_key_, picture.c_str());
        write(dark_picture_key, picture.c_str());
    }
    base::gsettings_apply(settings);
    base::gsettings_sync();
}

void wallpaper_remover_t::restore_here() {
    if (!supported() || !removed_.load())
        return;
    if (GSettings* settings = background()) {
        for (const auto& [key, value] : saved_)
            write(key, value.c_str());
        base::gsettings_apply(settings);
    }
    base::gsettings_sync();
    saved_.clear();
    removed_.store(false);
    if (!saved_file_.empty())
        unlink(saved_file_.c_str());
}

void wallpaper_remover_t::on_key_changed(const base::string_t&, int32_t) {
    if (!privacy_active_ || !privacy_active_())
        return;
    uint32_t mode = 0;
    const std::string text = read(mode_key, "0");
    if (!base::string_to_u32(text.c_str(), mode))
        wallpaper_logger().error("%s \"%s\" is no number", mode_key, text.c_str());
    if (mode == 1 || mode == 2)
        remove();
    else
        restore();
}

}  // namespace desktop
