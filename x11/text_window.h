// x11/text_window.h: a bare Xlib overlay window showing one line of text in
// a core font: override-redirect, typed as a desktop window, kept above the
// others, left out of compositing, semi-transparent. The pointer overlay
// derives from it.
#pragma once

#include <cstdint>
#include <functional>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "x11/display.h"
#include "x11/drawable.h"
#include "x11/event_dispatcher.h"

namespace x11 {

// Every operation that sends requests may be called from any thread: off
// the X thread it runs the same virtual operation there and waits for it,
// so a subclass's override is what runs.
class text_window_t {
public:
    static constexpr const char* default_font = "-*-helvetica-*-r-*-*-12-*-*-*-*-*-iso10646-1";

    // No X call; the X11 layer must be initialised. `opacity` in percent;
    // an empty `font_name` means default_font.
    text_window_t(const base::string_t& text, unsigned long background, unsigned long foreground,
                  uint8_t opacity, const base::string_t& font_name);
    text_window_t(const text_window_t&) = delete;
    text_window_t& operator=(const text_window_t&) = delete;
    virtual ~text_window_t();

    // Makes the (unmapped) window and loads the font; once. Without the
    // SHAPE extension nothing is made and every operation does nothing; a
    // font that does not load (warning) leaves the window uncreated.
    virtual void create();
    // Shows, moves (root coordinates of the top-left corner) and paints
    // the window in one step; nothing when not created.
    virtual void move(int32_t x, int32_t y);
    virtual void show();
    virtual void hide();
    virtual bool is_created() const;
    virtual bool is_shown() const;
    // (0, 0, width, height).
    virtual base::rect_t rect() const;
    // Paints background and text; sizes the window to the text on the
    // first call. Only on a created window.
    virtual void draw();
    // A new overlay window of this kind at (0, 0), unmapped, into `holder`.
    virtual void create_window(int32_t width, int32_t height, base::x11_window_ptr_t& holder);
    // Clears the created flag; the X window stays until destruction.
    virtual void destroy();
    // Loads the font and sets it on the window's graphics context (X thread).
    virtual void load_font(bool& loaded);

    const base::string_t& text() const { return text_; }
    uint8_t opacity() const { return opacity_; }
    // The X window (0 before create_window).
    base::x11_xid_t window_id() const;

protected:
    // The seam over the server's SHAPE extension (tests without one).
    virtual bool server_has_shape();
    // True when `work` ran here; false when the caller must run it itself
    // (it is on the X thread already or no dispatcher thread runs).
    bool forwarded(const std::function<void()>& work);
    // load_font on the X thread; the flag.
    bool load_font_on_x_thread();
    // `_NET_WM_WINDOW_OPACITY` of `window` from the opacity field.
    void write_opacity(base::x11_window_t& window);
    unsigned long opacity_value() const;

    mutable base::recursive_mutex_t lock_;
    base::string_t text_;
    base::x11_display_ptr_t display_;
    base::x11_event_dispatcher_ptr_t dispatcher_;
    base::x11_window_ptr_t root_;
    base::x11_window_ptr_t window_;
    base::string_t font_name_;
    base::ref_ptr_t<base::x11_font_t> font_;
    unsigned long colormap_ = 0;
    int32_t screen_ = 0;
    unsigned long background_;
    unsigned long foreground_;
    uint32_t height_ = 16;
    uint32_t width_ = 100;
    uint8_t opacity_;
    base::logger_t logger_;
    bool created_ = false;
    bool shown_ = false;
    bool sized_ = false;
};

}  // namespace x11
