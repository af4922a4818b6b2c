// ui/whiteboard_toolbar.cpp
#include "ui/whiteboard_toolbar.h"

#include <gtk/gtk.h>

#include "ui/gui_app.h"
#include "ui/image_tile.h"
#include "ui/images.h"
#include "ui/toggle_group.h"

namespace ui {

whiteboard_toolbar_listener::~whiteboard_toolbar_listener() = default;

namespace {

// The buttons in packing order after the close button; tool 0 marks a
// push button.
struct tool_button_t {
    const embedded_image_t* idle;
    const embedded_image_t* active;
    const char* tooltip;
    uint8_t tool;
    bool grouped;
};

const tool_button_t tool_buttons[] = {
    {&images::wb_control, &images::wb_control_on, "qx.menu.whiteboard.none", 11, true},
    {&images::wb_pen, &images::wb_pen_on, "qx.menu.whiteboard.freehand", 1, true},
    {&images::wb_line, &images::wb_line_on, "qx.menu.whiteboard.line", 2, true},
    {&images::wb_rect, &images::wb_rect_on, "qx.menu.whiteboard.rect", 3, true},
    {&images::wb_filled_rect, &images::wb_filled_rect_on, "qx.menu.whiteboard.filledrect", 4, true},
    {&images::wb_circle, &images::wb_circle_on, "qx.menu.whiteboard.circ", 5, true},
    {&images::wb_filled_circle, &images::wb_filled_circle_on, "qx.menu.whiteboard.filledcirc", 6,
     true},
    {&images::wb_arrow, &images::wb_arrow_on, "qx.menu.whiteboard.filledarrow", 8, true},
    {&images::wb_erase, &images::wb_erase_on, "qx.menu.whiteboard.eraseshape", 9, true},
    {&images::wb_erase_all, &images::wb_erase_all_on, "qx.menu.whiteboard.eraseall", 10, false},
};

// The index in buttons_ of a tool's button; -1 when it has none.
int32_t button_of_tool(uint32_t tool) {
    switch (tool) {
    case 0:
    case 11: return 1;
    case 7:
    case 8: return 8;
    case 9: return 9;
    default: return tool >= 1 && tool <= 6 ? int32_t(tool) + 1 : -1;
    }
}

}  // namespace

whiteboard_toolbar::whiteboard_toolbar(gui_app_t& app, whiteboard_toolbar_listener& listener)
    : listener_(listener),
      app_(app),
      colour_(base::color_t::make(255, 0, 0, alpha)),
      group_(new toggle_group_t()) {
    build();
}

whiteboard_toolbar::~whiteboard_toolbar() {
    popup_.reset();
    remove_all_children();
}

void whiteboard_toolbar::remove_all_children() {
    if (GtkWidget* box = widget_gtk(*this)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(box));
        for (GList* c = children; c; c = c->next)
            gtk_container_remove(GTK_CONTAINER(box), GTK_WIDGET(c->data));
        g_list_free(children);
    }
}

void whiteboard_toolbar::build() {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5), base::string_t());
    GtkBox* box = GTK_BOX(widget_gtk(*this));
    const auto pack = [&](widget_t& w, const char* tooltip) {
        gtk_widget_set_size_request(widget_gtk(w), 24, 24);
        if (tooltip)
            gtk_widget_set_tooltip_text(widget_gtk(w), translate(app_, tooltip).c_str());
        gtk_box_pack_start(box, widget_gtk(w), FALSE, FALSE, 0);
    };
    buttons_[0] =
        new image_tile_t(images::wb_close, images::wb_close_hover, images::wb_close_pressed,
                         images::wb_close, images::wb_close_hover, images::wb_close_pressed, false);
    buttons_[0]->on_clicked(image_tile_t::click_handler_t([this] { on_close_clicked(); }));
    pack(*buttons_[0], "qx.menu.whiteboard.close");
    gtk_widget_set_name(widget_gtk(*buttons_[0]), "whiteboard_close");
    uint32_t i = 1;
    for (const tool_button_t& b : tool_buttons) {
        const embedded_image_t& idle = *b.idle;
        const embedded_image_t& on = *b.active;
        buttons_[i] = b.grouped ? new image_tile_t(idle, on, on, on, on, on, true, group_)
                                : new image_tile_t(idle, on, on, on, on, on, false);
        const uint8_t tool = b.tool;
        buttons_[i]->on_clicked(
            image_tile_t::click_handler_t([this, tool] { on_tool_clicked(tool); }));
        pack(*buttons_[i], b.tooltip);
        ++i;
    }
    swatch_.build(&anchor_, colour_.r, colour_.g, colour_.b);
    pack(swatch_, nullptr);
    filler_.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), base::string_t());
    gtk_box_pack_start(box, widget_gtk(filler_), TRUE, TRUE, 0);
    popup_ = std::make_unique<colour_chooser_popup_t>(&palette_listener_);
    select_tool(tool_);
    gtk_widget_show_all(widget_gtk(*this));
}

widget_t& whiteboard_toolbar::button(uint32_t index) {
    if (index == button_count - 1)
        return swatch_;
    return *buttons_[index];
}

int32_t whiteboard_toolbar::selected_button() const {
    for (uint32_t i = 1; i < button_count - 1; ++i)
        if (tool_buttons[i - 1].grouped && buttons_[i]->is_checked())
            return int32_t(i);
    return -1;
}

void whiteboard_toolbar::select_tool(uint32_t tool) {
    const int32_t index = button_of_tool(tool);
    if (index < 0)
        return;
    buttons_[index]->set_checked(true);
}

void whiteboard_toolbar::announce() {
    listener_.on_colour(colour_.r, colour_.g, colour_.b);
    listener_.on_tool(tool_);
}

void whiteboard_toolbar::on_close_clicked() { listener_.on_close(); }

void whiteboard_toolbar::on_tool_clicked(uint8_t tool) {
    tool_ = tool;
    listener_.on_tool(tool);
}

void whiteboard_toolbar::colour_chosen(uint8_t red, uint8_t green, uint8_t blue) {
    colour_ = base::color_t::make(red, green, blue, alpha);
    swatch_.set_colour(red, green, blue);
    listener_.on_colour(red, green, blue);
}

void whiteboard_toolbar::show_colour_popup() {
    GtkWidget* swatch = widget_gtk(swatch_);
    GdkWindow* window = swatch ? gtk_widget_get_window(swatch) : nullptr;
    if (window == nullptr)
        return;
    int x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    popup_->show_at(gtk_widget_get_screen(swatch), x, y + gtk_widget_get_allocated_height(swatch));
}

}  // namespace ui
