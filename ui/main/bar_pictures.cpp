// ui/main/bar_pictures.cpp: simple glyphs in the bar's colours; their look
// is free, their roles are fixed.
#include "ui/main/bar_pictures.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cmath>

#include "ui/image.h"

namespace ui::main {
namespace {

constexpr int side = 20;

struct rgb_t {
    double r, g, b;
};
constexpr rgb_t grey{0.33, 0.35, 0.38};
constexpr rgb_t orange{0.96, 0.58, 0.10};
constexpr rgb_t green{0.18, 0.66, 0.28};
constexpr rgb_t red{0.86, 0.20, 0.18};
constexpr rgb_t blue{0.22, 0.45, 0.82};
constexpr rgb_t gold{0.95, 0.75, 0.10};

void colour(cairo_t* cr, rgb_t c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

void monitor(cairo_t* cr, rgb_t c) {
    colour(cr, c);
    cairo_set_line_width(cr, 1.5);
    cairo_rectangle(cr, 2.5, 3.5, 15, 10);
    cairo_stroke(cr);
    cairo_rectangle(cr, 7, 15, 6, 2);
    cairo_fill(cr);
}

void star(cairo_t* cr, bool filled) {
    for (int i = 0; i < 10; ++i) {
        const double radius = i % 2 ? 3.8 : 8.5;
        const double angle = -M_PI / 2 + i * M_PI / 5;
        const double x = 10 + radius * std::cos(angle), y = 10.5 + radius * std::sin(angle);
        i ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
    }
    cairo_close_path(cr);
    colour(cr, gold);
    if (filled) {
        cairo_fill(cr);
    } else {
        cairo_set_line_width(cr, 1.3);
        cairo_stroke(cr);
    }
}

void lines(cairo_t* cr, rgb_t c, std::initializer_list<std::array<double, 4>> segments,
           double width = 2) {
    colour(cr, c);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (const auto& s : segments) {
        cairo_move_to(cr, s[0], s[1]);
        cairo_line_to(cr, s[2], s[3]);
    }
    cairo_stroke(cr);
}

void disc(cairo_t* cr, rgb_t c, double x, double y, double radius) {
    colour(cr, c);
    cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
    cairo_fill(cr);
}

void draw(cairo_t* cr, bar_picture_t picture) {
    switch (picture) {
    case bar_picture_t::connecting:
        monitor(cr, orange);
        lines(cr, orange, {{7, 6, 13, 6}, {7, 11, 13, 11}, {7, 6, 13, 11}, {13, 6, 7, 11}}, 1.2);
        break;
    case bar_picture_t::ready: lines(cr, green, {{3, 10, 8, 15}, {8, 15, 17, 5}}, 2.5); break;
    case bar_picture_t::offline: lines(cr, red, {{4, 4, 16, 16}, {16, 4, 4, 16}}, 2.5); break;
    case bar_picture_t::playback:
    case bar_picture_t::history:
        monitor(cr, picture == bar_picture_t::playback ? blue : grey);
        colour(cr, picture == bar_picture_t::playback ? blue : grey);
        cairo_move_to(cr, 8, 5.5);
        cairo_line_to(cr, 13, 8.5);
        cairo_line_to(cr, 8, 11.5);
        cairo_fill(cr);
        break;
    case bar_picture_t::wrench:
        lines(cr, grey, {{5, 15, 13, 7}}, 3);
        disc(cr, grey, 14, 6, 3.5);
        break;
    case bar_picture_t::star_outline:
    case bar_picture_t::star_filled: star(cr, picture == bar_picture_t::star_filled); break;
    case bar_picture_t::connect:
        lines(cr, blue, {{3, 10, 16, 10}, {11, 5, 16, 10}, {11, 15, 16, 10}}, 2.5);
        break;
    case bar_picture_t::vpn:
        colour(cr, green);
        cairo_rectangle(cr, 4, 9, 12, 8);
        cairo_fill(cr);
        lines(cr, green, {{7, 9, 7, 5}, {13, 9, 13, 5}, {7, 5, 13, 5}}, 2);
        break;
    case bar_picture_t::file_transfer:
    case bar_picture_t::file_manager:
        colour(cr, picture == bar_picture_t::file_transfer ? orange : grey);
        cairo_rectangle(cr, 2, 6, 16, 11);
        cairo_fill(cr);
        cairo_rectangle(cr, 2, 4, 7, 3);
        cairo_fill(cr);
        break;
    case bar_picture_t::chat:
        colour(cr, blue);
        cairo_rectangle(cr, 2, 3, 16, 10);
        cairo_fill(cr);
        cairo_move_to(cr, 5, 13);
        cairo_line_to(cr, 5, 18);
        cairo_line_to(cr, 10, 13);
        cairo_fill(cr);
        break;
    case bar_picture_t::actions:
        for (int i = 0; i < 3; ++i)
            disc(cr, grey, 4 + i * 6, 10, 2);
        break;
    case bar_picture_t::keyboard:
        colour(cr, grey);
        cairo_set_line_width(cr, 1.5);
        cairo_rectangle(cr, 1.5, 5.5, 17, 10);
        cairo_stroke(cr);
        lines(cr, grey, {{5, 9, 15, 9}, {6, 12, 14, 12}}, 1.5);
        break;
    case bar_picture_t::display: monitor(cr, grey); break;
    case bar_picture_t::permissions:
        colour(cr, grey);
        cairo_move_to(cr, 10, 2);
        cairo_line_to(cr, 17, 5);
        cairo_line_to(cr, 15, 14);
        cairo_line_to(cr, 10, 18);
        cairo_line_to(cr, 5, 14);
        cairo_line_to(cr, 3, 5);
        cairo_close_path(cr);
        cairo_fill(cr);
        break;
    case bar_picture_t::whiteboard:
        lines(cr, grey, {{3, 17, 15, 5}}, 3);
        lines(cr, red, {{15, 5, 17, 3}}, 3);
        break;
    case bar_picture_t::record_start: disc(cr, red, 10, 10, 6); break;
    case bar_picture_t::record_stop:
        colour(cr, red);
        cairo_rectangle(cr, 4, 4, 12, 12);
        cairo_fill(cr);
        break;
    case bar_picture_t::address_book:
        colour(cr, grey);
        cairo_rectangle(cr, 4, 2, 12, 16);
        cairo_fill(cr);
        disc(cr, {1, 1, 1}, 10, 8, 2.5);
        break;
    case bar_picture_t::main_menu:
        lines(cr, grey, {{3, 5, 17, 5}, {3, 10, 17, 10}, {3, 15, 17, 15}}, 2);
        break;
    case bar_picture_t::badge: disc(cr, red, 10, 10, 9); break;
    case bar_picture_t::privacy:
        colour(cr, grey);
        cairo_move_to(cr, 2, 10);
        cairo_curve_to(cr, 6, 3, 14, 3, 18, 10);
        cairo_curve_to(cr, 14, 17, 6, 17, 2, 10);
        cairo_fill(cr);
        lines(cr, red, {{3, 17, 17, 3}}, 2);
        break;
    case bar_picture_t::activity:
        lines(cr, green,
              {{2, 11, 6, 11}, {6, 11, 9, 4}, {9, 4, 12, 16}, {12, 16, 14, 11}, {14, 11, 18, 11}},
              1.6);
        break;
    case bar_picture_t::clipboard:
        colour(cr, grey);
        cairo_set_line_width(cr, 1.5);
        cairo_rectangle(cr, 4.5, 3.5, 11, 14);
        cairo_stroke(cr);
        cairo_rectangle(cr, 7, 2, 6, 3);
        cairo_fill(cr);
        break;
    case bar_picture_t::lock:
        colour(cr, green);
        cairo_rectangle(cr, 4, 9, 12, 9);
        cairo_fill(cr);
        cairo_set_line_width(cr, 2);
        cairo_arc(cr, 10, 9, 4, M_PI, 2 * M_PI);
        cairo_stroke(cr);
        break;
    case bar_picture_t::direct:
        lines(cr, green, {{2, 10, 18, 10}}, 2.5);
        disc(cr, green, 3, 10, 2.5);
        disc(cr, green, 17, 10, 2.5);
        break;
    case bar_picture_t::relayed:
        lines(cr, blue, {{3, 15, 10, 5}, {10, 5, 17, 15}}, 2);
        disc(cr, blue, 10, 5, 2.5);
        colour(cr, green);
        cairo_rectangle(cr, 7, 13, 6, 5);
        cairo_fill(cr);
        break;
    case bar_picture_t::arrow_down:
        colour(cr, grey);
        cairo_move_to(cr, 5, 8);
        cairo_line_to(cr, 15, 8);
        cairo_line_to(cr, 10, 13);
        cairo_fill(cr);
        break;
    case bar_picture_t::add_contact:
        disc(cr, grey, 8, 7, 3.5);
        colour(cr, grey);
        cairo_rectangle(cr, 3, 12, 10, 5);
        cairo_fill(cr);
        lines(cr, green, {{15, 9, 15, 15}, {12, 12, 18, 12}}, 2);
        break;
    case bar_picture_t::sort_ascending:
    case bar_picture_t::sort_descending: {
        const bool up = picture == bar_picture_t::sort_ascending;
        lines(cr, grey, {{6, 3, 6, 17}, {up ? 3.0 : 9.0, up ? 6.0 : 14.0, 6, up ? 3.0 : 17.0}}, 2);
        lines(cr, grey, {{11, 5, 17, 5}, {11, 10, 15, 10}, {11, 15, 13, 15}}, 2);
        break;
    }
    case bar_picture_t::view_grid:
        colour(cr, grey);
        for (int i = 0; i < 4; ++i)
            cairo_rectangle(cr, 3 + (i % 2) * 8, 3 + (i / 2) * 8, 6, 6);
        cairo_fill(cr);
        break;
    case bar_picture_t::view_list:
        for (int i = 0; i < 3; ++i) {
            disc(cr, grey, 4, 5 + i * 5, 1.5);
            lines(cr, grey, {{8, 5.0 + i * 5, 17, 5.0 + i * 5}}, 2);
        }
        break;
    case bar_picture_t::view_columns:
        lines(cr, grey,
              {{3, 5, 8, 5},
               {3, 10, 8, 10},
               {3, 15, 8, 15},
               {12, 5, 17, 5},
               {12, 10, 17, 10},
               {12, 15, 17, 15}},
              2);
        break;
    case bar_picture_t::first_page:
    case bar_picture_t::previous_page:
    case bar_picture_t::next_page:
    case bar_picture_t::last_page: {
        const bool back =
            picture == bar_picture_t::first_page || picture == bar_picture_t::previous_page;
        const double tip = back ? 6 : 14, base_x = back ? 13 : 7;
        lines(cr, grey, {{base_x, 5, tip, 10}, {tip, 10, base_x, 15}}, 2);
        if (picture == bar_picture_t::first_page || picture == bar_picture_t::last_page)
            lines(cr, grey, {{back ? 4.0 : 16.0, 5, back ? 4.0 : 16.0, 15}}, 2);
        break;
    }
    case bar_picture_t::count: break;
    }
}

}  // namespace

const embedded_image_t& bar_picture(bar_picture_t picture) {
    constexpr size_t count = size_t(bar_picture_t::count);
    static auto* table = new drawn_pictures_t(count);
    const bar_picture_t which = size_t(picture) < count ? picture : bar_picture_t(0);
    return table->get(size_t(which), side, [&](cairo_t* cr) { draw(cr, which); });
}

GdkPixbuf* bar_pixbuf(bar_picture_t picture) {
    pixbuf_holder_t holder;
    if (!pixbuf_from_data(holder, bar_picture(picture), -1, -1))
        return nullptr;
    return GDK_PIXBUF(g_object_ref(pixbuf_gdk(holder)));
}

}  // namespace ui::main
