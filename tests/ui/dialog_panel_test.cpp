// The in-window dialog panel and the host contract.
#include "ui/dialog_panel.h"

#include <gtk/gtk.h>

#include <atomic>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"
#include "ui/button.h"
#include "ui/images.h"

namespace ui {
namespace {

class dialog_panel_test_t : public test::gui_test_t {};

// A window whose content is one label; panels cover it.
struct test_host_t : panel_host_base_t {
    GtkWidget* window;
    GtkWidget* root;
    GtkWidget* content;
    explicit test_host_t(gui_executor_t& ex, int w = 800, int h = 600) : panel_host_base_t(ex) {
        root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        content = gtk_label_new("host content");
        gtk_box_pack_start(GTK_BOX(root), content, TRUE, TRUE, 0);
        window = test::show_in_window(root, w, h);
        host_attach(root, content);
    }
    ~test_host_t() override { gtk_widget_destroy(window); }
};

// A panel that counts its deletions.
struct counted_panel_t : dialog_panel_t {
    int* deleted;
    explicit counted_panel_t(int* d)
        : dialog_panel_t(images::screen, base::string_t("Title"), 92, 133, 204,
                         base::color_t::make(128, 128, 128, 255)),
          deleted(d) {}
    ~counted_panel_t() override { ++*deleted; }
};

base::ref_ptr_t<widget_t> make_button(const char* text) {
    auto* b = new push_button_t(46, 151, 62);
    b->set_text(base::string_t(text));
    gtk_widget_set_size_request(widget_gtk(*b), 100, 30);
    return base::ref_ptr_t<widget_t>(b);
}

GtkAllocation allocation(GtkWidget* w) {
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(w, gtk_widget_get_toplevel(w), 0, 0, &x, &y);
    a.x = x;
    a.y = y;
    return a;
}

TEST_F(dialog_panel_test_t, buttons_sit_right_and_the_first_takes_the_focus) {
    gui_context_t context;
    // Outlives the host, which deletes the panel last.
    int deleted = 0;
    test_host_t host(context.executor(), 1600, 1200);
    auto* panel = new counted_panel_t(&deleted);
    base::ref_ptr_t<widget_t> a = make_button("A"), b = make_button("B");
    base::array_t<base::ref_ptr_t<widget_t>> buttons;
    buttons.append(a);
    buttons.append(b);
    panel->set_buttons(buttons);
    label_t extra;
    label_create(extra, base::string_t("below"));
    panel->add_below_card(extra);
    panel_present(panel, host);
    test::pump(50);

    EXPECT_FALSE(gtk_widget_get_visible(host.content));
    EXPECT_TRUE(gtk_widget_has_focus(widget_gtk(*a)));
    const GtkAllocation card = allocation(widget_gtk(*panel->card()));
    const GtkAllocation ra = allocation(widget_gtk(*a)), rb = allocation(widget_gtk(*b));
    EXPECT_LT(ra.x, rb.x);
    EXPECT_NEAR(rb.x + rb.width, card.x + card.width - 15, 1);  // the content row's border
    EXPECT_EQ(card.width, 500);
    EXPECT_NEAR(card.x + card.width / 2, 800, 1);
    const GtkAllocation below = allocation(widget_gtk(extra));
    EXPECT_EQ(below.width, 500);
    EXPECT_GE(below.y, card.y + card.height);
    EXPECT_NEAR((card.y + below.y + below.height) / 2, 600, 1);

    base::ref_ptr_t<widget_t> c = make_button("C");
    base::array_t<base::ref_ptr_t<widget_t>> only_c;
    only_c.append(c);
    panel->set_buttons(only_c);
    EXPECT_EQ(gtk_widget_get_parent(widget_gtk(*a)), nullptr);
    EXPECT_NE(gtk_widget_get_parent(widget_gtk(*c)), nullptr);

    GtkWidget* body = widget_gtk(panel->body());
    GtkWidget* column = gtk_widget_get_parent(body);
    GList* children = gtk_container_get_children(GTK_CONTAINER(column));
    EXPECT_NE(children->data, body);  // the title is first
    g_list_free(children);
    panel->set_title(base::string_t());
    children = gtk_container_get_children(GTK_CONTAINER(column));
    EXPECT_EQ(children->data, body);
    g_list_free(children);
}

// In a window no larger than the card needs, the backdrop still shows on
// every side of it: a card flush with the window's edges reads as the
// window itself.
TEST_F(dialog_panel_test_t, backdrop_shows_around_a_card_that_fills_the_window) {
    gui_context_t context;
    // Outlives the host, which deletes the panel last.
    int deleted = 0;
    test_host_t host(context.executor(), 50, 50);
    auto* panel = new counted_panel_t(&deleted);
    panel->set_card_size(600, 200);
    panel_present(panel, host);
    test::pump(50);

    const GtkAllocation card = allocation(widget_gtk(*panel->card()));
    const int width = gtk_widget_get_allocated_width(host.root);
    const int height = gtk_widget_get_allocated_height(host.root);
    EXPECT_GE(card.x, dialog_panel_t::backdrop_margin);
    EXPECT_GE(card.y, dialog_panel_t::backdrop_margin);
    EXPECT_LE(card.x + card.width, width - dialog_panel_t::backdrop_margin);
    EXPECT_LE(card.y + card.height, height - dialog_panel_t::backdrop_margin);
    cairo_surface_t* shot = test::render(host.root);
    const int middle_y = card.y + card.height / 2, middle_x = card.x + card.width / 2;
    for (auto [x, y] :
         {std::pair{0, middle_y}, {width - 1, middle_y}, {middle_x, 0}, {middle_x, height - 1}}) {
        // The backdrop: grey, darkening towards its bottom edge.
        const uint32_t p = test::pixel(shot, x, y);
        EXPECT_TRUE(p % 0x010101 == 0 && p <= 0x808080u)
            << std::hex << p << " at " << std::dec << x << "," << y;
    }
    cairo_surface_destroy(shot);
}

// A button whose handler dismisses its own panel (twice, even): the host's
// content returns, and the panel goes on the next loop turn, after the
// button's release code ran (ASan).
TEST_F(dialog_panel_test_t, dismiss_from_the_panels_own_button_defers_the_delete) {
    gui_context_t context;
    // Outlives the host, which deletes the panel last.
    int deleted = 0;
    test_host_t host(context.executor());
    auto* panel = new counted_panel_t(&deleted);
    auto* ok = new push_button_t(46, 151, 62);
    ok->set_text(base::string_t("OK"));
    int deleted_in_handler = -1;
    ok->on_clicked([panel, &deleted, &deleted_in_handler] {
        panel->dismiss();
        panel->dismiss();
        deleted_in_handler = deleted;
    });
    base::array_t<base::ref_ptr_t<widget_t>> buttons;
    buttons.append(base::ref_ptr_t<widget_t>(ok));
    panel->set_buttons(buttons);
    panel_present(panel, host);
    test::pump(30);
    test::xtest_click(widget_gtk(*ok), 1);
    test::pump(30);
    EXPECT_EQ(deleted_in_handler, 0);  // still alive while its button runs
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(host.shown_panel(), nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(host.content));
}

TEST_F(dialog_panel_test_t, second_present_replaces_and_workers_post) {
    gui_context_t context;
    // Outlives the host, which deletes the panel last.
    int deleted = 0;
    test_host_t host(context.executor());
    auto* first = new counted_panel_t(&deleted);
    panel_present(first, host);
    auto* second = new counted_panel_t(&deleted);
    panel_present(second, host);
    test::pump(10);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(host.shown_panel(), second);

    // From a worker: posted, runs on the GUI thread.
    auto* third = new counted_panel_t(&deleted);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        host.present(third);
        done = true;
    });
    worker.join();
    EXPECT_EQ(host.shown_panel(), second);  // not yet: posted
    test::pump_until([&] { return host.shown_panel() == third; });
    test::pump(10);
    EXPECT_EQ(deleted, 2);

    // Without a host, dismiss does nothing; without buttons, neither does
    // grab_focus.
    int alone_deleted = 0;
    {
        base::ref_ptr_t<counted_panel_t> alone(new counted_panel_t(&alone_deleted));
        alone->dismiss();
        alone->grab_focus();
        EXPECT_EQ(alone_deleted, 0);
    }
    EXPECT_EQ(alone_deleted, 1);
}

TEST_F(dialog_panel_test_t, host_destroyed_with_a_panel_and_a_post_pending) {
    int deleted = 0;
    {
        gui_context_t context;
        auto host = std::make_unique<test_host_t>(context.executor());
        panel_present(new counted_panel_t(&deleted), *host);
        std::thread worker([&] { host->dismiss(); });  // posted
        worker.join();
        host.reset();  // detach drops the post; the panel goes with the host
        EXPECT_EQ(deleted, 1);
    }
    test::pump(10);
    EXPECT_EQ(deleted, 1);

    dialog_panel_t bare;  // the card-less form
    EXPECT_EQ(bare.card(), nullptr);
    bare.set_title(base::string_t("ignored"));
    bare.rebuild_button_row();
}

}  // namespace
}  // namespace ui
