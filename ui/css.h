// ui/css.h: per-widget styling. Each widget's own provider carries one rule
// for the universal selector; the colour and font setters append one
// declaration to it and reload. A widget that needs a whole stylesheet loads
// it with css_provider_load_final, after which the setters leave it alone.
// GUI thread only.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/math/color.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "ui/gtk_types.h"
#include "ui/widget.h"

namespace ui {

class css_provider_t : public gobject_holder_t, public base::ref_counted_t {
public:
    css_provider_t();
    ~css_provider_t() override;

    // The provider's own rendering of its rules after the last successful
    // load (not the text that was loaded).
    const base::string_t& css_text() const { return css_text_; }
    bool locked() const { return locked_; }

private:
    friend bool css_provider_load(css_provider_t&, const base::string_t&);
    friend bool css_provider_load_final(css_provider_t&, const base::string_t&);
    friend void css_provider_reset(css_provider_t&);
    friend bool css_provider_append(css_provider_t&, const base::string_t&, bool);
    friend base::ref_ptr_t<css_provider_t> css_shared_sheet(const base::string_t&);

    base::logger_t log_;
    bool locked_ = false;
    base::string_t css_text_;
};

// A new provider with one reference held by the returned pointer.
base::ref_ptr_t<css_provider_t> css_provider_create();
// One locked provider per declaration text ("* {<declarations>}"), made on
// first use and kept for the process: widgets built by the hundred (tabs,
// list rows) share it instead of parsing the same rule each. A text GTK
// cannot parse gives an empty, locked provider (logged once).
base::ref_ptr_t<css_provider_t> css_shared_provider(const base::string_t& declarations);
// The same for a whole style sheet, selectors included.
base::ref_ptr_t<css_provider_t> css_shared_sheet(const base::string_t& sheet);
GtkStyleProvider* css_provider_gtk(const css_provider_t& provider);
// Loads `css`. A text GTK cannot parse: an error line with the text, the
// code and the message; false; css_text unchanged.
[[nodiscard]] bool css_provider_load(css_provider_t& provider, const base::string_t& css);
// Loads and, on success, locks the provider against the setters.
[[nodiscard]] bool css_provider_load_final(css_provider_t& provider, const base::string_t& css);
// The declarations of the current rule on one line (CR and LF removed);
// empty when locked or when there is no rule.
base::string_t css_provider_body(const css_provider_t& provider);
// Empties css_text and unlocks; GTK keeps the rules until the next load.
void css_provider_reset(css_provider_t& provider);
// Appends `declarations` to the rule; `replace` starts a new rule (and
// unlocks). False on a locked provider without replace, or a failed load.
[[nodiscard]] bool css_provider_append(css_provider_t& provider, const base::string_t& declarations,
                                       bool replace);
// "background-color: rgba(r, g, b, a);" appended (bytes as decimals).
bool css_set_background_rgba(css_provider_t& provider, const base::color_t& colour);
// font_to_css of a Pango font description appended.
bool css_set_font(css_provider_t& provider, const base::string_t& font);

// The CSS declarations of a Pango font description ("DejaVu Sans Bold 10"
// gives font-family: "DejaVu Sans";font-size: 10pt;font-weight: 700;), in
// the order family, size, style, variant, stretch, weight; ";" when the
// description sets nothing. Irregular weights and unknown keywords give
// "normal" and an error line. Quotes and backslashes in the family are
// escaped.
base::string_t font_to_css(const base::string_t& font);

// "#RRGGBB" or "#RRGGBBAA" (alpha 255 when absent; characters after the
// eighth digit are not read). False, `colour` untouched, otherwise.
[[nodiscard]] bool parse_colour_string(const base::string_t& text, base::color_t& colour);

// Sets the source of `cr` to (r, g, b, a), each 0 to 255: painted widgets
// draw with the same colour numbers their styles use.
void set_source_colour(cairo_t* cr, int r, int g, int b, int a = 255);

// Gives the GTK widget `widget` a stylesheet of its own, `css`, above the
// theme: for plain GTK widgets that have no ui::widget_t around them.
void apply_widget_css(GtkWidget* widget, const char* css);

}  // namespace ui
