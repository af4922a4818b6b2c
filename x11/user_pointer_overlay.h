// x11/user_pointer_overlay.h: a viewer's pointer drawn on the controlled
// screen when the viewer may point but not operate: an arrow in the
// viewer's colour, a label with the viewer's name and an expanding disc
// where it clicks. Unmapped after 10 s without a pointer event.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "base/time/timer.h"
#include "x11/drawable.h"
#include "x11/text_window.h"

namespace x11 {

// One click's disc: grows to 96 pixels in steps of 10, then shrinks back.
class click_ripple_t {
public:
    static constexpr int32_t side = 96;

    // `window` is a 96 x 96 overlay window; (x, y) the click in root
    // coordinates.
    click_ripple_t(const base::x11_display_ptr_t& display, const base::x11_window_ptr_t& window,
                   int32_t x, int32_t y, unsigned long colour);
    ~click_ripple_t();
    click_ripple_t(const click_ripple_t&) = delete;
    click_ripple_t& operator=(const click_ripple_t&) = delete;

    void show();  // map, move to the click, first step
    void step();
    void draw(bool reshape);
    void hide();

    int32_t diameter() const { return diameter_; }
    bool is_growing() const { return growing_; }
    bool is_finished() const { return finished_; }
    base::x11_xid_t window_id() const { return window_ ? window_->id() : 0; }

private:
    base::x11_display_ptr_t display_;
    base::x11_window_ptr_t window_;
    int32_t x_;
    int32_t y_;
    unsigned long colour_;
    int32_t diameter_ = 0;
    bool growing_ = true;
    bool finished_ = false;
    base::x11_pixmap_t mask_;
};

class user_pointer_overlay_t : public text_window_t {
public:
    static constexpr const char* label_font = "-*-fixed-*-r-*-*-12-*-*-*-*-*-iso10646-1";
    static constexpr uint64_t hide_after_us = 10'000'000;
    static constexpr uint64_t animation_us = 16'000;
    static constexpr uint32_t max_ripples = 5;
    // Longer names are cut (at a character boundary) to 27 bytes and "...".
    static constexpr uint32_t max_label_bytes = 30;

    // The viewer's colour for an index (modulo 3): light blue, green, red.
    static unsigned long colour_of(uint32_t index);
    // The label for a viewer name.
    static base::string_t label_of(const base::string_t& name);

    // No X call; the X11 layer must be initialised.
    user_pointer_overlay_t(const base::string_t& name, uint32_t colour_index);
    ~user_pointer_overlay_t() override;

    void create() override;
    void show() override;
    void hide() override;
    bool is_created() const override;
    bool is_shown() const override;
    void destroy() override;
    void load_font(bool& loaded) override;
    // A click of the viewer: it starts a ripple.
    static constexpr int32_t button_click = 2;
    // The viewer's pointer at (x, y) (root coordinates) with its buttons.
    virtual void move_pointer(int32_t x, int32_t y, int32_t buttons);

    // The timers' work, public so that tests need not wait for them.
    void animate();
    void on_hide_expiry();

    unsigned long colour() const { return colour_; }
    uint32_t ripple_count() const;
    base::x11_xid_t arrow_window_id() const;
    bool animation_running() const;

private:
    struct timer_token_t;
    void draw_pointer();
    void on_expose(const base::x11_event_t& event);
    void remove_ripple(click_ripple_t* ripple);
    void expose_arrow(bool propagate);

    base::logger_t overlay_logger_;
    unsigned long colour_;
    base::x11_window_ptr_t arrow_;
    mutable base::recursive_mutex_t ripple_lock_;
    std::deque<std::unique_ptr<click_ripple_t>> ripples_;
    std::shared_ptr<timer_token_t> token_;
    std::unique_ptr<base::posix_timer_t> hide_timer_;
    std::unique_ptr<base::posix_timer_t> animation_timer_;
    bool ready_ = false;
    bool pointer_shown_ = false;
    bool handlers_added_ = false;
};

}  // namespace x11
