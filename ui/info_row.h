// ui/info_row.h: key/value status displays: the info row (a status picture,
// a name and a value with spacers, whose picture and name colour follow an
// on/off state) and the flat transfer progress bar. GUI thread only.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "ui/gtk_types.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {

class info_row_t : public box_t {
public:
    // Selects the parts of a pair an operation applies to; anything else
    // changes nothing.
    static constexpr int first = 0, second = 1, both = -1;

    info_row_t();
    // Pictures fitted into 20 x 20; the row starts showing `off`.
    info_row_t(const embedded_image_t& on, const embedded_image_t& off);
    ~info_row_t() override;

    // The picture and the name's colour of that state.
    void set_state(bool on);
    // Take effect at the next set_state.
    void set_colour_on(const base::string_t& colour) { colour_on_ = colour; }
    void set_colour_off(const base::string_t& colour) { colour_off_ = colour; }
    // Plain text (shown literally).
    void set_text(int which, const base::string_t& text);
    void set_colour(int which, const base::string_t& colour);
    void set_spacer_size(int which, int width, int height);
    // A fixed width makes a long text wrap.
    void set_label_size(int which, int width, int height);

    label_t& name() { return label_1_; }
    label_t& value() { return label_2_; }
    widget_t& image() { return image_; }

private:
    void build();
    template <typename F>
    void each(int which, label_t& a, label_t& b, F f);

    pixbuf_holder_t pixbuf_on_, pixbuf_off_;
    base::string_t colour_on_, colour_off_;
    plain_widget_t image_;
    box_t spacer_1_;
    label_t label_1_;
    box_t spacer_2_;
    label_t label_2_;
};

// 25 pixels high: a white field in a light grey double frame and a blue
// fill of `value` percent (clamped to 100).
class progress_bar_t : public clickable_event_box_t {
public:
    progress_bar_t();
    ~progress_bar_t() override;
    // Redraws only when the value changes.
    void set_value(uint32_t percent);
    uint32_t value() const { return value_; }
    widget_t& canvas() { return canvas_; }

private:
    bool paint(GtkWidget* widget, cairo_t* cr);

    uint32_t value_ = 0;
    box_t canvas_;
};

}  // namespace ui
