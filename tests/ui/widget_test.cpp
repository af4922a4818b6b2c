// Widget base, signal slots, containers, window base and the focus record.
#include "ui/widget.h"

#include <gtk/gtk.h>

#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/system/own_focus.h"
#include "tests/ui/ui_fixture.h"
#include "ui/label.h"

namespace ui {
namespace {

class widget_test_t : public test::gui_test_t {};

// Emits a button press on `widget` (which must be realised).
void press(GtkWidget* widget) {
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.button = 1;
    gdk_event_set_device(
        event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

void draw(GtkWidget* widget) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4);
    cairo_t* cr = cairo_create(s);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// A widget whose handlers count their calls per GtkWidget.
struct counting_t {
    std::vector<GtkWidget*> draws, presses;
    bool on_draw(GtkWidget* w, cairo_t*) {
        draws.push_back(w);
        return false;
    }
    bool on_press(GtkWidget* w, GdkEvent*) {
        presses.push_back(w);
        return false;
    }
};

TEST_F(widget_test_t, attach_moves_connections_and_null_detaches_them) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* first = gtk_event_box_new();
    GtkWidget* second = gtk_event_box_new();
    gtk_box_pack_start(GTK_BOX(box), first, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), second, TRUE, TRUE, 0);
    GtkWidget* window = test::show_in_window(box, 100, 40);

    counting_t counts;
    widget_t widget(first);
    widget.draw_slot.connect(first, "draw", draw_handler_t(&counts, &counting_t::on_draw));
    widget.button_press_slot.connect(first, "button-press-event",
                                     event_handler_t(&counts, &counting_t::on_press));
    EXPECT_FALSE(gtk_widget_get_app_paintable(second));

    widget.attach(second, base::string_t("moved"));
    draw(first);
    press(first);
    EXPECT_TRUE(counts.draws.empty());
    EXPECT_TRUE(counts.presses.empty());
    draw(second);
    press(second);
    EXPECT_EQ(counts.draws, std::vector<GtkWidget*>{second});
    EXPECT_EQ(counts.presses, std::vector<GtkWidget*>{second});
    EXPECT_TRUE(gtk_widget_get_app_paintable(second));
    EXPECT_STREQ(widget.name().c_str(), "moved");

    widget.attach_unnamed(nullptr);
    EXPECT_EQ(widget_gtk(widget), nullptr);
    EXPECT_FALSE(widget.draw_slot.is_connected());
    draw(second);
    press(second);
    EXPECT_EQ(counts.draws.size(), 1u);
    EXPECT_EQ(counts.presses.size(), 1u);

    // Only the focus-record handlers come back with a new widget.
    widget.attach_unnamed(first);
    EXPECT_FALSE(widget.draw_slot.is_connected());
    EXPECT_FALSE(widget.button_press_slot.is_connected());
    draw(first);
    press(first);
    EXPECT_EQ(counts.draws.size(), 1u);
    EXPECT_EQ(counts.presses.size(), 1u);
    EXPECT_TRUE(gtk_widget_get_events(first) & GDK_FOCUS_CHANGE_MASK);
    gtk_widget_destroy(window);
}

TEST_F(widget_test_t, a_slot_keeps_its_first_handler_and_signal_slot_connect_replaces_it) {
    GtkWidget* window = test::show_in_window(gtk_event_box_new(), 50, 50);
    GtkWidget* target = gtk_bin_get_child(GTK_BIN(window));
    counting_t a, b;

    widget_t widget(target);
    widget.button_press_slot.connect(target, "button-press-event",
                                     event_handler_t(&a, &counting_t::on_press));
    widget.button_press_slot.connect(target, "button-press-event",
                                     event_handler_t(&b, &counting_t::on_press));
    press(target);
    EXPECT_EQ(a.presses.size(), 1u);
    EXPECT_EQ(b.presses.size(), 0u);

    // Replacing disconnects the old connection: the new handler runs once.
    signal_slot_connect(widget.button_press_slot, target, "button-press-event",
                        event_handler_t(&b, &counting_t::on_press));
    signal_slot_connect(widget.button_press_slot, target, "button-press-event",
                        event_handler_t(&b, &counting_t::on_press));
    press(target);
    EXPECT_EQ(a.presses.size(), 1u);
    EXPECT_EQ(b.presses.size(), 1u);
    gtk_widget_destroy(window);
}

TEST_F(widget_test_t, configure_handler_installs_once) {
    GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    int first = 0, second = 0;
    widget_t widget(gtk_window);
    widget.on_configure([&](GtkWidget*, GdkEvent*) { return bool(++first < 0); });
    widget.on_configure([&](GtkWidget*, GdkEvent*) { return bool(++second < 0); });
    EXPECT_TRUE(widget.has_configure());
    gtk_widget_show(gtk_window);
    test::pump(20);
    gtk_window_resize(GTK_WINDOW(gtk_window), 180, 90);
    test::pump_until([&] { return first > 0; });
    test::pump(20);
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, 0);
    widget.clear_configure();
    EXPECT_FALSE(widget.has_configure());
    gtk_widget_destroy(gtk_window);
}

struct listener_t : configure_listener_t {
    std::vector<std::vector<int>>* log;
    int id;
    listener_t(std::vector<std::vector<int>>* l, int i) : log(l), id(i) {}
    void on_window_configure(int32_t x, int32_t y, int32_t w, int32_t h) override {
        log->push_back({id, x, y, w, h});
    }
};

TEST_F(widget_test_t, window_listeners_get_the_same_geometry_in_order) {
    window_base_t window(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    std::vector<std::vector<int>> log;
    listener_t one(&log, 1), two(&log, 2);
    window.add_configure_listener(&one);
    window.add_configure_listener(&two);
    window.add_configure_listener(&one);  // once only
    int generic = 0;
    window.on_configure([&](GtkWidget*, GdkEvent*) { return bool(++generic < 0); });
    EXPECT_FALSE(window.has_configure());

    GtkWindow* gtk = GTK_WINDOW(widget_gtk(window));
    gtk_window_set_default_size(gtk, 200, 100);
    gtk_widget_show(GTK_WIDGET(gtk));
    test::pump(30);
    log.clear();
    gtk_window_move(gtk, 40, 30);
    gtk_window_resize(gtk, 240, 120);
    ASSERT_TRUE(test::pump_until(
        [&] { return !log.empty() && log.back()[3] == 240 && log.back()[4] == 120; }));
    ASSERT_EQ(log.size() % 2, 0u);
    for (size_t i = 0; i < log.size(); i += 2) {
        EXPECT_EQ(log[i][0], 1);
        EXPECT_EQ(log[i + 1][0], 2);
        EXPECT_EQ(std::vector<int>(log[i].begin() + 1, log[i].end()),
                  std::vector<int>(log[i + 1].begin() + 1, log[i + 1].end()));
    }
    EXPECT_EQ(generic, 0);
    window.remove_configure_listener(&one);
    window.remove_configure_listener(&two);
    gtk_widget_destroy(GTK_WIDGET(gtk));
}

TEST_F(widget_test_t, wrappers_own_floating_widgets_and_containers_spare_shared_children) {
    // A floating widget given to a wrapper dies with it.
    GtkWidget* floating = gtk_label_new("x");
    bool destroyed = false;
    g_object_weak_ref(
        G_OBJECT(floating), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; },
        &destroyed);
    { plain_widget_t owner(floating); }
    EXPECT_TRUE(destroyed);

    // A label wrapped elsewhere survives its box's wrapper.
    label_t label;
    label_create(label, base::string_t("still here"));
    {
        box_t box(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        box_pack_start(box, label, false, false, 0);
        EXPECT_TRUE(box.has_child(widget_gtk(label)));
        EXPECT_EQ(container_child_count(box), 1u);

        // Removing a foreign child changes nothing and warns nothing.
        box_t other(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        other.remove_child(widget_gtk(label));
        EXPECT_TRUE(box.has_child(widget_gtk(label)));
    }
    ASSERT_NE(label_gtk(label), nullptr);
    EXPECT_EQ(gtk_widget_get_parent(widget_gtk(label)), nullptr);
    label_set_text(label, base::string_t("usable"));
    EXPECT_STREQ(gtk_label_get_text(label_gtk(label)), "usable");
}

TEST_F(widget_test_t, wrap_helpers_sink_and_wrap) {
    base::ref_ptr_t<clickable_event_box_t> bin = bin_wrap(gtk_event_box_new());
    base::ref_ptr_t<box_t> box = box_wrap(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    ASSERT_NE(widget_gtk(*bin), nullptr);
    EXPECT_FALSE(g_object_is_floating(bin->object()));
    EXPECT_TRUE(bin->name().empty());
    EXPECT_FALSE(bin->crossing_slot.is_connected());
    container_add(*box, *bin);
    EXPECT_EQ(container_child_count(*box), 1u);
    base::ref_ptr_t<box_t> empty = box_wrap(nullptr);
    EXPECT_EQ(widget_gtk(*empty), nullptr);
}

// Focus moving between two windows: the record holds the last one.
TEST_F(widget_test_t, focus_record_follows_the_last_focused_window) {
    widget_t a(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    widget_t b(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWidget* wa = widget_gtk(a);
    GtkWidget* wb = widget_gtk(b);
    gtk_widget_show(wa);
    gtk_widget_show(wb);
    test::pump_until([&] { return gtk_widget_get_mapped(wa) && gtk_widget_get_mapped(wb); });
    const uint64_t xa = widget_x11_window(a), xb = widget_x11_window(b);
    ASSERT_NE(xa, 0u);
    ASSERT_NE(xb, 0u);

    gtk_window_present(GTK_WINDOW(wa));
    gdk_window_focus(gtk_widget_get_window(wa), GDK_CURRENT_TIME);
    EXPECT_TRUE(test::pump_until([&] { return base::own_focus_get() == xa; }));
    gtk_window_present(GTK_WINDOW(wb));
    gdk_window_focus(gtk_widget_get_window(wb), GDK_CURRENT_TIME);
    EXPECT_TRUE(test::pump_until([&] { return base::own_focus_get() == xb; }));
    test::pump(50);  // a's focus-out must not clear b's record
    EXPECT_EQ(base::own_focus_get(), xb);
    gtk_widget_destroy(wa);
    gtk_widget_destroy(wb);
}

TEST_F(widget_test_t, x11_window_of_an_unrealised_widget_is_zero_with_a_warning) {
    widget_t w(gtk_label_new("x"));
    EXPECT_EQ(widget_x11_window(w), 0u);
}

struct counted_t : base::ref_counted_t {
    int* alive;
    explicit counted_t(int* a) : alive(a) { ++*alive; }
    ~counted_t() override { --*alive; }
};

TEST(ref_array, resize_releases_dropped_elements_and_at_checks_the_index) {
    int alive = 0;
    ref_array_t<counted_t> array;
    for (int i = 0; i < 4; ++i)
        array.append(base::locked_ref_ptr_t<counted_t>(new counted_t(&alive)));
    EXPECT_EQ(alive, 4);
    ref_array_resize(array, 2);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(array.count(), 2u);
    EXPECT_GE(array.capacity(), 2u);
    EXPECT_NE(ref_array_at(array, 1).load().get(), nullptr);
    EXPECT_THROW(ref_array_at(array, 2), base::invalid_argument_exception_t);
    ref_array_resize(array, 0);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(array.count(), 0u);
    EXPECT_GE(array.capacity(), 1u);
}

}  // namespace
}  // namespace ui
