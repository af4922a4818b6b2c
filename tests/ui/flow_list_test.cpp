// Flow boxes and the self-reflowing wrap list: order kept line by line,
// lines never wider than the list unless a single item is, lines erased
// when emptied, and every resize settling (a bounded number of moves).
#include "ui/flow_list.h"

#include <gtk/gtk.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

class flow_list_test_t : public test::gui_test_t {};

// Items of fixed widths, held by the test (the list only references them).
struct items_t {
    std::vector<std::unique_ptr<plain_widget_t>> widgets;
    plain_widget_t& make(int width) {
        GtkWidget* w = gtk_label_new(std::to_string(widgets.size()).c_str());
        gtk_widget_set_size_request(w, width, 18);
        gtk_widget_show(w);
        widgets.emplace_back(new plain_widget_t(w));
        return *widgets.back();
    }
};

// A window of `width` holding the list.
struct list_window_t {
    wrap_list_t list;
    GtkWidget* window;
    explicit list_window_t(int width, int32_t fixed_height = -1) : list(fixed_height) {
        window = test::show_in_window(widget_gtk(list), width, 300);
    }
    ~list_window_t() {
        gtk_container_remove(GTK_CONTAINER(window), widget_gtk(list));
        gtk_widget_destroy(window);
    }
    void settle() {
        for (int i = 0; i < 8; ++i)
            test::pump(10);
    }
    void resize(int width) {
        gtk_window_resize(GTK_WINDOW(window), width, 300);
        test::pump_until([&] { return gtk_widget_get_allocated_width(window) == width; }, 2000);
        settle();
    }
};

int natural_width(GtkWidget* w) {
    int width = 0;
    gtk_widget_get_preferred_width(w, nullptr, &width);
    return width;
}

// The width the lines break at.
int lines_width(const wrap_list_t& list) {
    return gtk_widget_get_allocated_width(list.layout_gtk());
}

// Order across lines equals the order of the list's items; every line
// holds what fits (each item with 5 pixels after it) and the next line's
// first item does not, unless it holds a single item; no empty line; the
// items are placed left to right on their line's row.
void check_lines(const wrap_list_t& list) {
    const int list_width = lines_width(list);
    GtkAllocation origin;
    gtk_widget_get_allocation(list.layout_gtk(), &origin);
    std::vector<GtkWidget*> read;
    for (uint32_t i = 0; i < list.line_count(); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i);
        const wrap_line_t& line = list.line(i);
        EXPECT_GT(line.count(), 0u);
        EXPECT_EQ(line.position(), int32_t(i));
        int content = 0;
        for (GtkWidget* w : line.items()) {
            read.push_back(w);
            GtkAllocation a;
            gtk_widget_get_allocation(w, &a);
            EXPECT_EQ(a.x - origin.x, content);
            EXPECT_EQ(a.y - origin.y, line.y());
            content += natural_width(w) + 5;
        }
        if (line.count() > 1) {
            EXPECT_LE(content, list_width);
        }
        if (i + 1 < list.line_count()) {
            EXPECT_GT(content + natural_width(list.line(i + 1).first()) + 5, list_width);
        }
    }
    EXPECT_EQ(read, list.items());
}

TEST_F(flow_list_test_t, appended_items_wrap_in_order) {
    list_window_t w(300);
    items_t items;
    std::mt19937 random(7);
    for (int i = 0; i < 30; ++i) {
        w.list.append(items.make(20 + int(random() % 100)));
        w.settle();
    }
    EXPECT_GT(w.list.line_count(), 3u);
    check_lines(w.list);
    test::write_screenshot(w.window, "wrap-list");
    w.list.clear();
}

TEST_F(flow_list_test_t, an_item_wider_than_the_list_stays_alone) {
    list_window_t w(200);
    items_t items;
    (void)w.list.add(widget_gtk(items.make(400)), false, false);
    (void)w.list.add(widget_gtk(items.make(50)), true, false);
    (void)w.list.add(widget_gtk(items.make(50)), false, false);
    (void)w.list.add(widget_gtk(items.make(50)), false, false);
    w.settle();
    bool alone = false;
    for (uint32_t i = 0; i < w.list.line_count(); ++i)
        alone = alone || (w.list.line(i).count() == 1 &&
                          w.list.line(i).first() == widget_gtk(*items.widgets[0]));
    EXPECT_TRUE(alone);
    check_lines(w.list);
    // The list scrolls to show it.
    GtkAdjustment* h =
        gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(gtk_widget_get_parent(w.list.layout_gtk())));
    EXPECT_GE(gtk_adjustment_get_upper(h), 400);
    EXPECT_LT(gtk_adjustment_get_page_size(h), 400);
    w.list.clear();
}

TEST_F(flow_list_test_t, removing_the_only_item_of_a_middle_line_erases_it) {
    list_window_t w(300);
    items_t items;
    // A line each.
    for (int i = 0; i < 3; ++i) {
        (void)w.list.add(widget_gtk(items.make(200)), i > 0, false);
        w.settle();
    }
    ASSERT_EQ(w.list.line_count(), 3u);
    w.list.remove(*items.widgets[1]);
    w.settle();
    EXPECT_EQ(w.list.line_count(), 2u);
    EXPECT_EQ(w.list.line(1).first(), widget_gtk(*items.widgets[2]));
    EXPECT_EQ(w.list.items().size(), 2u);
    w.list.remove(*items.widgets[1]);  // held by no line: nothing
    EXPECT_EQ(w.list.items().size(), 2u);
    check_lines(w.list);
    w.list.clear();
    EXPECT_EQ(w.list.line_count(), 0u);
}

// Six items of 60 in 300 pixels: four fit a line (4 x 65), two go on the
// next. A change to an item reaches the lines at the next layout.
TEST_F(flow_list_test_t, lines_follow_changes_of_their_items) {
    struct case_t {
        const char* name;
        void (*change)(items_t& items);
        std::vector<uint32_t> counts;  // per line, after the change
        size_t held;                   // items left in the list
    };
    const case_t cases[] = {
        {"nothing", [](items_t&) {}, {4, 2}, 6},
        // A hidden item takes no room, but keeps its place.
        {"hidden", [](items_t& i) { gtk_widget_hide(widget_gtk(*i.widgets[0])); }, {5, 1}, 6},
        {"grown",
         [](items_t& i) { gtk_widget_set_size_request(widget_gtk(*i.widgets[1]), 200, 18); },
         {2, 4},
         6},
        // Destroyed without being removed first: it leaves the list.
        {"destroyed", [](items_t& i) { gtk_widget_destroy(widget_gtk(*i.widgets[1])); }, {4, 1}, 5},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        list_window_t w(300);
        items_t items;
        for (int i = 0; i < 6; ++i)
            w.list.append(items.make(60));
        w.settle();
        ASSERT_EQ(lines_width(w.list), 300);
        c.change(items);
        w.settle();
        std::vector<uint32_t> counts;
        for (uint32_t l = 0; l < w.list.line_count(); ++l)
            counts.push_back(w.list.line(l).count());
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(w.list.items().size(), c.held);
        w.list.clear();
    }
}

TEST_F(flow_list_test_t, add_places_and_refuses) {
    list_window_t w(300);
    items_t items;
    GtkWidget* a = widget_gtk(items.make(40));
    GtkWidget* b = widget_gtk(items.make(40));
    GtkWidget* c = widget_gtk(items.make(40));
    EXPECT_EQ(w.list.add(a, false, false), 0u);
    EXPECT_EQ(w.list.add(b, false, true), 0u);  // the front of the last line
    EXPECT_EQ(w.list.add(c, true, false), 2u);  // a line of its own until the layout
    EXPECT_EQ(w.list.line_count(), 2u);
    EXPECT_EQ(w.list.items(), (std::vector<GtkWidget*>{b, a, c}));
    EXPECT_EQ(w.list.add(a, false, false), 1u);  // held already: its place
    EXPECT_EQ(w.list.add(nullptr, false, false), UINT32_MAX);
    GtkWidget* other = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    g_object_ref_sink(other);
    GtkWidget* foreign = widget_gtk(items.make(40));
    gtk_container_add(GTK_CONTAINER(other), foreign);
    EXPECT_EQ(w.list.add(foreign, false, false), UINT32_MAX);
    EXPECT_EQ(gtk_widget_get_parent(foreign), other);
    EXPECT_EQ(w.list.items().size(), 3u);
    w.settle();
    EXPECT_EQ(w.list.line_count(), 1u);  // all three fit one line
    check_lines(w.list);
    w.list.remove(foreign);  // not the list's: nothing
    EXPECT_EQ(gtk_widget_get_parent(foreign), other);
    gtk_container_remove(GTK_CONTAINER(other), foreign);
    g_object_unref(other);
    w.list.clear();
    EXPECT_EQ(gtk_widget_get_parent(a), nullptr);
}

// A window destroyed with the list and its items inside destroys the
// items; the list lets go of them and dies later without touching them.
TEST_F(flow_list_test_t, a_destroyed_window_empties_the_list) {
    items_t items;
    auto list = std::make_unique<wrap_list_t>(24);
    for (int i = 0; i < 6; ++i)
        list->append(items.make(60));
    GtkWidget* window = test::show_in_window(widget_gtk(*list), 300, 300);
    ASSERT_EQ(list->items().size(), 6u);
    gtk_widget_destroy(window);
    EXPECT_TRUE(list->items().empty());
    EXPECT_EQ(list->line_count(), 0u);
    list.reset();
    EXPECT_EQ(gtk_widget_get_parent(widget_gtk(*items.widgets[0])), nullptr);
}

// Right to left, a line starts at the right edge.
TEST_F(flow_list_test_t, right_to_left_lines_start_at_the_right) {
    list_window_t w(300);
    gtk_widget_set_direction(w.list.layout_gtk(), GTK_TEXT_DIR_RTL);
    items_t items;
    w.list.append(items.make(60));
    w.list.append(items.make(60));
    w.settle();
    GtkAllocation origin, first, second;
    gtk_widget_get_allocation(w.list.layout_gtk(), &origin);
    gtk_widget_get_allocation(widget_gtk(*items.widgets[0]), &first);
    gtk_widget_get_allocation(widget_gtk(*items.widgets[1]), &second);
    EXPECT_EQ(first.x + first.width, origin.x + origin.width);
    EXPECT_EQ(second.x + second.width + 5, first.x);
    w.list.clear();
}

TEST_F(flow_list_test_t, fixed_height_lines) {
    for (int32_t fixed : {-1, 24}) {
        SCOPED_TRACE(fixed);
        list_window_t w(300, fixed);
        items_t items;
        w.list.append(items.make(40));
        w.list.append(items.make(40));
        w.list.append(items.make(40));
        w.list.append(items.make(400));  // the second line
        w.settle();
        ASSERT_EQ(w.list.line_count(), 2u);
        int natural = 0;
        gtk_widget_get_preferred_height(widget_gtk(*items.widgets[0]), nullptr, &natural);
        ASSERT_LT(natural, 24);
        const int expected = fixed < 0 ? natural : 24;
        EXPECT_EQ(w.list.line(0).height(), expected);
        EXPECT_EQ(gtk_widget_get_allocated_height(widget_gtk(*items.widgets[0])), expected);
        EXPECT_EQ(w.list.line(1).y(), expected + 5);
        w.list.clear();
    }
}

TEST_F(flow_list_test_t, every_resize_settles) {
    list_window_t w(600);
    items_t items;
    std::mt19937 random(11);
    for (int i = 0; i < 30; ++i)
        w.list.append(items.make(20 + int(random() % 150)));
    w.settle();
    std::uniform_int_distribution<int> width(50, 1200);
    for (int step = 0; step < 200; ++step) {
        const int target = width(random);
        SCOPED_TRACE(target);
        w.resize(target);  // returns: the reflow came to rest
        ASSERT_EQ(w.list.items().size(), 30u);
        uint32_t held = 0;
        for (uint32_t i = 0; i < w.list.line_count(); ++i)
            held += w.list.line(i).count();
        ASSERT_EQ(held, 30u);
        std::vector<GtkWidget*> read;
        for (uint32_t i = 0; i < w.list.line_count(); ++i)
            for (GtkWidget* item : w.list.line(i).items())
                read.push_back(item);
        ASSERT_EQ(read, w.list.items());
        check_lines(w.list);
    }
    w.list.clear();
}

// A long list filled before it is shown settles in one reflow: every line
// as full as it can be, within a bounded number of main-loop turns (one
// move per layout would take thousands of them).
TEST_F(flow_list_test_t, a_long_list_filled_before_show_settles) {
    constexpr int kTags = 5000;
    wrap_list_t list(24);
    items_t items;
    std::mt19937 random(5);
    for (int i = 0; i < kTags; ++i)
        list.append(items.make(40 + int(random() % 80)));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
    gtk_container_add(GTK_CONTAINER(window), widget_gtk(list));
    gtk_widget_show_all(window);

    // Each line holds what fits and the next line's first item does not.
    auto wrapped = [&] {
        if (list.line_count() == 0)
            return false;
        const int width = lines_width(list);
        for (uint32_t i = 0; i < list.line_count(); ++i) {
            int used = 0;
            for (GtkWidget* w : list.line(i).items())
                used += natural_width(w) + 5;
            if (list.line(i).count() > 1 && used > width)
                return false;
            if (i + 1 < list.line_count() &&
                used + natural_width(list.line(i + 1).first()) + 5 <= width)
                return false;
        }
        return true;
    };
    auto settled = [&] {
        return gtk_widget_get_mapped(window) && list.line_count() > 1 && wrapped();
    };
    // Turns that dispatched something; the wall-time guard only keeps a
    // broken build from hanging the run.
    int turns = 0;
    const gint64 give_up = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
    while (!settled() && turns < 400 && g_get_monotonic_time() < give_up) {
        if (g_main_context_iteration(nullptr, FALSE))
            ++turns;
        else
            g_usleep(500);
    }
    EXPECT_TRUE(settled()) << "after " << turns << " turns, " << list.line_count() << " lines";
    EXPECT_LT(turns, 400);
    check_lines(list);
    // Settled means settled: more turns move nothing.
    test::pump(50);
    EXPECT_TRUE(settled());
    list.clear();
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(list));
    gtk_widget_destroy(window);
}

TEST_F(flow_list_test_t, flow_box_children) {
    flow_box_t box;
    plain_widget_t a(gtk_label_new("a")), foreign(gtk_label_new("f"));
    box.add(a);
    EXPECT_TRUE(box.has_child(widget_gtk(a)));
    EXPECT_FALSE(box.has_child(widget_gtk(foreign)));
    EXPECT_FALSE(box.has_child(gtk_widget_get_parent(widget_gtk(a))));  // a cell is no child
    box.remove_child(widget_gtk(foreign));
    EXPECT_TRUE(box.has_child(widget_gtk(a)));
    EXPECT_EQ(box.selection_mode(), int(GTK_SELECTION_NONE));
    box.set_max_children_per_line(3);
    EXPECT_EQ(box.max_children_per_line(), 3u);
    box.remove_child(widget_gtk(a));
    EXPECT_FALSE(box.has_child(widget_gtk(a)));
    EXPECT_EQ(gtk_widget_get_parent(widget_gtk(a)), nullptr);
}

}  // namespace
}  // namespace ui
