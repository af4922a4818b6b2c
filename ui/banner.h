// ui/banner.h: banner_t, a bar 30 pixels high across a page that shows one
// line of marked-up text (markup_strip_t: bold and italic runs, links,
// placeholders) on a coloured ground, and dimmer_t, a single-colour layer
// laid over a page while a dialog is shown on it, which also keeps the
// pointer off the page below. Neither is shown by a show-all of its parent:
// the banner shows itself while it has a text, the dimmer when asked. GUI
// thread only.
#pragma once

#include <memory>

#include "base/math/color.h"
#include "base/text/string.h"
#include "ui/widget.h"

namespace ui {

class gui_app_t;
class markup_strip_t;

class banner_t : public container_t {
public:
    static constexpr int height = 30;

    // `app` is borrowed and outlives the banner (its links open through
    // the application's launcher).
    explicit banner_t(gui_app_t& app);
    banner_t(const banner_t&) = delete;
    banner_t& operator=(const banner_t&) = delete;
    ~banner_t() override;

    // Shows `markup` (an error in it is logged and what came before it
    // stays); an empty text hides the banner.
    void set_text(const base::string_t& markup);
    void set_placeholder(const base::string_t& name, const base::string_t& value);
    // The ground (alpha ignored); the default is the dark blue of links.
    void set_colour(const base::color_t& colour);
    base::color_t colour() const { return colour_; }
    bool has_text() const { return !text_.empty(); }
    markup_strip_t& strip() { return *strip_; }

private:
    static int on_draw(GtkWidget* widget, cairo_t* cr, banner_t* self);

    std::unique_ptr<markup_strip_t> strip_;
    base::string_t text_;
    base::color_t colour_;
};

class dimmer_t : public widget_t {
public:
    // Black, fully transparent, hidden; it fills its parent.
    dimmer_t();
    dimmer_t(const dimmer_t&) = delete;
    dimmer_t& operator=(const dimmer_t&) = delete;
    ~dimmer_t() override;

    void set_colour(const base::color_t& colour);
    // 0 (clear) to 1 (opaque); values outside are clamped.
    void set_opacity(double opacity);
    void show() override;
    void hide();
    base::color_t colour() const { return colour_; }
    double opacity() const { return opacity_; }

private:
    static int on_draw(GtkWidget* widget, cairo_t* cr, dimmer_t* self);

    base::color_t colour_;
    double opacity_ = 0;
};

}  // namespace ui
