// The tile grid: where tiles of two widths go at each width, and the grid
// following its window as it grows, shrinks and loses a tile.
#include "ui/tile_grid.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

// The start page's tiles: share and connect wide, three narrow, the
// telemetry tile wide.
const std::vector<int> kPageTiles{434, 434, 212, 212, 212, 434};

TEST(tile_grid_places, rows_keep_the_order_and_a_wide_tile_takes_two_columns) {
    struct case_t {
        const char* label;
        std::vector<int> widths;
        int width;
        int columns;
        std::vector<tile_place_t> places;
    };
    const case_t cases[] = {
        {"nothing", {}, 900, 0, {}},
        {"page at 900",
         kPageTiles,
         900,
         4,
         {{0, 0, 2}, {2, 0, 2}, {0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {0, 2, 2}}},
        // A narrow tile fills the row's last column; the wide one after it
        // does not fit the rest and opens the next row.
        {"page at 1200",
         kPageTiles,
         1200,
         5,
         {{0, 0, 2}, {2, 0, 2}, {4, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 1, 2}}},
        {"page at its least width",
         kPageTiles,
         434,
         2,
         {{0, 0, 2}, {0, 1, 2}, {0, 2, 1}, {1, 2, 1}, {0, 3, 1}, {0, 4, 2}}},
        // Given less than the widest tile, the grid still keeps it whole.
        {"page below its least width",
         kPageTiles,
         100,
         2,
         {{0, 0, 2}, {0, 1, 2}, {0, 2, 1}, {1, 2, 1}, {0, 3, 1}, {0, 4, 2}}},
        {"one column of narrow tiles", {212, 212, 212}, 300, 1, {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}}},
        {"a width one pixel short of two columns", {212, 212}, 433, 1, {{0, 0, 1}, {0, 1, 1}}},
        {"only wide tiles", {434, 434, 434}, 900, 2, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}},
        {"sizeless tiles", {0, -5}, 50, 5, {{0, 0, 1}, {1, 0, 1}}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        int columns = -1;
        EXPECT_EQ(tile_grid_places(c.widths, c.width, 10, &columns), c.places);
        EXPECT_EQ(columns, c.columns);
    }
}

class tile_grid_test_t : public test::gui_test_t {
protected:
    void TearDown() override {
        if (window_)
            gtk_widget_destroy(window_);
        for (GtkWidget* tile : tiles_)
            g_object_unref(tile);
        test::gui_test_t::TearDown();
    }

    GtkWidget* tile(int width, const char* name) {
        GtkWidget* w = gtk_event_box_new();
        g_object_ref_sink(w);
        gtk_widget_set_name(w, name);
        gtk_widget_set_size_request(w, width, 150);
        gtk_widget_set_halign(w, GTK_ALIGN_START);
        gtk_widget_show(w);
        tiles_.push_back(w);
        return w;
    }

    // The page's tiles in a window of `width` pixels.
    void show_page(tile_grid_t& grid, int width) {
        tile_grid_t::items_t items;
        for (int w : kPageTiles)
            items.push_back(tile(w, ("tile" + std::to_string(items.size())).c_str()));
        grid.set_items(items);
        grid.reflow();
        // As on a page: a box gives the grid the height of its rows.
        GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(page), widget_gtk(grid), FALSE, FALSE, 0);
        window_ = test::show_in_window(page, width, -1);
    }

    // Waits for the window's new width to reach the tiles.
    void resize(tile_grid_t& grid, int width) {
        gtk_window_resize(GTK_WINDOW(window_), width, 100);
        ASSERT_TRUE(test::pump_until([&] {
            return gtk_widget_get_allocated_width(widget_gtk(grid)) == width &&
                   at(tiles_[0]).y == 0;
        })) << gtk_widget_get_allocated_width(widget_gtk(grid));
        test::pump(30);
    }

    static GtkAllocation at(GtkWidget* w) {
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        return a;
    }

    // Each tile's place (x, y) in the grid.
    std::vector<std::pair<int, int>> positions() const {
        std::vector<std::pair<int, int>> out;
        for (GtkWidget* w : tiles_) {
            if (!gtk_widget_get_visible(w))
                continue;
            const GtkAllocation a = at(w);
            out.emplace_back(a.x, a.y);
        }
        return out;
    }

    std::vector<GtkWidget*> tiles_;
    GtkWidget* window_ = nullptr;
};

using xy = std::vector<std::pair<int, int>>;

TEST_F(tile_grid_test_t, the_tiles_reflow_as_the_window_grows_and_shrinks) {
    tile_grid_t grid;
    show_page(grid, 900);
    EXPECT_EQ(grid.columns(), 4);
    EXPECT_EQ(positions(), (xy{{0, 0}, {444, 0}, {0, 160}, {222, 160}, {444, 160}, {0, 320}}));
    EXPECT_EQ(gtk_widget_get_allocated_height(widget_gtk(grid)), 470);

    resize(grid, 1200);
    EXPECT_EQ(grid.columns(), 5);
    EXPECT_EQ(positions(), (xy{{0, 0}, {444, 0}, {888, 0}, {0, 160}, {222, 160}, {444, 160}}));
    EXPECT_EQ(gtk_widget_get_allocated_height(widget_gtk(grid)), 310);

    // The window shrinks to the widest tile: the grid asks for no more.
    resize(grid, 434);
    EXPECT_EQ(grid.columns(), 2);
    EXPECT_EQ(positions(), (xy{{0, 0}, {0, 160}, {0, 320}, {222, 320}, {0, 480}, {0, 640}}));
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(widget_gtk(grid), &minimum, &natural);
    EXPECT_EQ(minimum, 434);
    EXPECT_EQ(natural, 9 * 222 - 10);  // every tile in one row
    for (std::size_t i = 0; i < kPageTiles.size(); ++i)
        EXPECT_EQ(at(tiles_[i]).width, kPageTiles[i]) << i;
}

TEST_F(tile_grid_test_t, a_hidden_tile_leaves_no_gap_and_unlisted_tiles_leave_the_grid) {
    tile_grid_t grid;
    show_page(grid, 900);
    // The second wide tile hidden: the narrow ones move up beside the first.
    gtk_widget_hide(tiles_[1]);
    ASSERT_TRUE(test::pump_until([&] { return at(tiles_[2]).y == 0; }));
    EXPECT_EQ(positions(), (xy{{0, 0}, {444, 0}, {666, 0}, {0, 160}, {222, 160}}));
    gtk_widget_show(tiles_[1]);
    ASSERT_TRUE(test::pump_until([&] { return at(tiles_[2]).y == 160; }));

    // A new list: the share tile twice and a tile from another container;
    // the rest leave the grid.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(box);
    GtkWidget* moved = tile(212, "moved");
    gtk_container_add(GTK_CONTAINER(box), moved);
    grid.set_items({tiles_[0], moved, tiles_[0]});
    grid.reflow();
    EXPECT_EQ(grid.items().size(), 2u);
    EXPECT_EQ(gtk_widget_get_parent(moved), widget_gtk(grid));
    for (std::size_t i = 1; i < kPageTiles.size(); ++i)
        EXPECT_EQ(gtk_widget_get_parent(tiles_[i]), nullptr) << i;
    ASSERT_TRUE(test::pump_until([&] { return at(moved).x == 444 && at(moved).y == 0; }));
    g_object_unref(box);
}

}  // namespace
}  // namespace ui
