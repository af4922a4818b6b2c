// ui/check_button.h: the check box and the radio row: focusable rows
// of a 14 x 14 picture and a label. A check box inverts on a click or the
// space bar; a radio row is selected (its group deselects the others). The
// picture follows enabled, checked/selected and focused. GUI thread only.
#pragma once

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/toggle_group.h"
#include "ui/widget.h"

namespace ui {

struct embedded_image_t;

// The row both share: event box, box, picture, label, trailing box.
class indicator_row_t : public clickable_event_box_t {
public:
    using handler_t = base::callback_t<void()>;
    ~indicator_row_t() override;

    bool is_enabled() const { return enabled_; }
    bool is_focused() const { return focused_; }
    base::string_t text() const { return label_.text; }
    // Plain text, shown literally.
    void set_text(const base::string_t& text);
    text_label_t& label() { return label_; }
    widget_t& image() { return image_; }
    // Pixels on each side of the label: check boxes and radio rows mixed
    // in one column start their texts at the same x.
    static constexpr uint32_t label_inset = 10;
    // The picture currently shown.
    const embedded_image_t* picture() const { return picture_; }

protected:
    // `spacing` of the row's box; the label packed with `label_padding`
    // (expanding when `label_expands`).
    indicator_row_t(const base::string_t& text, int spacing, bool label_expands,
                    uint32_t label_padding, int trailing_spacing);
    void show_picture(const embedded_image_t& picture);
    void set_enabled_flag(bool enabled);
    virtual void update_image() = 0;
    virtual bool on_press(GtkWidget*, GdkEvent*) = 0;
    virtual bool on_release(GtkWidget*, GdkEvent*) = 0;
    virtual bool on_key_release(GtkWidget*, GdkEvent*) = 0;
    static bool is_space_release(const GdkEvent* event);
    void call(const handler_t& handler);

    box_t box_;
    box_t trailing_box_;
    plain_widget_t image_;
    text_label_t label_;
    bool enabled_ = true;
    bool hovered_ = false;
    bool focused_ = false;
    bool pressed_ = false;

private:
    bool press(GtkWidget* w, GdkEvent* e) { return on_press(w, e); }
    bool release_event(GtkWidget* w, GdkEvent* e) { return on_release(w, e); }
    bool key(GtkWidget* w, GdkEvent* e) { return on_key_release(w, e); }
    bool enter(GtkWidget*, GdkEvent*);
    bool leave(GtkWidget*, GdkEvent*);
    bool focus_in(GtkWidget*, GdkEvent*);
    bool focus_out(GtkWidget*, GdkEvent*);
    void connect_handlers();

    const embedded_image_t* picture_ = nullptr;
};

class check_button_t : public indicator_row_t {
public:
    // `wrap` false keeps a long caption on one line with an ellipsis.
    check_button_t(const base::string_t& text, bool wrap);
    ~check_button_t() override;

    bool checked() const { return checked_; }
    // Neither calls the toggled handler.
    void set_checked(bool checked);
    bool toggle();
    // Disabled: insensitive, not focusable, the half-transparent picture.
    void set_enabled(bool enabled);
    void on_toggled(const handler_t& handler);
    // The row and every part, also parts never shown before.
    void set_visible(bool visible) override;

private:
    void update_image() override;
    bool on_press(GtkWidget*, GdkEvent*) override;
    bool on_release(GtkWidget*, GdkEvent*) override;
    bool on_key_release(GtkWidget*, GdkEvent*) override;

    bool checked_ = false;
    handler_t toggled_handler_;
};

class radio_row_t : public indicator_row_t, public toggle_group_member_t {
public:
    // Joins `group` when given (the group's first row starts selected).
    radio_row_t(const base::string_t& text,
                const base::locked_ref_ptr_t<toggle_group_t>& group = {});
    ~radio_row_t() override;

    virtual bool is_selected() const { return selected_; }
    // Deselects the group's other rows; the handler is not called.
    virtual void set_selected(bool selected);
    bool is_checked() const override { return selected_; }
    void set_checked(bool checked) override { set_selected(checked); }
    void set_enabled(bool enabled);
    void on_selected(const handler_t& handler);

private:
    void update_image() override;
    bool on_press(GtkWidget*, GdkEvent*) override;
    bool on_release(GtkWidget*, GdkEvent*) override;
    bool on_key_release(GtkWidget*, GdkEvent*) override;
    void select_by_user();

    bool selected_ = false;
    handler_t selection_handler_;
    base::locked_ref_ptr_t<toggle_group_t> group_;
};

}  // namespace ui
