// ui/panels/playback_controls.h: the controls above a playing recording: a
// thin seek bar (played part red, the mark's lead light red) and a row of
// buttons (back to start, pause, normal, double and triple speed) with the
// text "position / duration". The user's actions go to the playback side;
// duration, position and mark come from the session's thread and are
// carried to the GUI thread.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "frontend/session/playback_control.h"
#include "ui/button.h"
#include "ui/executor.h"
#include "ui/label.h"
#include "ui/toggle_group.h"
#include "ui/widget.h"

namespace ui {
class gui_context_t;
}

namespace ui::panels {

// "%02d:%02d:%02d" of hours (not wrapped), minutes and seconds.
base::string_t playback_time_text(uint64_t ms);

class playback_controls_t : public container_t {
public:
    enum button_t : uint32_t {
        rewind_button,
        pause_button,
        normal_button,
        double_button,
        triple_button,
        button_count
    };

    // Builds every widget. `context` is borrowed for the controls' life.
    explicit playback_controls_t(gui_context_t& context);
    ~playback_controls_t() override;

    // Borrowed until replaced; null makes clicks do nothing. GUI thread.
    void set_listener(::session::i_playback_control* listener) { listener_ = listener; }

    // Any thread: elsewhere the call is posted to the GUI thread.
    void set_duration(uint64_t ms);
    void set_position(uint64_t ms);
    void set_mark(uint64_t ms);
    void set_mark_shown(bool shown);

    // The buttons' and the seek bar's actions (GUI thread).
    void rewind();
    void pause();
    void set_speed(double factor, int32_t index);
    // A release at `x` pixels of the bar's `width`.
    void seek_at(double x, int width);

    uint64_t duration() const { return duration_; }
    uint64_t position() const { return position_; }
    bool paused() const { return paused_; }
    int32_t speed_index() const { return speed_index_; }
    label_t& time_label() { return *time_label_; }
    image_button_t& button(uint32_t which) { return *buttons_[which % button_count]; }
    widget_t& seek_bar() { return *bar_; }
    // The bar's painting, also for offscreen tests.
    bool draw_seek_bar(GtkWidget* widget, cairo_t* cr);

private:
    bool gui_or_post(const base::closure_t& job);
    void show_time();
    bool bar_released(GtkWidget*, GdkEvent* event);
    bool bar_entered(GtkWidget*, GdkEvent*);
    bool bar_left(GtkWidget*, GdkEvent*);

    gui_context_t& context_;
    ui_dispatcher_t dispatcher_;
    ::session::i_playback_control* listener_ = nullptr;
    uint64_t duration_ = 0;
    uint64_t position_ = 0;
    uint64_t mark_ = 0;
    bool mark_shown_ = false;
    bool paused_ = false;
    int32_t speed_index_ = 0;
    base::locked_ref_ptr_t<toggle_group_t> group_;
    base::ref_ptr_t<image_button_t> buttons_[button_count];
    base::ref_ptr_t<box_t> row_;
    base::ref_ptr_t<label_t> time_label_;
    base::ref_ptr_t<clickable_event_box_t> bar_holder_;
    base::ref_ptr_t<box_t> bar_;
    base::string_t duration_text_;
    base::string_t position_text_;
};

}  // namespace ui::panels
