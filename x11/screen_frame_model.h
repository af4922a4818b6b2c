// x11/screen_frame_model.h: which monitors get a coloured frame while
// sessions watch the desktop, and in which colours, from the settings and
// the table of watching sessions.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/config/config_store.h"
#include "base/memory/ref_counted.h"
#include "base/threads/lock.h"

namespace base {
class monitor_list_t;
}

namespace x11 {

class screen_frame_t;

// Session number -> index of the monitor it watches. The backend owns one
// and hands it to each model it makes, so a replaced model's sessions go on.
using watched_sessions_t = std::unordered_map<uint32_t, uint8_t>;

// Settings: qx.features.screen_frame (flag, default true),
// qx.privacy.screen_frame.mode (1 shows frames; default 0),
// .color.watched ("#EF443B80"), .color.default ("#DDDDDD80") and .width
// (bar thickness in pixels, at least 2 is used; default 5). A colour's
// opacity byte is a percentage (above 100 counts as 100). A value that
// does not convert is logged with its key and text and its default is
// used. Every change rebuilds all bars. All calls may come from any thread
// (the bars' X work runs on the X thread).
class screen_frame_model_t : public base::config_watcher_t {
public:
    // `store` and `watched` are borrowed for the model's life; `monitors`
    // is taken as it is (the model follows no monitor changes: make a new
    // model for new monitors). The X11 layer must be initialised.
    screen_frame_model_t(base::config_store_t& store, watched_sessions_t& watched,
                         std::unique_ptr<base::monitor_list_t> monitors);
    screen_frame_model_t(const screen_frame_model_t&) = delete;
    screen_frame_model_t& operator=(const screen_frame_model_t&) = delete;
    // Removes every bar; the table keeps its entries.
    ~screen_frame_model_t() override;

    void set_watched(uint32_t session, uint8_t monitor);
    // The session's monitor goes back to the default colour (the other
    // frames are rebuilt too).
    void remove_session(uint32_t session);
    void replace_watched(const watched_sessions_t& sessions);
    void settings_changed();

    void on_key_changed(const base::string_t& key, int32_t layer) override;

    // One bar as the model asked for it (tests look at them).
    struct bar_t {
        int32_t width, height, x, y;
        uint8_t red, green, blue, opacity;
    };
    std::vector<bar_t> bars() const;
    // The bars' windows, for looking at the server.
    std::vector<unsigned long> bar_windows() const;

private:
    void rebuild();
    void remove_frames();

    base::config_store_t& store_;
    watched_sessions_t& watched_;
    std::unique_ptr<base::monitor_list_t> monitors_;
    mutable base::recursive_mutex_t mutex_;
    std::vector<bar_t> bars_;
    std::vector<base::ref_ptr_t<screen_frame_t>> windows_;
};

}  // namespace x11
