// ui/main/menu_pictures.cpp: one glyph per session-menu entry.
#include "ui/main/menu_pictures.h"

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

namespace ui::main {
namespace {

constexpr double glyph_grey[3] = {0.33, 0.35, 0.38};
constexpr double glyph_blue[3] = {0.22, 0.45, 0.82};
constexpr double glyph_red[3] = {0.80, 0.22, 0.18};
constexpr double glyph_green[3] = {0.18, 0.60, 0.28};

void glyph_pen(cairo_t* cr, const double (&c)[3], double width) {
    cairo_set_source_rgb(cr, c[0], c[1], c[2]);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

void glyph_path(cairo_t* cr, std::initializer_list<double> points) {
    const double* p = points.begin();
    cairo_move_to(cr, p[0], p[1]);
    for (size_t i = 2; i + 1 < points.size(); i += 2)
        cairo_line_to(cr, p[i], p[i + 1]);
}

void glyph_ring(cairo_t* cr, double x, double y, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
}

void glyph_monitor(cairo_t* cr) {
    cairo_rectangle(cr, 5, 6, 22, 15);
    glyph_path(cr, {12, 26, 20, 26});
}

void glyph_speaker(cairo_t* cr) {
    glyph_path(cr, {5, 13, 9, 13, 14, 8, 14, 24, 9, 19, 5, 19});
    cairo_close_path(cr);
}

struct glyph_t {
    const char* key;
    std::function<void(cairo_t*)> draw;
};

const glyph_t glyphs[] = {
    {"qx.menu.keyboard.back",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 3);
         glyph_path(cr, {25, 16, 7, 16});
         glyph_path(cr, {14, 9, 7, 16, 14, 23});
         cairo_stroke(cr);
     }},
    {"qx.menu.keyboard.home",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 2.5);
         glyph_path(cr, {5, 16, 16, 6, 27, 16});
         glyph_path(cr, {9, 14, 9, 26, 23, 26, 23, 14});
         cairo_stroke(cr);
     }},
    {"qx.menu.keyboard.apps",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 1);
         for (int row = 0; row < 3; ++row)
             for (int column = 0; column < 3; ++column)
                 cairo_rectangle(cr, 6 + column * 8, 6 + row * 8, 5, 5);
         cairo_fill(cr);
     }},
    {"qx.menu.keyboard.menu",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 3);
         for (double y : {9.0, 16.0, 23.0})
             glyph_path(cr, {6, y, 26, y});
         cairo_stroke(cr);
     }},
    {"qx.menu.keyboard.power",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_red, 3);
         cairo_arc(cr, 16, 17, 10, -M_PI / 2 + 0.6, 3 * M_PI / 2 - 0.6);
         cairo_stroke(cr);
         glyph_path(cr, {16, 4, 16, 15});
         cairo_stroke(cr);
     }},
    {"qx.menu.keyboard.volume_down",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 2);
         glyph_speaker(cr);
         cairo_fill(cr);
         glyph_path(cr, {19, 16, 27, 16});
         cairo_stroke(cr);
     }},
    {"qx.menu.keyboard.volume_up",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 2);
         glyph_speaker(cr);
         cairo_fill(cr);
         glyph_path(cr, {19, 16, 27, 16});
         glyph_path(cr, {23, 12, 23, 20});
         cairo_stroke(cr);
     }},
    {"qx.menu.keyboard.dpad_center",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 2.5);
         glyph_ring(cr, 16, 16, 10);
         cairo_stroke(cr);
         glyph_ring(cr, 16, 16, 4);
         cairo_fill(cr);
     }},
    {"qx.menu.display.view.fullscreen",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 3);
         glyph_path(cr, {5, 12, 5, 5, 12, 5});
         glyph_path(cr, {20, 5, 27, 5, 27, 12});
         glyph_path(cr, {27, 20, 27, 27, 20, 27});
         glyph_path(cr, {12, 27, 5, 27, 5, 20});
         cairo_stroke(cr);
     }},
    {"qx.menu.display.view.adapt",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 2);
         glyph_monitor(cr);
         cairo_stroke(cr);
         glyph_pen(cr, glyph_blue, 2);
         glyph_path(cr, {9, 13.5, 23, 13.5});
         glyph_path(cr, {12, 10.5, 9, 13.5, 12, 16.5});
         glyph_path(cr, {20, 10.5, 23, 13.5, 20, 16.5});
         cairo_stroke(cr);
     }},
    {"qx.menu.action.request_elevation",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_blue, 2.5);
         glyph_path(cr, {16, 4, 26, 8, 25, 18, 16, 28, 7, 18, 6, 8});
         cairo_close_path(cr);
         cairo_stroke(cr);
         glyph_path(cr, {16, 21, 16, 11});
         glyph_path(cr, {12, 15, 16, 11, 20, 15});
         cairo_stroke(cr);
     }},
    {"qx.menu.action.switch_sides",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_blue, 2.5);
         glyph_path(cr, {6, 11, 25, 11});
         glyph_path(cr, {20, 6, 25, 11, 20, 16});
         glyph_path(cr, {26, 21, 7, 21});
         glyph_path(cr, {12, 16, 7, 21, 12, 26});
         cairo_stroke(cr);
     }},
    {"qx.menu.action.ctrlaltdel",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 2);
         for (double x : {3.0, 12.0, 21.0})
             cairo_rectangle(cr, x, 11, 8, 10);
         cairo_stroke(cr);
     }},
    {"qx.menu.action.screenshot",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 2);
         glyph_path(cr, {4, 10, 11, 10, 13, 6, 19, 6, 21, 10, 28, 10, 28, 25, 4, 25});
         cairo_close_path(cr);
         cairo_stroke(cr);
         glyph_ring(cr, 16, 17, 5);
         cairo_stroke(cr);
     }},
    {"qx.menu.action.remote_restart",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_green, 3);
         cairo_arc(cr, 16, 16, 10, -M_PI / 3, 3 * M_PI / 2);
         cairo_stroke(cr);
         glyph_path(cr, {16, 2, 20, 6, 16, 10});
         cairo_stroke(cr);
     }},
    {"qx.menu.action.tcp_tunnel",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 2.5);
         cairo_arc(cr, 16, 22, 11, M_PI, 2 * M_PI);
         glyph_path(cr, {5, 22, 27, 22});
         cairo_stroke(cr);
         glyph_pen(cr, glyph_blue, 2.5);
         glyph_path(cr, {9, 17, 23, 17});
         cairo_stroke(cr);
     }},
    {"qx.menu.action.vpn",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_blue, 2.5);
         cairo_rectangle(cr, 8, 15, 16, 12);
         cairo_stroke(cr);
         cairo_arc(cr, 16, 14, 5, M_PI, 2 * M_PI);
         cairo_stroke(cr);
     }},
    {"qx.menu.settings",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 3);
         for (int i = 0; i < 8; ++i) {
             const double a = i * M_PI / 4;
             glyph_path(cr, {16 + 8 * std::cos(a), 16 + 8 * std::sin(a), 16 + 12 * std::cos(a),
                             16 + 12 * std::sin(a)});
         }
         cairo_stroke(cr);
         glyph_ring(cr, 16, 16, 7);
         cairo_stroke(cr);
     }},
    {"qx.connect.share.set_passwd",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_grey, 2.5);
         glyph_ring(cr, 10, 16, 5);
         cairo_stroke(cr);
         glyph_path(cr, {15, 16, 28, 16, 28, 21});
         glyph_path(cr, {23, 16, 23, 20});
         cairo_stroke(cr);
     }},
    {"qx.menu.address_book",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_blue, 2.5);
         cairo_rectangle(cr, 8, 4, 17, 24);
         glyph_path(cr, {12, 4, 12, 28});
         cairo_stroke(cr);
     }},
    {"qx.menu.session_player",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_blue, 2);
         glyph_monitor(cr);
         cairo_stroke(cr);
         glyph_path(cr, {13, 9, 20, 13.5, 13, 18});
         cairo_close_path(cr);
         cairo_fill(cr);
     }},
    {"qx.menu.help",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_blue, 2.5);
         glyph_ring(cr, 16, 16, 12);
         cairo_stroke(cr);
         cairo_arc(cr, 16, 12, 4, M_PI, 2.4 * M_PI);
         glyph_path(cr, {16, 16, 16, 19});
         cairo_stroke(cr);
         glyph_ring(cr, 16, 23, 1.5);
         cairo_fill(cr);
     }},
    {"qx.menu.about",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_blue, 2.5);
         glyph_ring(cr, 16, 16, 12);
         cairo_stroke(cr);
         glyph_path(cr, {16, 14, 16, 23});
         cairo_stroke(cr);
         glyph_ring(cr, 16, 9.5, 1.5);
         cairo_fill(cr);
     }},
    {"qx.menu.quit",
     [](cairo_t* cr) {
         glyph_pen(cr, glyph_red, 3);
         glyph_path(cr, {8, 8, 24, 24});
         glyph_path(cr, {24, 8, 8, 24});
         cairo_stroke(cr);
     }},
};

// The no_glyph dot of a key without its own picture, after the glyphs.
constexpr size_t no_glyph = std::size(glyphs);

size_t glyph_index(const char* key) {
    for (size_t i = 0; i < std::size(glyphs); ++i)
        if (key && std::strcmp(glyphs[i].key, key) == 0)
            return i;
    return no_glyph;
}

}  // namespace

const embedded_image_t& menu_picture(const char* key) {
    static auto* table = new drawn_pictures_t(std::size(glyphs) + 1);
    const size_t index = glyph_index(key);
    return table->get(index, menu_picture_side, [index](cairo_t* cr) {
        if (index < std::size(glyphs)) {
            glyphs[index].draw(cr);
            return;
        }
        glyph_pen(cr, glyph_grey, 1);
        glyph_ring(cr, 16, 16, 3);
        cairo_fill(cr);
    });
}

bool has_menu_picture(const char* key) { return glyph_index(key) != no_glyph; }

}  // namespace ui::main
