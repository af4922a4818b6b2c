// ui/images/draw_pictures.cpp: draws the check-box and radio pictures into
// this folder (14 x 14 and the @2x 28 x 28 variants), and the message
// dialog's pictures: its 48 x 48 icon, the 32 x 32 help picture and the
// two 400 x 400 scam-warning pictures; the file operation rows' crosses
// and transfer arrows (32 x 32), the file manager's question pictures; the
// chat's status icons (32 x 32, the VPN-off one 96 x 96, each also @2x)
// and the chat popup's send button (44 x 44, three states); the whiteboard
// toolbar's buttons (24 x 24, idle and active; the close button 16 x 16);
// the address-book entries' pictures: online-state icons, stars and the
// waking mark (16 x 16), the default client picture (96 x 96), the row's
// and tile's buttons (24 x 24), the entry menu's icons (16 x 16), the
// views' paging buttons and the list header's sort arrow (32 x 32), the
// toolbar menus' icons (40 x 40) and the book chooser's icons (16 x 16).
// Not part of the build; run by hand
// after changing a picture:
//   g++ -std=c++20 ui/images/draw_pictures.cpp $(pkg-config --cflags --libs cairo) \
//       -o /tmp/draw_pictures && /tmp/draw_pictures ui/images
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

struct rgb_t {
    double r, g, b;
};
constexpr rgb_t grey{0x40 / 255.0, 0x40 / 255.0, 0x40 / 255.0};
constexpr rgb_t red{0xEF / 255.0, 0x44 / 255.0, 0x3B / 255.0};
constexpr rgb_t dark_red{0xCA / 255.0, 0x0A / 255.0, 0x00 / 255.0};

// One open (or closed) path through `points`: move to the first, a line
// to each next.
struct point_t {
    double x, y;
};
void path(cairo_t* cr, std::initializer_list<point_t> points, bool close = false) {
    const point_t* p = points.begin();
    cairo_move_to(cr, p->x, p->y);
    for (++p; p != points.end(); ++p)
        cairo_line_to(cr, p->x, p->y);
    if (close)
        cairo_close_path(cr);
}

void rounded_square(cairo_t* cr, double inset) {
    const double x0 = inset, y0 = inset, x1 = 14 - inset, y1 = 14 - inset, r = 2.5;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void check_mark(cairo_t* cr) {
    path(cr, {{3.5, 7.2}, {6.0, 9.8}, {10.7, 4.3}});
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

enum kind_t { outline, outline_focused, checked, checked_focused, disabled_off, disabled_on };

void draw_check(cairo_t* cr, kind_t kind) {
    const double alpha = kind == disabled_off || kind == disabled_on ? 0.5 : 1.0;
    if (kind == outline || kind == outline_focused || kind == disabled_off) {
        rounded_square(cr, 0.5);
        if (kind == outline_focused) {
            cairo_set_source_rgba(cr, grey.r, grey.g, grey.b, 0.06);
            cairo_fill_preserve(cr);
        }
        cairo_set_source_rgba(cr, grey.r, grey.g, grey.b, alpha);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
        return;
    }
    const rgb_t fill = kind == checked_focused ? dark_red : red;
    rounded_square(cr, 0);
    cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, alpha);
    cairo_fill(cr);
    if (kind == disabled_on) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);  // the mark cut out
        check_mark(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    } else {
        cairo_set_source_rgb(cr, 1, 1, 1);
        check_mark(cr);
    }
}

void draw_radio(cairo_t* cr, kind_t kind) {
    const double alpha = kind == disabled_off || kind == disabled_on ? 0.5 : 1.0;
    const bool on = kind == checked || kind == checked_focused || kind == disabled_on;
    const rgb_t colour = on ? (kind == checked_focused ? dark_red : red) : grey;
    const double width = on ? 4.0 : (kind == outline_focused ? 1.6 : 1.0);
    cairo_arc(cr, 7, 7, 7 - width / 2, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

void write(const std::string& folder, const char* name, void (*draw)(cairo_t*, kind_t),
           kind_t kind) {
    for (int scale : {1, 2}) {
        cairo_surface_t* s =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 14 * scale, 14 * scale);
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, scale, scale);
        draw(cr, kind);
        cairo_destroy(cr);
        const std::string path = folder + "/" + name + (scale == 2 ? "@2x" : "") + ".png";
        if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS)
            fprintf(stderr, "cannot write %s\n", path.c_str());
        cairo_surface_destroy(s);
    }
}

// One picture of a fixed size at scale 1 only.
void write_single(const std::string& folder, const char* name, int size, void (*draw)(cairo_t*)) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    draw(cr);
    cairo_destroy(cr);
    const std::string path = folder + "/" + name + ".png";
    if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS)
        fprintf(stderr, "cannot write %s\n", path.c_str());
    cairo_surface_destroy(s);
}

constexpr rgb_t card_blue{0x5C / 255.0, 0x85 / 255.0, 0xCC / 255.0};
constexpr rgb_t warn_red{0xEC / 255.0, 0x1C / 255.0, 0x24 / 255.0};
constexpr rgb_t white{1, 1, 1};

void set(cairo_t* cr, const rgb_t& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// A blue disc with a white "i".
void draw_dialog_info(cairo_t* cr) {
    set(cr, card_blue);
    cairo_arc(cr, 24, 24, 22, 0, 2 * M_PI);
    cairo_fill(cr);
    set(cr, white);
    cairo_arc(cr, 24, 13, 3, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_rectangle(cr, 21, 19, 6, 18);
    cairo_fill(cr);
}

// A grey disc with a white question mark.
void draw_help(cairo_t* cr) {
    set(cr, rgb_t{0x7D / 255.0, 0x7D / 255.0, 0x7D / 255.0});
    cairo_arc(cr, 16, 16, 15, 0, 2 * M_PI);
    cairo_fill(cr);
    set(cr, white);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_arc(cr, 16, 12, 5, M_PI, 2.3 * M_PI);
    cairo_line_to(cr, 16, 19);
    cairo_stroke(cr);
    cairo_arc(cr, 16, 24, 2, 0, 2 * M_PI);
    cairo_fill(cr);
}

// A red warning triangle with an exclamation mark; `phone` adds a
// handset under it (the second picture of the slideshow).
void draw_warning(cairo_t* cr, bool phone) {
    set(cr, white);
    cairo_paint(cr);
    set(cr, warn_red);
    path(cr, {{200, 40}, {370, 330}, {30, 330}}, true);
    cairo_fill(cr);
    set(cr, white);
    cairo_rectangle(cr, 188, 130, 24, 120);
    cairo_fill(cr);
    cairo_arc(cr, 200, 285, 15, 0, 2 * M_PI);
    cairo_fill(cr);
    if (phone) {
        set(cr, card_blue);
        cairo_rectangle(cr, 140, 345, 120, 40);
        cairo_fill(cr);
    }
}

void draw_warning_first(cairo_t* cr) { draw_warning(cr, false); }
void draw_warning_second(cairo_t* cr) { draw_warning(cr, true); }

// The cross of a file operation's row, 32 x 32, in one colour per pointer
// state; the light red one is also the badge of a deletion.
void draw_cross(cairo_t* cr, const rgb_t& c) {
    set(cr, c);
    cairo_set_line_width(cr, 3.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    path(cr, {{9, 9}, {23, 23}});
    path(cr, {{23, 9}, {9, 23}});
    cairo_stroke(cr);
}
void draw_op_cross(cairo_t* cr) { draw_cross(cr, rgb_t{0x9A / 255.0, 0x9A / 255.0, 0x9A / 255.0}); }
void draw_op_cross_light(cairo_t* cr) {
    draw_cross(cr, rgb_t{0xF4 / 255.0, 0x8A / 255.0, 0x84 / 255.0});
}
void draw_op_cross_red(cairo_t* cr) { draw_cross(cr, warn_red); }

// A green arrow in a white disc, pointing down (download) or up (upload):
// the badges of the transfer rows.
void draw_arrow(cairo_t* cr, bool down) {
    set(cr, white);
    cairo_arc(cr, 16, 16, 15, 0, 2 * M_PI);
    cairo_fill(cr);
    set(cr, rgb_t{0x3A / 255.0, 0xA0 / 255.0, 0x4C / 255.0});
    cairo_arc(cr, 16, 16, 13, 0, 2 * M_PI);
    cairo_fill(cr);
    set(cr, white);
    const double tip = down ? 26 : 6, base = down ? 16 : 16, tail = down ? 6 : 26;
    cairo_rectangle(cr, 13, std::min(base, tail), 6, std::abs(base - tail));
    cairo_fill(cr);
    path(cr, {{7, base}, {25, base}, {16, tip}}, true);
    cairo_fill(cr);
}
// The file manager's questions: a red warning triangle (48 x 48) and a
// grey document with a folded corner (32 x 32).
void draw_fm_warning(cairo_t* cr) {
    set(cr, warn_red);
    path(cr, {{24, 3}, {46, 43}, {2, 43}}, true);
    cairo_fill(cr);
    set(cr, white);
    cairo_rectangle(cr, 21.5, 15, 5, 16);
    cairo_fill(cr);
    cairo_arc(cr, 24, 36.5, 2.8, 0, 2 * M_PI);
    cairo_fill(cr);
}
void draw_fm_document(cairo_t* cr) {
    set(cr, rgb_t{0x8C / 255.0, 0x8C / 255.0, 0x8C / 255.0});
    path(cr, {{6, 2}, {20, 2}, {27, 9}, {27, 30}, {6, 30}}, true);
    cairo_fill(cr);
    set(cr, white);
    cairo_set_line_width(cr, 1.5);
    for (int y = 13; y <= 25; y += 4) {
        path(cr, {{10, double(y)}, {23, double(y)}});
    }
    cairo_stroke(cr);
    path(cr, {{20, 2}, {20, 9}, {27, 9}});
    cairo_stroke(cr);
}

// The file conflict's option rows (48 x 48): two documents (copy and
// replace) and a red cross (do not copy).
void draw_sheet(cairo_t* cr, double x, double y, const rgb_t& c) {
    set(cr, c);
    cairo_rectangle(cr, x, y, 24, 30);
    cairo_fill(cr);
    set(cr, white);
    cairo_set_line_width(cr, 1.5);
    for (double ly = y + 8; ly <= y + 24; ly += 5) {
        path(cr, {{x + 4, ly}, {x + 20, ly}});
    }
    cairo_stroke(cr);
}
void draw_fm_copy(cairo_t* cr) {
    draw_sheet(cr, 6, 4, rgb_t{0x9A / 255.0, 0x9A / 255.0, 0x9A / 255.0});
    draw_sheet(cr, 18, 14, rgb_t{0x5F / 255.0, 0x88 / 255.0, 0xCF / 255.0});
}
void draw_fm_skip(cairo_t* cr) {
    set(cr, warn_red);
    cairo_set_line_width(cr, 6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    path(cr, {{12, 12}, {36, 36}});
    path(cr, {{36, 12}, {12, 36}});
    cairo_stroke(cr);
}

void draw_op_download(cairo_t* cr) { draw_arrow(cr, true); }
void draw_op_upload(cairo_t* cr) { draw_arrow(cr, false); }

// ---- The chat's status icons, drawn on a 32 x 32 grid.

constexpr rgb_t chat_blue{0x3A / 255.0, 0x7B / 255.0, 0xD5 / 255.0};
constexpr rgb_t chat_green{0x2E / 255.0, 0xA0 / 255.0, 0x4F / 255.0};
constexpr rgb_t chat_grey{0x80 / 255.0, 0x80 / 255.0, 0x80 / 255.0};
constexpr rgb_t chat_teal{0x1F / 255.0, 0x8A / 255.0, 0x8A / 255.0};

void chat_disc(cairo_t* cr, const rgb_t& c) {
    set(cr, c);
    cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
    cairo_fill(cr);
    set(cr, white);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
}

// A speech arrow to the right.
void draw_chat_request(cairo_t* cr) {
    chat_disc(cr, chat_blue);
    path(cr, {{9, 16}, {22, 16}});
    path(cr, {{17, 11}, {22, 16}, {17, 21}});
    cairo_stroke(cr);
}

// A stop square.
void draw_chat_end(cairo_t* cr) {
    chat_disc(cr, chat_grey);
    cairo_rectangle(cr, 11, 11, 10, 10);
    cairo_fill(cr);
}

void draw_chat_rejected(cairo_t* cr) {
    chat_disc(cr, warn_red);
    path(cr, {{11, 11}, {21, 21}});
    path(cr, {{21, 11}, {11, 21}});
    cairo_stroke(cr);
}

// A play triangle.
void draw_chat_start(cairo_t* cr) {
    chat_disc(cr, chat_green);
    path(cr, {{12, 9}, {23, 16}, {12, 23}}, true);
    cairo_fill(cr);
}

// A padlock.
void draw_chat_lock(cairo_t* cr, const rgb_t& c, bool crossed) {
    chat_disc(cr, c);
    cairo_rectangle(cr, 10, 15, 12, 9);
    cairo_fill(cr);
    cairo_set_line_width(cr, 2.5);
    cairo_arc(cr, 16, 15, 4, M_PI, 2 * M_PI);
    cairo_stroke(cr);
    if (crossed) {
        cairo_set_line_width(cr, 3);
        path(cr, {{7, 25}, {25, 7}});
        cairo_stroke(cr);
    }
}
void draw_chat_vpn(cairo_t* cr) { draw_chat_lock(cr, chat_teal, false); }
void draw_chat_vpn_off(cairo_t* cr) { draw_chat_lock(cr, chat_grey, true); }

// The chat popup's send button: a paper plane on a disc, lighter under the
// pointer and darker while pressed.
void draw_chat_send_on(cairo_t* cr, const rgb_t& c) {
    set(cr, c);
    cairo_arc(cr, 16, 16, 14, 0, 2 * M_PI);
    cairo_fill(cr);
    set(cr, white);
    path(cr, {{8, 15}, {24, 8}, {18, 24}, {15, 17}}, true);
    cairo_fill(cr);
}
void draw_chat_send(cairo_t* cr) { draw_chat_send_on(cr, chat_blue); }
void draw_chat_send_hover(cairo_t* cr) {
    draw_chat_send_on(cr, {0x5A / 255.0, 0x96 / 255.0, 0xE6 / 255.0});
}
void draw_chat_send_pressed(cairo_t* cr) {
    draw_chat_send_on(cr, {0x24 / 255.0, 0x5A / 255.0, 0xA8 / 255.0});
}

// The whiteboard toolbar's buttons, drawn on a 24 x 24 grid: a dark glyph
// when idle, a blue one when hovered, pressed or selected. The close
// button's three states on a 16 x 16 grid.
constexpr rgb_t wb_idle{0x45 / 255.0, 0x45 / 255.0, 0x4A / 255.0};
constexpr rgb_t wb_active{0x2D / 255.0, 0x6C / 255.0, 0xD2 / 255.0};

void wb_stroke(cairo_t* cr, double width) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

void wb_control(cairo_t* cr) {
    path(cr, {{7, 4}, {7, 19}, {10.5, 15.5}, {13, 21}, {15.5, 20}, {13, 14.5}, {18, 14.5}}, true);
    cairo_fill(cr);
}
void wb_pen(cairo_t* cr) {
    cairo_move_to(cr, 4, 17);
    cairo_curve_to(cr, 8, 6, 11, 20, 14, 11);
    cairo_curve_to(cr, 16, 6, 18, 10, 20, 7);
    wb_stroke(cr, 2);
}
void wb_line(cairo_t* cr) {
    path(cr, {{5, 19}, {19, 5}});
    wb_stroke(cr, 2);
}
void wb_rect(cairo_t* cr) {
    cairo_rectangle(cr, 5, 6, 14, 12);
    wb_stroke(cr, 2);
}
void wb_filled_rect(cairo_t* cr) {
    cairo_rectangle(cr, 5, 6, 14, 12);
    cairo_fill(cr);
}
void wb_circle(cairo_t* cr) {
    cairo_arc(cr, 12, 12, 7, 0, 2 * M_PI);
    wb_stroke(cr, 2);
}
void wb_filled_circle(cairo_t* cr) {
    cairo_arc(cr, 12, 12, 7, 0, 2 * M_PI);
    cairo_fill(cr);
}
void wb_arrow(cairo_t* cr) {
    path(cr, {{5, 19}, {13, 11}});
    wb_stroke(cr, 3);
    path(cr, {{19, 5}, {17, 14}, {10, 7}}, true);
    cairo_fill(cr);
}
void wb_erase(cairo_t* cr) {
    path(cr, {{4, 15}, {13, 6}, {20, 13}, {13, 20}, {9, 20}}, true);
    wb_stroke(cr, 2);
    path(cr, {{8, 11}, {15, 18}});
    wb_stroke(cr, 2);
}
void wb_erase_all(cairo_t* cr) {
    cairo_rectangle(cr, 7, 8, 10, 12);
    wb_stroke(cr, 2);
    path(cr, {{5, 6}, {19, 6}});
    path(cr, {{10, 4}, {14, 4}});
    wb_stroke(cr, 2);
    path(cr, {{10, 11}, {10, 17}});
    path(cr, {{14, 11}, {14, 17}});
    wb_stroke(cr, 1.5);
}
void wb_close(cairo_t* cr) {
    path(cr, {{4, 4}, {12, 12}});
    path(cr, {{12, 4}, {4, 12}});
    wb_stroke(cr, 2);
}

// One toolbar picture at `size` px on a `grid`, glyph in `c`, and its @2x.
void write_wb(const std::string& folder, const std::string& name, int size, double grid,
              const rgb_t& c, void (*draw)(cairo_t*)) {
    for (int scale : {1, 2}) {
        const int pixels = size * scale;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, pixels / grid, pixels / grid);
        set(cr, c);
        draw(cr);
        cairo_destroy(cr);
        const std::string file = folder + "/" + name + (scale == 2 ? "@2x" : "") + ".png";
        if (cairo_surface_write_to_png(s, file.c_str()) != CAIRO_STATUS_SUCCESS)
            fprintf(stderr, "cannot write %s\n", file.c_str());
        cairo_surface_destroy(s);
    }
}

void write_whiteboard(const std::string& folder) {
    struct tool_t {
        const char* name;
        void (*draw)(cairo_t*);
    };
    const tool_t tools[] = {{"control", wb_control},
                            {"pen", wb_pen},
                            {"line", wb_line},
                            {"rect", wb_rect},
                            {"filled_rect", wb_filled_rect},
                            {"circle", wb_circle},
                            {"filled_circle", wb_filled_circle},
                            {"arrow", wb_arrow},
                            {"erase", wb_erase},
                            {"erase_all", wb_erase_all}};
    for (const tool_t& t : tools) {
        write_wb(folder, std::string("wb_") + t.name, 24, 24, wb_idle, t.draw);
        write_wb(folder, std::string("wb_") + t.name + "_on", 24, 24, wb_active, t.draw);
    }
    write_wb(folder, "wb_close", 16, 16, wb_idle, wb_close);
    write_wb(folder, "wb_close_hover", 16, 16, wb_active, wb_close);
    write_wb(folder, "wb_close_pressed", 16, 16, {0x1B / 255.0, 0x45 / 255.0, 0x8A / 255.0},
             wb_close);
}

// A picture drawn on the 32 x 32 grid at `size` pixels, and its @2x.
void write_grid(const std::string& folder, const char* name, int size, void (*draw)(cairo_t*)) {
    for (int scale : {1, 2}) {
        const int pixels = size * scale;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
        cairo_t* cr = cairo_create(s);
        cairo_scale(cr, pixels / 32.0, pixels / 32.0);
        draw(cr);
        cairo_destroy(cr);
        const std::string path = folder + "/" + name + (scale == 2 ? "@2x" : "") + ".png";
        if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS)
            fprintf(stderr, "cannot write %s\n", path.c_str());
        cairo_surface_destroy(s);
    }
}

// Address-book entries. Everything is drawn on a 16 x 16 grid.
constexpr rgb_t ab_green{0x3C / 255.0, 0xB3 / 255.0, 0x4A / 255.0};
constexpr rgb_t ab_grey{0x9A / 255.0, 0x9A / 255.0, 0x9A / 255.0};
constexpr rgb_t ab_dark{0x55 / 255.0, 0x5A / 255.0, 0x60 / 255.0};
constexpr rgb_t ab_gold{0xF2 / 255.0, 0xB7 / 255.0, 0x1F / 255.0};
constexpr rgb_t ab_blue{0x2D / 255.0, 0x7D / 255.0, 0xD2 / 255.0};

void ab_disc(cairo_t* cr, const rgb_t& c, bool filled) {
    cairo_arc(cr, 8, 8, filled ? 5.5 : 5, 0, 2 * M_PI);
    set(cr, c);
    if (filled) {
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
    }
    cairo_set_line_width(cr, filled ? 1.5 : 2);
    cairo_stroke(cr);
}
void draw_abook_online_on(cairo_t* cr) { ab_disc(cr, ab_green, true); }
void draw_abook_online_off(cairo_t* cr) { ab_disc(cr, ab_grey, true); }
void draw_abook_online_na(cairo_t* cr) {
    ab_disc(cr, ab_grey, false);
    path(cr, {{4.5, 11.5}, {11.5, 4.5}});
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}
void draw_abook_unmonitored(cairo_t* cr) {
    cairo_arc(cr, 8, 8, 5, 0, 2 * M_PI);
    cairo_set_source_rgba(cr, ab_grey.r, ab_grey.g, ab_grey.b, 0.6);
    cairo_set_line_width(cr, 1.5);
    double dash = 2.0;
    cairo_set_dash(cr, &dash, 1, 0);
    cairo_stroke(cr);
}

void star_path(cairo_t* cr) {
    for (int i = 0; i < 10; ++i) {
        const double r = i % 2 == 0 ? 7.0 : 3.0;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double x = 8 + r * std::cos(a), y = 8.6 + r * std::sin(a);
        if (i == 0)
            cairo_move_to(cr, x, y);
        else
            cairo_line_to(cr, x, y);
    }
    cairo_close_path(cr);
}
void draw_abook_star(cairo_t* cr) {
    star_path(cr);
    set(cr, ab_gold);
    cairo_fill(cr);
}
void draw_abook_star_outline(cairo_t* cr) {
    star_path(cr);
    set(cr, ab_gold);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
}

void power_symbol(cairo_t* cr, const rgb_t& c) {
    set(cr, c);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_arc(cr, 8, 8.8, 5, -M_PI / 2 + 0.7, 3 * M_PI / 2 - 0.7);
    cairo_stroke(cr);
    path(cr, {{8, 2.5}, {8, 8}});
    cairo_stroke(cr);
}
void draw_abook_waking(cairo_t* cr) {
    cairo_arc(cr, 8, 8, 7.5, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    power_symbol(cr, ab_gold);
}
void draw_abook_menu_wake(cairo_t* cr) { power_symbol(cr, ab_dark); }

// A screen with a stand: the picture of a client without a thumbnail.
void draw_abook_default(cairo_t* cr) {
    cairo_scale(cr, 6, 6);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 2, 3, 12, 8);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_rectangle(cr, 3.2, 4.2, 9.6, 5.6);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 7, 11.5, 2, 1.5);
    cairo_fill(cr);
    cairo_rectangle(cr, 5, 13, 6, 0.9);
    cairo_fill(cr);
}

// Buttons of rows and tiles, 24 x 24 (drawn on the 16 grid, scaled 1.5).
void arrow_right(cairo_t* cr, const rgb_t& c) {
    set(cr, c);
    path(cr, {{3, 6.5}, {9, 6.5}, {9, 3.5}, {14, 8}, {9, 12.5}, {9, 9.5}, {3, 9.5}}, true);
    cairo_fill(cr);
}
void folder_shape(cairo_t* cr, const rgb_t& c) {
    set(cr, c);
    path(cr, {{1.5, 3.5}, {6, 3.5}, {7.5, 5}, {14.5, 5}, {14.5, 13}, {1.5, 13}}, true);
    cairo_fill(cr);
}
void dots(cairo_t* cr, const rgb_t& c) {
    set(cr, c);
    for (double y : {4.0, 8.0, 12.0}) {
        cairo_arc(cr, 8, y, 1.4, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}
void draw_abook_connect(cairo_t* cr) {
    cairo_scale(cr, 1.5, 1.5);
    // The button shows it mirrored: drawn pointing left.
    cairo_translate(cr, 16, 0);
    cairo_scale(cr, -1, 1);
    arrow_right(cr, ab_blue);
}
void draw_abook_browse(cairo_t* cr) {
    cairo_scale(cr, 1.5, 1.5);
    folder_shape(cr, ab_dark);
}
void draw_abook_browse_hover(cairo_t* cr) {
    cairo_scale(cr, 1.5, 1.5);
    folder_shape(cr, ab_blue);
}
void draw_abook_menu(cairo_t* cr) {
    cairo_scale(cr, 1.5, 1.5);
    dots(cr, ab_dark);
}
void draw_abook_menu_pressed(cairo_t* cr) {
    cairo_scale(cr, 1.5, 1.5);
    dots(cr, ab_blue);
}

// Entry menu icons, 16 x 16.
void stroke_dark(cairo_t* cr, double width) {
    set(cr, ab_dark);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}
void draw_abook_menu_vpn(cairo_t* cr) {
    cairo_rectangle(cr, 3.5, 7.5, 9, 6);
    stroke_dark(cr, 1.3);
    cairo_arc(cr, 8, 7.5, 3, M_PI, 2 * M_PI);
    stroke_dark(cr, 1.3);
}
void draw_abook_menu_remove(cairo_t* cr) {
    path(cr, {{4, 4}, {12, 12}});
    path(cr, {{12, 4}, {4, 12}});
    stroke_dark(cr, 1.8);
}
void draw_abook_menu_remove_tile(cairo_t* cr) {
    path(cr, {{3, 4.5}, {13, 4.5}});
    path(cr, {{6.5, 4.5}, {6.5, 2.5}, {9.5, 2.5}, {9.5, 4.5}});
    path(cr, {{4.5, 6}, {5.2, 13.5}, {10.8, 13.5}, {11.5, 6}});
    stroke_dark(cr, 1.2);
}
void draw_abook_menu_desktop(cairo_t* cr) {
    cairo_rectangle(cr, 2.5, 3.5, 11, 7.5);
    stroke_dark(cr, 1.2);
    path(cr, {{5.5, 13.5}, {10.5, 13.5}});
    stroke_dark(cr, 1.2);
}
void draw_abook_menu_rename(cairo_t* cr) {
    path(cr, {{3, 13}, {4, 10}, {11, 3}, {13, 5}, {6, 12}}, true);
    stroke_dark(cr, 1.2);
}
void draw_abook_menu_add(cairo_t* cr) {
    path(cr, {{8, 3}, {8, 13}});
    path(cr, {{3, 8}, {13, 8}});
    stroke_dark(cr, 1.8);
}
void draw_abook_menu_tags(cairo_t* cr) {
    path(cr, {{2.5, 2.5}, {8, 2.5}, {13.5, 8}, {8, 13.5}, {2.5, 8}}, true);
    stroke_dark(cr, 1.2);
    cairo_arc(cr, 5.5, 5.5, 1, 0, 2 * M_PI);
    cairo_fill(cr);
}
void draw_abook_menu_tunnel(cairo_t* cr) {
    path(cr, {{2, 10}, {14, 10}});
    path(cr, {{11, 7}, {14, 10}, {11, 13}});
    path(cr, {{14, 5}, {2, 5}});
    path(cr, {{5, 2}, {2, 5}, {5, 8}});
    stroke_dark(cr, 1.3);
}
void draw_abook_menu_move(cairo_t* cr) {
    cairo_rectangle(cr, 2.5, 4.5, 7, 9);
    stroke_dark(cr, 1.2);
    arrow_right(cr, ab_blue);
}

// Paging buttons of the entry views, 32 x 32 (drawn on the 16 grid).
void chevron(cairo_t* cr, bool left) {
    cairo_scale(cr, 2, 2);
    path(cr, {{left ? 10.0 : 6.0, 3.5}, {left ? 5.5 : 10.5, 8}, {left ? 10.0 : 6.0, 12.5}});
    stroke_dark(cr, 1.6);
}
void draw_abook_page_previous(cairo_t* cr) { chevron(cr, true); }
void draw_abook_page_next(cairo_t* cr) { chevron(cr, false); }

// The toolbar menus' icons, 40 x 40 (drawn on the 16 grid).
void sort_arrow(cairo_t* cr, bool up) {
    path(cr, {{8, 3}, {8, 13}});
    if (up) {
        path(cr, {{4.5, 6.5}, {8, 3}, {11.5, 6.5}});
    } else {
        path(cr, {{4.5, 9.5}, {8, 13}, {11.5, 9.5}});
    }
    stroke_dark(cr, 1.4);
}
void draw_abook_sort_ascending(cairo_t* cr) { sort_arrow(cr, true); }
void draw_abook_sort_descending(cairo_t* cr) { sort_arrow(cr, false); }
void squares(cairo_t* cr, int n) {
    const double cell = 12.0 / n;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            cairo_rectangle(cr, 2 + x * cell + 0.6, 2 + y * cell + 0.6, cell - 1.2, cell - 1.2);
    set(cr, ab_dark);
    cairo_fill(cr);
}
void draw_abook_view_big_tiles(cairo_t* cr) { squares(cr, 2); }
void draw_abook_view_small_tiles(cairo_t* cr) { squares(cr, 3); }
void draw_abook_view_list(cairo_t* cr) {
    for (double y : {4.0, 8.0, 12.0}) {
        path(cr, {{2.5, y}, {13.5, y}});
    }
    stroke_dark(cr, 1.6);
}

// The list header's sort arrow, 32 x 32, pointing down (descending as
// stored; ascending shows it turned round).
void draw_abook_header_arrow(cairo_t* cr) {
    cairo_scale(cr, 2, 2);
    cairo_move_to(cr, 4.5, 6);
    cairo_line_to(cr, 11.5, 6);
    cairo_line_to(cr, 8, 10.5);
    cairo_close_path(cr);
    set(cr, ab_dark);
    cairo_fill(cr);
}

// The address-book chooser's icons, 16 x 16: a book, a new book, a book
// with lines to manage.
void book_shape(cairo_t* cr) {
    cairo_rectangle(cr, 3.5, 2.5, 9, 11);
    stroke_dark(cr, 1.2);
    cairo_move_to(cr, 5.5, 2.5);
    cairo_line_to(cr, 5.5, 13.5);
    stroke_dark(cr, 1.0);
}
void draw_abook_book(cairo_t* cr) { book_shape(cr); }
void draw_abook_book_create(cairo_t* cr) {
    book_shape(cr);
    cairo_move_to(cr, 9, 5.5);
    cairo_line_to(cr, 9, 10.5);
    cairo_move_to(cr, 6.5, 8);
    cairo_line_to(cr, 11.5, 8);
    set(cr, ab_blue);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
}
void draw_abook_book_manage(cairo_t* cr) {
    book_shape(cr);
    for (double y : {5.5, 8.0, 10.5}) {
        cairo_move_to(cr, 7, y);
        cairo_line_to(cr, 11, y);
    }
    set(cr, ab_blue);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
}

// A picture drawn on the 16 x 16 grid, `size` pixels wide and high.
void write16(const std::string& folder, const char* name, int size, void (*draw)(cairo_t*)) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    if (size != 16 && size != 24 && size != 32 && size != 96)
        cairo_scale(cr, size / 16.0, size / 16.0);
    draw(cr);
    cairo_destroy(cr);
    const std::string path = folder + "/" + name + ".png";
    if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS)
        fprintf(stderr, "cannot write %s\n", path.c_str());
    cairo_surface_destroy(s);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    const char* names[] = {"off", "off_focused", "on", "on_focused", "off_disabled", "on_disabled"};
    for (int k = 0; k < 6; ++k) {
        write(folder, ("check_" + std::string(names[k])).c_str(), draw_check, kind_t(k));
        write(folder, ("radio_" + std::string(names[k])).c_str(), draw_radio, kind_t(k));
    }
    write_single(folder, "dialog_info", 48, draw_dialog_info);
    write_single(folder, "help", 32, draw_help);
    write_single(folder, "warn_scam_first", 400, draw_warning_first);
    write_single(folder, "warn_scam_second", 400, draw_warning_second);
    write_single(folder, "op_cross", 32, draw_op_cross);
    write_single(folder, "op_cross_light", 32, draw_op_cross_light);
    write_single(folder, "op_cross_red", 32, draw_op_cross_red);
    write_single(folder, "op_download", 32, draw_op_download);
    write_single(folder, "op_upload", 32, draw_op_upload);
    write_single(folder, "fm_warning", 48, draw_fm_warning);
    write_single(folder, "fm_document", 32, draw_fm_document);
    write_single(folder, "fm_copy", 48, draw_fm_copy);
    write_single(folder, "fm_skip", 48, draw_fm_skip);
    write_grid(folder, "chat_request", 32, draw_chat_request);
    write_grid(folder, "chat_end", 32, draw_chat_end);
    write_grid(folder, "chat_rejected", 32, draw_chat_rejected);
    write_grid(folder, "chat_start", 32, draw_chat_start);
    write_grid(folder, "chat_vpn", 32, draw_chat_vpn);
    write_grid(folder, "chat_send", 44, draw_chat_send);
    write_grid(folder, "chat_send_hover", 44, draw_chat_send_hover);
    write_grid(folder, "chat_send_pressed", 44, draw_chat_send_pressed);
    write_whiteboard(folder);
    write_grid(folder, "chat_vpn_off", 96, draw_chat_vpn_off);
    write16(folder, "abook_online_on", 16, draw_abook_online_on);
    write16(folder, "abook_online_off", 16, draw_abook_online_off);
    write16(folder, "abook_online_na", 16, draw_abook_online_na);
    write16(folder, "abook_unmonitored", 16, draw_abook_unmonitored);
    write16(folder, "abook_star", 16, draw_abook_star);
    write16(folder, "abook_star_outline", 16, draw_abook_star_outline);
    write16(folder, "abook_waking", 16, draw_abook_waking);
    write16(folder, "abook_default", 96, draw_abook_default);
    write16(folder, "abook_connect", 24, draw_abook_connect);
    write16(folder, "abook_browse", 24, draw_abook_browse);
    write16(folder, "abook_browse_hover", 24, draw_abook_browse_hover);
    write16(folder, "abook_menu", 24, draw_abook_menu);
    write16(folder, "abook_menu_pressed", 24, draw_abook_menu_pressed);
    write16(folder, "abook_menu_vpn", 16, draw_abook_menu_vpn);
    write16(folder, "abook_menu_wake", 16, draw_abook_menu_wake);
    write16(folder, "abook_menu_remove", 16, draw_abook_menu_remove);
    write16(folder, "abook_menu_remove_tile", 16, draw_abook_menu_remove_tile);
    write16(folder, "abook_menu_desktop", 16, draw_abook_menu_desktop);
    write16(folder, "abook_menu_rename", 16, draw_abook_menu_rename);
    write16(folder, "abook_menu_add", 16, draw_abook_menu_add);
    write16(folder, "abook_menu_tags", 16, draw_abook_menu_tags);
    write16(folder, "abook_menu_tunnel", 16, draw_abook_menu_tunnel);
    write16(folder, "abook_menu_move", 16, draw_abook_menu_move);
    write16(folder, "abook_page_previous", 32, draw_abook_page_previous);
    write16(folder, "abook_page_next", 32, draw_abook_page_next);
    write16(folder, "abook_sort_ascending", 40, draw_abook_sort_ascending);
    write16(folder, "abook_sort_descending", 40, draw_abook_sort_descending);
    write16(folder, "abook_view_big_tiles", 40, draw_abook_view_big_tiles);
    write16(folder, "abook_view_small_tiles", 40, draw_abook_view_small_tiles);
    write16(folder, "abook_view_list", 40, draw_abook_view_list);
    write16(folder, "abook_header_arrow", 32, draw_abook_header_arrow);
    write16(folder, "abook_book", 16, draw_abook_book);
    write16(folder, "abook_book_create", 16, draw_abook_book_create);
    write16(folder, "abook_book_manage", 16, draw_abook_book_manage);
    return 0;
}
