#include "ui/panels/panel_pictures.h"

#include <cairo.h>

#include <cmath>
#include <utility>

#include "ui/image.h"

namespace ui::panels {

namespace {

struct rgb_t {
    double r, g, b;
};

constexpr rgb_t grey{122 / 255.0, 122 / 255.0, 122 / 255.0};
constexpr rgb_t red{251 / 255.0, 65 / 255.0, 55 / 255.0};
constexpr rgb_t blue{92 / 255.0, 133 / 255.0, 204 / 255.0};
constexpr rgb_t dark{60 / 255.0, 60 / 255.0, 60 / 255.0};
constexpr rgb_t white{1, 1, 1};
constexpr rgb_t green{46 / 255.0, 151 / 255.0, 62 / 255.0};

void colour(cairo_t* cr, rgb_t c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// A dotted shaft from left to right and a solid head; mirrored for `left`.
void arrow(cairo_t* cr, rgb_t c, bool left) {
    if (left) {
        cairo_translate(cr, 16, 0);
        cairo_scale(cr, -1, 1);
    }
    colour(cr, c);
    for (double x = 1; x < 10; x += 3)
        cairo_rectangle(cr, x, 7, 2, 2);
    cairo_fill(cr);
    cairo_move_to(cr, 10, 3);
    cairo_line_to(cr, 15, 8);
    cairo_line_to(cr, 10, 13);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// The monitor of the dialog icons: frame, blue screen, stand.
void monitor(cairo_t* cr) {
    colour(cr, dark);
    cairo_rectangle(cr, 6, 12, 84, 56);
    cairo_fill(cr);
    colour(cr, blue);
    cairo_rectangle(cr, 11, 17, 74, 46);
    cairo_fill(cr);
    colour(cr, dark);
    cairo_rectangle(cr, 40, 68, 16, 10);
    cairo_fill(cr);
    cairo_rectangle(cr, 26, 78, 44, 6);
    cairo_fill(cr);
}

void tunnel_icon(cairo_t* cr) {
    monitor(cr);
    // The two-headed arrow across the screen.
    colour(cr, white);
    cairo_rectangle(cr, 28, 37, 40, 6);
    cairo_fill(cr);
    for (int side : {-1, 1}) {
        const double tip = 48 + side * 30, base = 48 + side * 18;
        cairo_move_to(cr, tip, 40);
        cairo_line_to(cr, base, 28);
        cairo_line_to(cr, base, 52);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

void vpn_icon(cairo_t* cr) {
    // The keyhole in a blue disc.
    colour(cr, blue);
    cairo_arc(cr, 48, 32, 26, 0, 2 * M_PI);
    cairo_fill(cr);
    colour(cr, white);
    cairo_arc(cr, 48, 26, 8, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_move_to(cr, 44, 28);
    cairo_line_to(cr, 52, 28);
    cairo_line_to(cr, 55, 46);
    cairo_line_to(cr, 41, 46);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The network connector: a plug body with three pins and its cable.
    colour(cr, dark);
    cairo_rectangle(cr, 30, 64, 36, 20);
    cairo_fill(cr);
    cairo_rectangle(cr, 46, 58, 4, 6);
    cairo_fill(cr);
    colour(cr, white);
    for (int x : {36, 46, 56})
        cairo_rectangle(cr, x, 70, 4, 8);
    cairo_fill(cr);
}

void wake_icon(cairo_t* cr) {
    monitor(cr);
    // The hourglass: two triangles meeting in the middle of the screen.
    colour(cr, white);
    cairo_move_to(cr, 36, 22);
    cairo_line_to(cr, 60, 22);
    cairo_line_to(cr, 48, 40);
    cairo_close_path(cr);
    cairo_move_to(cr, 48, 40);
    cairo_line_to(cr, 60, 58);
    cairo_line_to(cr, 36, 58);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// `count` right-pointing triangles side by side across 16 pixels.
void triangles(cairo_t* cr, int count) {
    colour(cr, dark);
    const double width = 14.0 / count;
    for (int i = 0; i < count; ++i) {
        const double x = 1 + i * width;
        cairo_move_to(cr, x, 2);
        cairo_line_to(cr, x + width, 8);
        cairo_line_to(cr, x, 14);
        cairo_close_path(cr);
    }
    cairo_fill(cr);
}

void playback(cairo_t* cr, panel_picture_t picture) {
    colour(cr, dark);
    switch (picture) {
    case panel_picture_t::play_rewind:
        cairo_rectangle(cr, 2, 2, 2, 12);
        cairo_move_to(cr, 14, 2);
        cairo_line_to(cr, 5, 8);
        cairo_line_to(cr, 14, 14);
        cairo_close_path(cr);
        cairo_fill(cr);
        break;
    case panel_picture_t::play_pause:
        cairo_rectangle(cr, 3, 2, 4, 12);
        cairo_rectangle(cr, 9, 2, 4, 12);
        cairo_fill(cr);
        break;
    case panel_picture_t::play_normal: triangles(cr, 1); break;
    case panel_picture_t::play_double: triangles(cr, 2); break;
    default: triangles(cr, 3); break;
    }
}

void info_icon(cairo_t* cr, panel_picture_t picture) {
    colour(cr, dark);
    cairo_set_line_width(cr, 1.5);
    switch (picture) {
    case panel_picture_t::info_os:
        cairo_rectangle(cr, 1.5, 2.5, 13, 11);
        cairo_stroke(cr);
        cairo_rectangle(cr, 1.5, 2.5, 13, 3);
        cairo_fill(cr);
        break;
    case panel_picture_t::info_memory:
        cairo_rectangle(cr, 1, 5, 14, 6);
        cairo_fill(cr);
        for (int x = 2; x < 15; x += 3)
            cairo_rectangle(cr, x, 11, 1.5, 3);
        cairo_fill(cr);
        break;
    case panel_picture_t::info_monitor:
        cairo_rectangle(cr, 1.5, 2.5, 13, 9);
        cairo_stroke(cr);
        cairo_rectangle(cr, 5, 13, 6, 2);
        cairo_fill(cr);
        break;
    default:
        cairo_move_to(cr, 8, 3);
        cairo_line_to(cr, 3, 13);
        cairo_move_to(cr, 8, 3);
        cairo_line_to(cr, 13, 13);
        cairo_stroke(cr);
        for (const auto& [x, y] : {std::pair{8.0, 3.0}, {3.0, 13.0}, {13.0, 13.0}})
            cairo_arc(cr, x, y, 2.5, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
    }
}

// The status popover's row pictures.
void status_icon(cairo_t* cr, panel_picture_t picture) {
    cairo_set_line_width(cr, 2);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    switch (picture) {
    case panel_picture_t::status_alias:
        colour(cr, dark);
        cairo_arc(cr, 8, 5, 3, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_arc(cr, 8, 15, 6, M_PI, 2 * M_PI);
        cairo_fill(cr);
        break;
    case panel_picture_t::status_privacy:
        colour(cr, dark);
        cairo_move_to(cr, 1.5, 7);
        cairo_curve_to(cr, 5, 12, 11, 12, 14.5, 7);
        cairo_stroke(cr);
        for (double x : {4.0, 8.0, 12.0}) {
            cairo_move_to(cr, x, 10.5);
            cairo_line_to(cr, x + (x - 8) * 0.25, 13.5);
        }
        cairo_stroke(cr);
        break;
    case panel_picture_t::permission_on:
        colour(cr, green);
        cairo_move_to(cr, 3, 8.5);
        cairo_line_to(cr, 6.5, 12);
        cairo_line_to(cr, 13, 4);
        cairo_stroke(cr);
        break;
    default:
        colour(cr, grey);
        cairo_move_to(cr, 4, 4);
        cairo_line_to(cr, 12, 12);
        cairo_move_to(cr, 12, 4);
        cairo_line_to(cr, 4, 12);
        cairo_stroke(cr);
        break;
    }
}

// A pale card with a monitor in its middle and the feature's sign on the
// screen; drawn in a 100 x 100 frame scaled into the picture.
void welcome_illustration(cairo_t* cr, panel_picture_t picture, int width, int height) {
    const double scale = height / 100.0;
    cairo_set_source_rgb(cr, 239 / 255.0, 243 / 255.0, 250 / 255.0);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    cairo_translate(cr, (width - 100 * scale) / 2, 0);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, 2, 4);
    monitor(cr);
    colour(cr, white);
    cairo_set_line_width(cr, 4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    switch (picture) {
    case panel_picture_t::welcome_recording:
        colour(cr, red);
        cairo_arc(cr, 48, 40, 14, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
    case panel_picture_t::welcome_wake_on_lan:
        // A power sign.
        cairo_arc(cr, 48, 42, 13, -M_PI / 2 + 0.6, 3 * M_PI / 2 - 0.6);
        cairo_stroke(cr);
        cairo_move_to(cr, 48, 24);
        cairo_line_to(cr, 48, 40);
        cairo_stroke(cr);
        break;
    case panel_picture_t::welcome_policies:
        for (double y : {28.0, 40.0, 52.0}) {
            cairo_move_to(cr, 30, y);
            cairo_line_to(cr, 66, y);
        }
        cairo_stroke(cr);
        break;
    case panel_picture_t::welcome_two_factor:
        for (double x : {34.0, 48.0, 62.0})
            cairo_arc(cr, x, 40, 4, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
    case panel_picture_t::welcome_abook:
        cairo_rectangle(cr, 36, 24, 24, 32);
        cairo_stroke(cr);
        cairo_move_to(cr, 42, 34);
        cairo_line_to(cr, 54, 34);
        cairo_stroke(cr);
        break;
    case panel_picture_t::welcome_alias:
        cairo_arc(cr, 48, 33, 7, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_arc(cr, 48, 58, 14, M_PI, 2 * M_PI);
        cairo_fill(cr);
        break;
    default:
        // A padlock.
        cairo_rectangle(cr, 36, 38, 24, 18);
        cairo_fill(cr);
        cairo_arc(cr, 48, 38, 8, M_PI, 2 * M_PI);
        cairo_stroke(cr);
        break;
    }
}

void shield(cairo_t* cr) {
    colour(cr, dark);
    cairo_move_to(cr, 8, 1);
    cairo_line_to(cr, 14, 3.5);
    cairo_curve_to(cr, 14, 10, 11, 13.5, 8, 15);
    cairo_curve_to(cr, 5, 13.5, 2, 10, 2, 3.5);
    cairo_close_path(cr);
    cairo_fill(cr);
}

struct picture_size_t {
    int width, height;
};

picture_size_t size_of(panel_picture_t picture) {
    switch (picture) {
    case panel_picture_t::welcome_recording:
    case panel_picture_t::welcome_wake_on_lan:
    case panel_picture_t::welcome_two_factor:
    case panel_picture_t::welcome_abook: return {431, 300};
    case panel_picture_t::welcome_policies: return {520, 301};
    case panel_picture_t::welcome_alias:
    case panel_picture_t::welcome_password: return {200, 200};
    default: return {0, 0};
    }
}

int side_of(panel_picture_t picture) {
    switch (picture) {
    case panel_picture_t::tunnel_icon:
    case panel_picture_t::vpn_icon:
    case panel_picture_t::wake_icon: return 96;
    default: return 16;
    }
}

void draw(cairo_t* cr, panel_picture_t picture) {
    switch (picture) {
    case panel_picture_t::tunnel_icon: tunnel_icon(cr); break;
    case panel_picture_t::vpn_icon: vpn_icon(cr); break;
    case panel_picture_t::wake_icon: wake_icon(cr); break;
    case panel_picture_t::play_rewind:
    case panel_picture_t::play_pause:
    case panel_picture_t::play_normal:
    case panel_picture_t::play_double:
    case panel_picture_t::play_triple: playback(cr, picture); break;
    case panel_picture_t::info_os:
    case panel_picture_t::info_memory:
    case panel_picture_t::info_monitor:
    case panel_picture_t::info_network: info_icon(cr, picture); break;
    case panel_picture_t::status_alias:
    case panel_picture_t::status_privacy:
    case panel_picture_t::permission_on:
    case panel_picture_t::permission_off: status_icon(cr, picture); break;
    case panel_picture_t::welcome_recording:
    case panel_picture_t::welcome_wake_on_lan:
    case panel_picture_t::welcome_policies:
    case panel_picture_t::welcome_two_factor:
    case panel_picture_t::welcome_abook:
    case panel_picture_t::welcome_alias:
    case panel_picture_t::welcome_password:
        welcome_illustration(cr, picture, size_of(picture).width, size_of(picture).height);
        break;
    case panel_picture_t::shield: shield(cr); break;
    case panel_picture_t::arrow_right: arrow(cr, grey, false); break;
    case panel_picture_t::arrow_right_error: arrow(cr, red, false); break;
    case panel_picture_t::arrow_left: arrow(cr, grey, true); break;
    case panel_picture_t::arrow_left_error: arrow(cr, red, true); break;
    case panel_picture_t::count: break;
    }
}

}  // namespace

const embedded_image_t& panel_picture(panel_picture_t picture) {
    constexpr size_t count = size_t(panel_picture_t::count);
    static auto* table = new drawn_pictures_t(count);
    const panel_picture_t which = size_t(picture) < count ? picture : panel_picture_t(0);
    const picture_size_t size = size_of(which);
    if (size.width > 0)
        return table->get(size_t(which), size.width, size.height,
                          [&](cairo_t* cr) { draw(cr, which); });
    return table->get(size_t(which), side_of(which), [&](cairo_t* cr) { draw(cr, which); });
}

}  // namespace ui::panels
