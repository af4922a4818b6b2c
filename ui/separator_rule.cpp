// ui/separator_rule.cpp
#include "ui/separator_rule.h"

#include <gtk/gtk.h>

#include "base/math/color.h"
#include "ui/css.h"

namespace ui {

separator_rule_t::separator_rule_t() {
    attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    line_.attach_unnamed(gtk_event_box_new());
    gtk_widget_set_size_request(widget_gtk(line_), -1, 1);
    widget_apply_css(line_);
    (void)css_set_background_rgba(*line_.css_provider(), base::color_t::make(129, 129, 129, 255));
    gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(line_), FALSE, FALSE, 0);
}

separator_rule_t::~separator_rule_t() = default;

}  // namespace ui
