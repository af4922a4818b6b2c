// The notebook: selection, closing, the closed-page cache, the listener,
// tabs under the pointer, and its invariants over a random sequence.
#include "ui/notebook.h"

#include <gtk/gtk.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/ui/ui_fixture.h"
#include "ui/images.h"

namespace ui {
namespace {

class notebook_test_t : public test::gui_test_t {};

struct listener_t : notebook_listener_t {
    std::vector<std::string> calls;
    void current_changed() override { calls.push_back("current"); }
    void close_requested() override { calls.push_back("close_requested"); }
    void last_page_closed(int32_t id) override { calls.push_back("last:" + std::to_string(id)); }
};

struct source_t : notebook_page_source_t {
    int32_t id;
    int builds = 0, builts = 0;
    explicit source_t(int32_t i) : id(i) {}
    void build(const base::ref_ptr_t<notebook_page_t>& page, void*,
               const base::string_t& name) override {
        ++builds;
        auto* content = new label_t;
        label_create(*content, name);
        box_pack_start(*page, *content, true, true, 0);
        contents.emplace_back(content);
    }
    int32_t page_id() const override { return id; }
    void built() override { ++builts; }
    std::vector<std::unique_ptr<label_t>> contents;
};

uint32_t add(notebook_t& nb, source_t& s, const char* title) {
    return nb.add_page(base::string_t(title), images::screen, embedded_image_t{}, s, nullptr,
                       base::string_t(title));
}

// Every tab's index is its position in the strip; one active tab while
// there is a current page.
void check_invariants(notebook_t& nb) {
    uint32_t active = 0;
    for (uint32_t i = 0; i < nb.page_count(); ++i) {
        EXPECT_EQ(nb.page_at(i)->tab().index(), i);
        active += nb.page_at(i)->tab().is_active() ? 1 : 0;
    }
    uint32_t visible = 0;
    for (uint32_t i = 0; i < nb.page_count(); ++i)
        visible += gtk_widget_get_visible(widget_gtk(*nb.page_at(i))) ? 1 : 0;
    if (nb.has_current() && nb.page_count() > 0) {
        EXPECT_EQ(visible, 1u);
        EXPECT_EQ(active, 1u);
        EXPECT_LT(nb.current_index(), nb.page_count());
        EXPECT_TRUE(nb.page_at(nb.current_index())->tab().is_active());
    }
}

TEST_F(notebook_test_t, adds_selects_and_closes_like_the_main_window_needs) {
    gui_context_t gui;
    listener_t listener;
    notebook_t nb(gui.executor(), &listener);
    source_t connect(0), three(3), five(5);
    EXPECT_EQ(add(nb, connect, "New"), 0u);
    EXPECT_EQ(listener.calls, std::vector<std::string>{"current"});
    EXPECT_FALSE(nb.page_at(0)->tab().closable());
    add(nb, three, "Three");
    add(nb, five, "Five");
    EXPECT_EQ(nb.current_index(), 0u);
    check_invariants(nb);

    nb.select(2);
    nb.close(2, false);  // the current one
    EXPECT_EQ(nb.current_index(), 1u);
    EXPECT_EQ(nb.page_at(1)->page_id(), 3);
    nb.close(0, false);  // before the current one
    EXPECT_EQ(nb.page_count(), 1u);
    EXPECT_EQ(nb.current_index(), 0u);
    EXPECT_EQ(nb.page_at(0)->page_id(), 3);
    check_invariants(nb);

    // Page 5 comes back from the cache with its content, unbuilt.
    const int builds = five.builds;
    add(nb, five, "ignored title");
    EXPECT_EQ(five.builds, builds);
    EXPECT_STREQ(nb.page_at(1)->title().c_str(), "Five");
    EXPECT_EQ(container_child_count(*nb.page_at(1)), 1u);

    listener.calls.clear();
    nb.select(nb.current_index());  // again: only the listener
    EXPECT_EQ(listener.calls, std::vector<std::string>{"current"});

    EXPECT_FALSE(nb.select_id(99));  // a warning, no change
    EXPECT_EQ(nb.current_index(), 0u);
    EXPECT_THROW(nb.page_at(7), base::invalid_argument_exception_t);
    EXPECT_THROW(nb.close(7, false), base::invalid_argument_exception_t);
    EXPECT_EQ(nb.page_count(), 2u);
    check_invariants(nb);
}

TEST_F(notebook_test_t, session_pages_ask_the_listener_and_are_not_cached) {
    gui_context_t gui;
    listener_t listener;
    notebook_t nb(gui.executor(), &listener);
    source_t session(10), other(3);
    add(nb, other, "Other");
    add(nb, session, "Session");
    listener.calls.clear();
    nb.close(1, false);
    EXPECT_EQ(listener.calls, std::vector<std::string>{"close_requested"});
    EXPECT_EQ(nb.page_count(), 2u);
    EXPECT_TRUE(nb.has_titled_session("Session"));
    EXPECT_FALSE(nb.has_titled_session(nullptr));
    nb.close(1, true);
    EXPECT_EQ(nb.page_count(), 1u);
    EXPECT_EQ(nb.cached_count(), 0u);
    EXPECT_EQ(nb.index_of(10), notebook_t::no_index);
}

// Through the pointer: a release over a tab selects it whatever the
// button; a session page closed by its own close
// button is freed after the button's handler returned (ASan).
TEST_F(notebook_test_t, tabs_and_close_buttons_under_the_pointer) {
    gui_context_t gui;
    listener_t listener;
    auto nb = std::make_unique<notebook_t>(gui.executor(), &listener);
    source_t a(1), b(2);
    add(*nb, a, "First");
    add(*nb, b, "Second");
    GtkWidget* window = test::show_in_window(widget_gtk(*nb), 500, 300);  // show_all
    check_invariants(*nb);
    GtkWidget* second_tab = widget_gtk(nb->page_at(1)->tab());
    test::xtest_click(second_tab, 3);  // any mouse button selects
    EXPECT_EQ(nb->current_index(), 1u);
    check_invariants(*nb);

    // Close both through their buttons; the last close tells the listener.
    listener.calls.clear();
    test::xtest_click(widget_gtk(nb->page_at(1)->tab().close_button()), 1);
    EXPECT_EQ(nb->page_count(), 1u);
    test::xtest_click(widget_gtk(nb->page_at(0)->tab().close_button()), 1);
    test::pump(20);
    EXPECT_EQ(nb->page_count(), 0u);
    EXPECT_FALSE(nb->has_current());
    ASSERT_FALSE(listener.calls.empty());
    EXPECT_EQ(listener.calls.back(), "last:1");

    // A session page with no listener closes at once from its own button.
    notebook_t bare(gui.executor(), nullptr);
    source_t session(10);
    add(bare, session, "Session");
    GtkWidget* second = test::show_in_window(widget_gtk(bare), 400, 200);
    test::xtest_click(widget_gtk(bare.page_at(0)->tab().close_button()), 1);
    test::pump(20);
    EXPECT_EQ(bare.page_count(), 0u);
    gtk_widget_destroy(second);
    gtk_widget_destroy(window);
}

TEST_F(notebook_test_t, frame_row_opens_under_the_active_tab) {
    gui_context_t gui;
    notebook_t nb(gui.executor(), nullptr);
    source_t a(1), b(2);
    add(nb, a, "First");
    add(nb, b, "Second");
    nb.select(1);
    box_t filler(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));  // the row gets some height
    gtk_widget_set_size_request(widget_gtk(filler), -1, 6);
    nb.add_frame_widget(filler);
    GtkWidget* window = test::show_in_window(widget_gtk(nb), 500, 300);
    GtkWidget* frame = widget_gtk(nb.frame_row());
    GtkAllocation tab;
    gtk_widget_get_allocation(widget_gtk(nb.page_at(1)->tab()), &tab);
    cairo_surface_t* s = test::render(frame);
    auto near = [](uint32_t p, uint32_t q) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF)) > 8)
                return false;
        return true;
    };
    EXPECT_TRUE(near(test::pixel(s, tab.x - 5, 0), 0xCBCCC9))
        << std::hex << test::pixel(s, tab.x - 5, 0);
    EXPECT_TRUE(near(test::pixel(s, tab.x + tab.width + 5, 0), 0xCBCCC9));
    EXPECT_TRUE(near(test::pixel(s, tab.x + tab.width / 2, 0), 0xF0F0F0))
        << std::hex << test::pixel(s, tab.x + tab.width / 2, 0) << std::dec << " tab " << tab.x
        << "+" << tab.width << " active " << nb.page_at(1)->tab().is_active() << " row "
        << gtk_widget_get_allocated_width(frame);
    cairo_surface_destroy(s);
    gtk_widget_destroy(window);
}

TEST_F(notebook_test_t, random_sequences_keep_the_strip_consistent) {
    gui_context_t gui;
    notebook_t nb(gui.executor(), nullptr);
    std::vector<std::unique_ptr<source_t>> sources;
    for (int id = 0; id < 8; ++id)
        sources.push_back(std::make_unique<source_t>(id));
    std::mt19937 random(20261213);
    for (int step = 0; step < 500; ++step) {
        SCOPED_TRACE(step);
        const int action = int(random() % 3);
        if (action == 0 || nb.page_count() == 0) {
            add(nb, *sources[random() % sources.size()], "p");
        } else if (action == 1) {
            nb.close(uint32_t(random() % nb.page_count()), true);
        } else {
            nb.select(uint32_t(random() % nb.page_count()));
        }
        check_invariants(nb);
        if (testing::Test::HasFailure())
            break;
    }
}

}  // namespace
}  // namespace ui
