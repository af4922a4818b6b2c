// desktop/wallpaper_remover.h: hides the user's wallpaper while a session
// in privacy mode runs, through the desktop's GSettings background schema,
// and puts it back afterwards.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "base/config/config_store.h"
#include "base/threads/callback.h"

typedef struct _GSettings GSettings;

namespace base {
class executor_t;
}

namespace desktop {

// Saved background keys: (key, value) in the order they are written back.
using wallpaper_values_t = std::vector<std::pair<std::string, std::string>>;

// The saved file's text: the schema, then one escaped key=value per line.
std::string format_saved_wallpaper(const std::string& schema, const wallpaper_values_t& values);
// False for a text that is not such a file (nothing is then restored).
bool parse_saved_wallpaper(const std::string& text, std::string& schema,
                           wallpaper_values_t& values);

// Supported desktops: MATE, GNOME, Unity and Cinnamon; on any other the
// background is never touched. Settings, each read when needed:
// qx.privacy.wallpaper.mode (0 unchanged, 1 plain colour, 2 picture),
// .color ("#RRGGBB[AA]") and .path; qx.features.wallpaper is only watched.
// A value that does not convert is logged with its key and text and
// nothing is written. Every GSettings access runs on the GUI executor.
class wallpaper_remover_t : public base::config_watcher_t {
public:
    // `store` and `gui` (null: the calling thread does the work) are
    // borrowed for the remover's life. `saved_file`: where the replaced
    // values wait for their restore, so that a crash loses nothing; a file
    // left by an earlier run is restored and deleted at once. "" keeps them
    // in memory only. `privacy_active` tells whether a session of the
    // backend has privacy on (asked on setting changes).
    wallpaper_remover_t(base::config_store_t& store, base::executor_t* gui, std::string saved_file,
                        base::callback_t<bool()> privacy_active);
    wallpaper_remover_t(const wallpaper_remover_t&) = delete;
    wallpaper_remover_t& operator=(const wallpaper_remover_t&) = delete;
    // Drops queued work; the background stays as it is (the file keeps
    // what a later run restores).
    ~wallpaper_remover_t() override;

    bool supported() const { return !schema_.empty(); }
    // Supported, and the mode asks for a replacement.
    bool is_wanted() const;
    // Replaces the background as the mode says, saving the user's values
    // first unless already replaced; waits for the GUI executor.
    void remove();
    // Writes the saved values back when the background is replaced; queued
    // on the GUI executor. A background the user chose since a restore is
    // never overwritten.
    void restore();
    // restore() at once on the calling thread: the owner's teardown on the
    // GUI thread, whose queue no longer runs.
    void restore_now() { restore_here(); }
    bool replaced() const { return removed_.load(); }

    void on_key_changed(const base::string_t& key, int32_t layer) override;

private:
    struct request_t;
    void remove_here();
    void restore_here();
    std::string read(const char* key, const char* fallback) const;
    // The background's settings, opened at the first use and kept: an
    // open costs more than all the writes of a remove. Null when the
    // schema is not installed.
    GSettings* background();
    // `key` set to `value` when it is one of the background keys the
    // schema has; on the GUI executor.
    void write(const std::string& key, const char* value);

    base::config_store_t& store_;
    base::executor_t* gui_;
    std::string saved_file_;
    base::callback_t<bool()> privacy_active_;
    std::string schema_, picture_key_, picture_prefix_;
    // Touched on the GUI executor only.
    wallpaper_values_t saved_;
    GSettings* settings_ = nullptr;
    std::vector<std::string> keys_;  // the background keys the schema has
    std::atomic<bool> removed_{false};
};

}  // namespace desktop
