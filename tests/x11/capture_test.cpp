#include "x11/monitor_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "codec/frame_store.h"
#include "tests/support/xvfb_server.h"
#include "x11/layer.h"
#include "x11/monitors.h"

#include "tests/x11/painter.h"
#include "tests/x11/randr_modes.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

namespace {

class capture_test : public ::testing::Test {
protected:
    void SetUp() override {
        QX_REQUIRE_XVFB(test::shared_xvfb());
        layer_ = std::make_unique<x11::layer_t>();
        x11::init(*layer_, test::shared_xvfb().display().c_str(), false);
        display_ = x11::display();
        connection_ = x11::xcb_connection();
        root_ = uint32_t(display_->default_root_window());
        // A connection of the test's own for drawing, as another client.
        painter_ = std::make_unique<test::painter_t>(test::shared_xvfb().display());
        ASSERT_NE(painter_->display(), nullptr);
        fill(0, 0, 1280, 1024, 0x203040);
    }
    void TearDown() override {
        painter_.reset();
        display_.reset();
        layer_.reset();
    }
    void fill(int x, int y, int w, int h, unsigned long colour) {
        painter_->fill(x, y, w, h, colour);
    }
    // A pattern that differs in every pixel and with `seed`, so that a
    // block copied to the wrong place or with the wrong stride shows.
    void paint_pattern(int x, int y, int w, int h, uint32_t seed) {
        Display* d = painter_->display();
        std::vector<uint32_t> pixels(std::size_t(w) * h);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                pixels[std::size_t(j) * w + i] =
                    (uint32_t(i) * 2654435761u ^ uint32_t(j) * 40503u ^ seed * 977u) & 0xffffff;
        XImage* image = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), unsigned(w),
                                     unsigned(h), 32, w * 4);
        GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
        XPutImage(d, DefaultRootWindow(d), gc, image, 0, 0, x, y, unsigned(w), unsigned(h));
        XFreeGC(d, gc);
        image->data = nullptr;
        XDestroyImage(image);
        XSync(d, False);
    }
    // The reader's current frame against the screen at (x, y), every pixel.
    void expect_frame_is_screen(codec::frame_reader_t& reader, int x, int y, int w, int h) {
        codec::image_buffer_t frame = reader.get_image();
        ASSERT_TRUE(frame.has_pixels());
        XImage* image = XGetImage(painter_->display(), DefaultRootWindow(painter_->display()), x, y,
                                  unsigned(w), unsigned(h), AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->bits_per_pixel, 32);
        int wrong = 0;
        for (int j = 0; j < h && wrong < 5; ++j) {
            const uint32_t* got = reinterpret_cast<const uint32_t*>(frame.row(uint32_t(j)));
            const uint32_t* want = reinterpret_cast<const uint32_t*>(
                image->data + std::size_t(j) * image->bytes_per_line);
            for (int i = 0; i < w && wrong < 5; ++i)
                if ((got[i] ^ want[i]) & 0xffffff) {
                    ADD_FAILURE() << "pixel " << i << "," << j;
                    ++wrong;
                }
        }
        XDestroyImage(image);
        reader.release_image();
    }
    // One pass with the given damage; the reader keeps up with every frame.
    bool pass(x11::monitor_capture_t& source, codec::frame_reader_t& reader,
              std::vector<base::rect_t> damage) {
        const bool published = source.grab(connection_, root_, damage);
        reader.fetch();
        return published;
    }

    std::unique_ptr<x11::layer_t> layer_;
    base::x11_display_ptr_t display_;
    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    std::unique_ptr<test::painter_t> painter_;
};

std::set<std::pair<uint32_t, uint32_t>> marked(const codec::block_mask_t& m) {
    std::set<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t r = 0; r < m.rows(); ++r)
        for (uint32_t c = 0; c < m.cols(); ++c)
            if (m.at(c, r))
                out.emplace(c, r);
    return out;
}

TEST_F(capture_test, the_xvfb_screen_is_one_primary_monitor) {
    base::monitor_list_t list(display_);
    ASSERT_EQ(list.count(), 1u);
    base::monitor_t* m = list.find(base::string_t(""));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, list.primary());
    EXPECT_EQ(m->rect(), base::rect_t::make(0, 0, 1280, 1024));
    EXPECT_EQ(std::string(m->name().c_str()), "crtc_" + std::to_string(m->output()));
    EXPECT_EQ(list.find(m->name()), m);
    EXPECT_EQ(list.find(base::string_t("crtc_999999")), nullptr);
    EXPECT_EQ(list.index_of(base::string_t("")), 0u);
    EXPECT_EQ(list.at(0), m);
    EXPECT_THROW(list.at(1), base::invalid_argument_exception_t);
    EXPECT_EQ(list.at(2), nullptr);
    EXPECT_EQ(list.bounds(), base::rect_t::make(0, 0, 1280, 1024));
    EXPECT_TRUE(m->refresh());
    EXPECT_FALSE(m->refresh());  // at most once a second
    // A size smaller than every mode: nothing changes, still true.
    EXPECT_TRUE(m->set_best_mode(base::size_t::make(10, 10)));
}

TEST_F(capture_test, a_small_drawing_reaches_the_reader_as_its_blocks_only) {
    x11::monitor_capture_t source(connection_, base::string_t(""));
    base::ref_ptr_t<codec::frame_reader_t> reader = source.create_reader();
    ASSERT_TRUE(pass(source, *reader, {}));
    EXPECT_EQ(source.rows_fetched_last_pass(), 1024u);  // a new source fetches everything
    EXPECT_EQ(marked(reader->changes()).size(), 80u * 64u);
    // Until images come back from the store, new grabbers start as copies
    // of the frame before: nothing is fetched without damage.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pass(source, *reader, {}));
    EXPECT_EQ(source.rows_fetched_last_pass(), 0u);

    fill(100, 100, 10, 10, 0xff8000);
    ASSERT_TRUE(source.grab(connection_, root_, {base::rect_t::make(100, 100, 110, 110)}));
    EXPECT_EQ(source.rows_fetched_last_pass(), 64u);  // the band of rows 64-127
    // Its tile alone, not whole rows.
    EXPECT_EQ(source.pixels_fetched_last_pass(), 64u * 64u);
    ASSERT_TRUE(reader->fetch());
    EXPECT_EQ(marked(reader->changes()), (std::set<std::pair<uint32_t, uint32_t>>{{6, 6}}));

    // The frame's pixels are the screen's.
    codec::image_buffer_t frame = reader->get_image();
    XImage* image = XGetImage(painter_->display(), DefaultRootWindow(painter_->display()), 0, 0,
                              1280, 1024, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    for (uint32_t y = 96; y < 112; ++y)
        for (uint32_t x = 96; x < 112; ++x)
            ASSERT_EQ(
                frame.row(y)[x * 4] | frame.row(y)[x * 4 + 1] << 8 | frame.row(y)[x * 4 + 2] << 16,
                XGetPixel(image, int(x), int(y)) & 0xffffff)
                << x << "," << y;
    XDestroyImage(image);
    reader->release_image();
}

TEST_F(capture_test, a_returned_grabber_fetches_the_union_of_what_it_missed) {
    x11::monitor_capture_t source(connection_, base::string_t(""));
    base::ref_ptr_t<codec::frame_reader_t> reader = source.create_reader();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pass(source, *reader, {}));
    // Three passes with changes in three separate tile rows; the reader
    // keeps up, so images come back after two passes: each grab fetches the
    // bands changed since that image was last filled.
    const int ys[3] = {200, 520, 900};
    uint64_t rows = 0;
    for (int y : ys) {
        fill(300, y, 4, 4, 0x00ff00);
        ASSERT_TRUE(pass(source, *reader, {base::rect_t::make(300, y, 304, y + 4)}));
        rows = source.rows_fetched_last_pass();
    }
    // The image grabbed last was out for the first two passes: it fetches
    // the damage band of this pass (64 rows) and the one block row that
    // really changed in each pass it missed (16 rows each).
    EXPECT_EQ(rows, 64u + 2u * 16u);
}

TEST_F(capture_test, a_reader_held_on_its_frame_costs_later_passes_only_their_damage) {
    x11::monitor_capture_t source(connection_, base::string_t(""));
    base::ref_ptr_t<codec::frame_reader_t> reader = source.create_reader();
    ASSERT_TRUE(pass(source, *reader, {}));
    ASSERT_EQ(source.rows_fetched_last_pass(), 1024u);
    // The reader stays on that frame, as an encoder busy with it: the store
    // keeps the images of the next two passes, so each grabs into a new
    // one. Prepared between passes or made by the pass itself, it fetches
    // one tile band (64 rows), not the whole monitor. The last pass grabs
    // into an image the store handed back: its band and the block row each
    // pass it missed changed.
    struct step_t {
        int y;
        bool prepare;  // the next image is made before the next pass
        uint64_t rows;
    };
    const step_t steps[] = {
        {200, true, 64}, {520, false, 64}, {900, false, 64}, {40, false, 64 + 2 * 16}};
    // The copy of a prepared image breaks between its strips for other X
    // work (a key waiting for the thread).
    int breaks = 0;
    for (const step_t& step : steps) {
        SCOPED_TRACE(step.y);
        fill(300, step.y, 4, 4, 0x00ff00 + unsigned(step.y));
        ASSERT_TRUE(
            source.grab(connection_, root_, {base::rect_t::make(300, step.y, 304, step.y + 4)}));
        EXPECT_EQ(source.rows_fetched_last_pass(), step.rows);
        if (step.prepare)
            source.prepare_next(connection_, [&] { ++breaks; });
    }
    EXPECT_GE(breaks, 8) << "the 1024 rows went in one piece";
    // The newest frame carries every change since the reader's and equals
    // the screen in every pixel: the copies lost nothing.
    ASSERT_TRUE(reader->fetch());
    EXPECT_EQ(marked(reader->changes()),
              (std::set<std::pair<uint32_t, uint32_t>>{{18, 12}, {18, 32}, {18, 56}, {18, 2}}));
    expect_frame_is_screen(*reader, 0, 0, 1280, 1024);
    EXPECT_FALSE(reader->fetch());
}

// Each damage in turn on a monitor of odd size inside the screen (partial
// blocks at its right and bottom edges): after each pass the reader's frame
// must equal the screen in every pixel, and narrow damage must be fetched
// as rectangles, not as whole rows.
TEST_F(capture_test, narrow_damage_is_fetched_in_place_up_to_the_edges) {
    const int32_t mx = 13, my = 7, mw = 1250, mh = 1010;  // 79 x 64 blocks
    const base::monitor_t monitor(mw, mh, mx, my, true, 1, 1, nullptr, false, 1);
    x11::monitor_capture_t source(connection_, monitor);
    base::ref_ptr_t<codec::frame_reader_t> reader = source.create_reader();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pass(source, *reader, {}));
    struct case_t {
        const char* name;
        std::vector<base::rect_t> rects;  // monitor coordinates
        bool whole_rows;                  // fetched as whole rows
    };
    const case_t cases[] = {
        {"inside one block", {base::rect_t::make(40, 40, 44, 44)}, false},
        {"across block borders", {base::rect_t::make(60, 90, 75, 130)}, false},
        {"at the right edge", {base::rect_t::make(mw - 5, 300, mw, 340)}, false},
        {"at the bottom edge", {base::rect_t::make(500, mh - 3, 530, mh)}, false},
        {"bottom right corner", {base::rect_t::make(mw - 20, mh - 20, mw, mh)}, false},
        {"two in the same rows",
         {base::rect_t::make(10, 600, 30, 610), base::rect_t::make(1000, 600, 1030, 640)},
         false},
        {"two in other rows",
         {base::rect_t::make(200, 100, 210, 110), base::rect_t::make(700, 800, 790, 900)},
         false},
        {"wider than half the monitor", {base::rect_t::make(0, 400, 800, 420)}, true},
        {"narrow but beyond the scratch segment", {base::rect_t::make(100, 0, 700, 1000)}, true},
    };
    uint32_t seed = 1;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes without damage until every image has caught up, so that
        // the pass below fetches this damage only.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(pass(source, *reader, {}));
        std::vector<base::rect_t> damage;
        for (const base::rect_t& r : c.rects) {
            paint_pattern(mx + r.x1, my + r.y1, r.width(), r.height(), seed++);
            damage.push_back(base::rect_t::make(mx + r.x1, my + r.y1, mx + r.x2, my + r.y2));
        }
        ASSERT_TRUE(source.grab(connection_, root_, damage));
        const uint64_t rows = source.rows_fetched_last_pass();
        const uint64_t pixels = source.pixels_fetched_last_pass();
        EXPECT_GT(rows, 0u);
        if (c.whole_rows)
            EXPECT_EQ(pixels, rows * uint64_t(mw));
        else
            EXPECT_LT(pixels, rows * uint64_t(mw) / 2);
        ASSERT_TRUE(reader->fetch());
        expect_frame_is_screen(*reader, mx, my, mw, mh);
    }
}

// Damage over the whole of a monitor of odd size is fetched as bands of
// whole rows whose blocks are hashed while later bands arrive: every
// changed block must still be marked, up to the partial last row and
// column and on both sides of a band's edge, and no unchanged one.
TEST_F(capture_test, whole_monitor_damage_marks_exactly_the_changed_blocks) {
    const int32_t mx = 13, my = 7, mw = 1250, mh = 1010;  // 79 x 64 blocks, the last partial
    const base::monitor_t monitor(mw, mh, mx, my, true, 1, 1, nullptr, false, 1);
    x11::monitor_capture_t source(connection_, monitor);
    base::ref_ptr_t<codec::frame_reader_t> reader = source.create_reader();
    paint_pattern(mx, my, mw, mh, 77);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pass(source, *reader, {}));
    using blocks_t = std::set<std::pair<uint32_t, uint32_t>>;
    auto row_of = [](uint32_t r) {
        blocks_t out;
        for (uint32_t c = 0; c < 79; ++c)
            out.emplace(c, r);
        return out;
    };
    auto column_of = [](uint32_t c) {
        blocks_t out;
        for (uint32_t r = 0; r < 64; ++r)
            out.emplace(c, r);
        return out;
    };
    blocks_t band_edge = row_of(7);
    band_edge.merge(row_of(8));
    struct case_t {
        const char* name;
        std::vector<base::rect_t> drawn;  // monitor coordinates, filled
        blocks_t expected;
    };
    const case_t cases[] = {
        {"nothing drawn", {}, {}},
        {"the partial last row", {base::rect_t::make(0, mh - 1, mw, mh)}, row_of(63)},
        {"the partial last column", {base::rect_t::make(mw - 1, 0, mw, mh)}, column_of(78)},
        {"the bottom right pixel", {base::rect_t::make(mw - 1, mh - 1, mw, mh)}, {{78, 63}}},
        {"both sides of a band's edge", {base::rect_t::make(0, 127, mw, 129)}, band_edge},
        {"one pixel in a middle band", {base::rect_t::make(640, 500, 641, 501)}, {{40, 31}}},
    };
    const std::vector<base::rect_t> everything = {base::rect_t::make(mx, my, mx + mw, my + mh)};
    unsigned long colour = 0x102030;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(pass(source, *reader, {}));
        for (const base::rect_t& r : c.drawn)
            fill(mx + r.x1, my + r.y1, r.width(), r.height(), colour += 0x010203);
        ASSERT_TRUE(source.grab(connection_, root_, everything));
        EXPECT_EQ(source.rows_fetched_last_pass(), uint64_t(mh));
        ASSERT_TRUE(reader->fetch());
        EXPECT_EQ(marked(reader->changes()), c.expected);
        expect_frame_is_screen(*reader, mx, my, mw, mh);
    }
    // Every block at once.
    paint_pattern(mx, my, mw, mh, 78);
    ASSERT_TRUE(pass(source, *reader, everything));
    EXPECT_EQ(marked(reader->changes()).size(), 79u * 64u);
    expect_frame_is_screen(*reader, mx, my, mw, mh);
}

// A listener hears of each band of whole rows once its pixels are all in
// the image, in order and never of rows fetched as narrow pieces, which
// are copied in only at the end.
TEST_F(capture_test, rows_ready_tells_each_band_once_its_pixels_are_in) {
    paint_pattern(0, 0, 1280, 1024, 31);
    x11::shm_grabber_t grabber(connection_, 1280, 1024);
    x11::shm_grabber_t scratch(connection_, 1u << 18, 1);
    codec::block_mask_t mask(1280, 1024);
    for (uint32_t r = 0; r < 64; ++r)
        if (r < 21 || r >= 40)
            std::memset(mask.row(r), 1, mask.cols());
    mask.row(30)[6] = 1;  // a narrow piece
    const codec::image_buffer_t image = grabber.view();
    std::vector<std::pair<uint32_t, uint32_t>> told;
    int wrong_rows = 0;
    grabber.fetch_rows(connection_, root_, base::rect_t::make(0, 0, 1280, 1024), mask, &scratch,
                       [&](uint32_t first, uint32_t end) {
                           told.emplace_back(first, end);
                           XImage* screen = XGetImage(
                               painter_->display(), DefaultRootWindow(painter_->display()), 0,
                               int(first * 16), 1280, (end - first) * 16, AllPlanes, ZPixmap);
                           ASSERT_NE(screen, nullptr);
                           for (uint32_t y = 0; y < (end - first) * 16; ++y) {
                               const uint32_t* got =
                                   reinterpret_cast<const uint32_t*>(image.row(first * 16 + y));
                               const uint32_t* want = reinterpret_cast<const uint32_t*>(
                                   screen->data + std::size_t(y) * screen->bytes_per_line);
                               for (uint32_t x = 0; x < 1280; ++x)
                                   if ((got[x] ^ want[x]) & 0xffffff) {
                                       ++wrong_rows;
                                       break;
                                   }
                           }
                           XDestroyImage(screen);
                       });
    EXPECT_EQ(wrong_rows, 0);
    const uint32_t band = x11::shm_grabber_t::ready_band_rows;
    EXPECT_EQ(told, (std::vector<std::pair<uint32_t, uint32_t>>{{0, band},
                                                                {band, 2 * band},
                                                                {2 * band, 21},
                                                                {40, 40 + band},
                                                                {40 + band, 40 + 2 * band},
                                                                {40 + 2 * band, 64}}));
    EXPECT_EQ(grabber.rows_fetched(), (21u + 1u + 24u) * 16u);
}

// Drawings of several kinds with the damage the server reports for them:
// after each, the reader's frame equals the screen.
TEST_F(capture_test, the_servers_own_damage_brings_every_drawing_in) {
    Display* d = display_->native();
    const Damage damage = XDamageCreate(d, root_, XDamageReportNonEmpty);
    const XserverRegion region = XFixesCreateRegion(d, nullptr, 0);
    x11::monitor_capture_t source(connection_, base::string_t(""));
    base::ref_ptr_t<codec::frame_reader_t> reader = source.create_reader();
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(pass(source, *reader, {}));
    auto damaged_pass = [&] {
        XSync(d, False);
        XDamageSubtract(d, damage, 0, region);
        int count = 0;
        XRectangle* rects = XFixesFetchRegion(d, region, &count);
        std::vector<base::rect_t> changed;
        for (int i = 0; i < count; ++i)
            changed.push_back(base::rect_t::make(
                rects[i].x, rects[i].y, rects[i].x + rects[i].width, rects[i].y + rects[i].height));
        if (rects)
            XFree(rects);
        return pass(source, *reader, changed);
    };
    (void)damaged_pass();
    Display* p = painter_->display();
    GC gc = XCreateGC(p, DefaultRootWindow(p), 0, nullptr);
    const unsigned long colours[] = {0x102030, 0xff0000, 0x00ff7f, 0x3355ff, 0xfafafa, 0x808000};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        XSetForeground(p, gc, colours[i]);
        XFillRectangle(p, DefaultRootWindow(p), gc, 37 * i, 23 * i, 300 + 41 * i, 200 + 17 * i);
        XSync(p, False);
        ASSERT_TRUE(damaged_pass());
        expect_frame_is_screen(*reader, 0, 0, 1280, 1024);
    }
    XFontStruct* font = XLoadQueryFont(p, "fixed");
    if (font)
        XSetFont(p, gc, font->fid);
    XSetForeground(p, gc, 0x000000);
    for (int line = 0; line < 18; ++line) {
        const std::string text = "The quick brown fox jumps over the lazy dog 0123456789";
        XDrawString(p, DefaultRootWindow(p), gc, 505 + line, 415 + 16 * line, text.c_str(),
                    int(text.size()));
        XSync(p, False);
        ASSERT_TRUE(damaged_pass());
    }
    expect_frame_is_screen(*reader, 0, 0, 1280, 1024);
    if (font)
        XFreeFont(p, font);
    XFreeGC(p, gc);
    paint_pattern(211, 137, 664, 424, 5);
    ASSERT_TRUE(damaged_pass());
    expect_frame_is_screen(*reader, 0, 0, 1280, 1024);
    XFixesDestroyRegion(d, region);
    XDamageDestroy(d, damage);
}

TEST_F(capture_test, damage_on_another_monitor_changes_nothing_here) {
    const base::monitor_t left(640, 1024, 0, 0, true, 1, 1, nullptr, false, 1);
    const base::monitor_t right(640, 1024, 640, 0, false, 2, 2, nullptr, false, 1);
    x11::monitor_capture_t left_source(connection_, left), right_source(connection_, right);
    base::ref_ptr_t<codec::frame_reader_t> left_reader = left_source.create_reader();
    base::ref_ptr_t<codec::frame_reader_t> right_reader = right_source.create_reader();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(pass(left_source, *left_reader, {}));
        ASSERT_TRUE(pass(right_source, *right_reader, {}));
    }
    fill(1000, 500, 8, 8, 0xffffff);
    const std::vector<base::rect_t> damage = {base::rect_t::make(1000, 500, 1008, 508)};
    left_source.grab(connection_, root_, damage);
    right_source.grab(connection_, root_, damage);
    EXPECT_TRUE(marked(left_source.changes()).empty());
    EXPECT_EQ(left_source.rows_fetched_last_pass(), 0u);
    ASSERT_TRUE(right_reader->fetch());
    // x 1000 is x 360 of the right monitor: block (22, 31).
    EXPECT_EQ(marked(right_reader->changes()), (std::set<std::pair<uint32_t, uint32_t>>{{22, 31}}));
}

TEST_F(capture_test, unknown_monitor_names_are_refused) {
    try {
        x11::monitor_capture_t source(connection_, base::string_t("crtc_424242"));
        ADD_FAILURE() << "constructed";
    } catch (const base::construct_exception_t& e) {
        EXPECT_NE(std::string(e.what()).find("Couldn't get the monitor desc."), std::string::npos);
    }
}

TEST_F(capture_test, the_capture_segment_is_private_and_already_removed) {
    x11::shm_grabber_t grabber(connection_, 64, 32);
    shmid_ds stat{};
    ASSERT_EQ(shmctl(grabber.segment_id(), IPC_STAT, &stat), 0);
    EXPECT_EQ(stat.shm_perm.mode & 0777, 0600u);
    EXPECT_NE(stat.shm_perm.mode & SHM_DEST, 0u);  // gone with the last detach
    EXPECT_EQ(stat.shm_segsz, 64u * 32u * 4u);
    x11::shm_grabber_t empty(connection_, 0, 10);
    EXPECT_FALSE(empty.view().has_pixels());
}

TEST_F(capture_test, a_rectangle_outside_the_screen_throws_the_grab_exception) {
    x11::shm_grabber_t grabber(connection_, 64, 32);
    codec::block_mask_t mask(64, 32);
    mask.set_all();
    EXPECT_THROW(
        grabber.fetch_rows(connection_, root_, base::rect_t::make(1250, 1000, 1314, 1032), mask),
        base::xcb_get_image_exception);
    // The connection still works afterwards.
    grabber.fetch_rows(connection_, root_, base::rect_t::make(0, 0, 64, 32), mask);
    EXPECT_EQ(grabber.rows_fetched(), 32u);
}

}  // namespace

namespace {

// A screen of its own at 2560 x 1440 with a 1920 x 1080 mode added, so the
// monitor can change size under a capture source.
TEST(capture_resize_test, a_new_monitor_size_gets_a_new_segment_fetched_whole) {
    test::display_env_guard_t display_env;
    test::xvfb_server_t server(2560, 1440);
    QX_REQUIRE_XVFB(server);
    x11::layer_t layer;
    x11::init(layer, server.display().c_str(), false);
    base::x11_display_ptr_t display = x11::display();
    Display* d = display->native();
    ASSERT_TRUE(test::add_output_mode(d, 1920, 1080));

    x11::monitor_capture_t source(x11::xcb_connection(), base::string_t(""));
    base::ref_ptr_t<codec::frame_reader_t> reader = source.create_reader();
    xcb_connection_t* connection = x11::xcb_connection();
    const uint32_t root = uint32_t(display->default_root_window());
    ASSERT_TRUE(source.grab(connection, root, {}));
    ASSERT_TRUE(reader->fetch());
    EXPECT_EQ(reader->changes().cols(), 160u);
    {
        base::monitor_list_t list(display);
        ASSERT_TRUE(list.primary()->set_best_mode(base::size_t::make(1920, 1200)));
        XSync(d, False);
        ASSERT_TRUE(list.primary()->refresh());
        EXPECT_EQ(list.primary()->rect(), base::rect_t::make(0, 0, 1920, 1080));
        // The source follows on its XRandR event; here by hand.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        source.on_randr_event(0, 0);
        ASSERT_TRUE(source.grab(connection, root, {}));
        EXPECT_EQ(source.rows_fetched_last_pass(), 1080u);
        ASSERT_TRUE(reader->fetch());  // the new size at once, whole
        EXPECT_EQ(reader->changes().cols(), 120u);
        EXPECT_EQ(marked(reader->changes()).size(), 120u * 68u);
        EXPECT_FALSE(reader->fetch());
        ASSERT_TRUE(source.grab(connection, root, {base::rect_t::make(0, 0, 1, 1)}));
        ASSERT_TRUE(reader->fetch());
        EXPECT_EQ(marked(reader->changes()).size(), 0u) << "a damage that changed nothing";
    }  // the list's record puts the old mode back
    XSync(d, False);
    base::monitor_list_t after(display);
    EXPECT_EQ(after.primary()->rect(), base::rect_t::make(0, 0, 2560, 1440));
}

}  // namespace
