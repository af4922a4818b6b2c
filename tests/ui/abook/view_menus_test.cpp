// The toolbar's sort, view and page-size menus: their entries, what they
// tell the listener and the page size they store.
#include "ui/abook/view_menus.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

class recording_listener_t : public i_abook_menu_listener_t {
public:
    std::vector<std::string> calls;
    void sort_ascending() override { calls.push_back("ascending"); }
    void sort_descending() override { calls.push_back("descending"); }
    void show_big_tiles() override { calls.push_back("big"); }
    void show_list() override { calls.push_back("list"); }
    void show_small_tiles() override { calls.push_back("small"); }
};

std::vector<std::string> texts(menu_t& menu) {
    std::vector<std::string> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget_gtk(menu)));
    for (GList* l = children; l != nullptr; l = l->next) {
        GList* inner = gtk_container_get_children(GTK_CONTAINER(l->data));
        GtkWidget* child = inner != nullptr ? GTK_WIDGET(inner->data) : nullptr;
        g_list_free(inner);
        // Image items hold a box of picture and label; plain ones a label.
        if (child != nullptr && GTK_IS_BOX(child)) {
            GList* parts = gtk_container_get_children(GTK_CONTAINER(child));
            for (GList* p = parts; p != nullptr; p = p->next)
                if (GTK_IS_LABEL(p->data))
                    child = GTK_WIDGET(p->data);
            g_list_free(parts);
        }
        out.push_back(child != nullptr && GTK_IS_LABEL(child) ? gtk_label_get_text(GTK_LABEL(child))
                                                              : "?");
    }
    g_list_free(children);
    return out;
}

void activate(menu_item_t& item) { gtk_menu_item_activate(GTK_MENU_ITEM(widget_gtk(item))); }

using view_menus_test_t = test::gui_app_test_t;

TEST_F(view_menus_test_t, sort_and_view_entries_tell_the_listener) {
    recording_listener_t listener;
    base::ref_ptr_t<abook_sort_menu_t> sort(new abook_sort_menu_t(*app_, &listener));
    base::ref_ptr_t<abook_view_menu_t> view(new abook_view_menu_t(*app_, &listener));
    sort->build();
    view->build();
    EXPECT_EQ(texts(*sort), (std::vector<std::string>{"Ascending", "Descending"}));
    EXPECT_EQ(texts(*view), (std::vector<std::string>{"Big Tiles", "Small Tiles", "List"}));
    activate(sort->descending());
    activate(sort->ascending());
    activate(view->list());
    activate(view->small_tiles());
    activate(view->big_tiles());
    EXPECT_EQ(listener.calls,
              (std::vector<std::string>{"descending", "ascending", "list", "small", "big"}));
}

TEST_F(view_menus_test_t, page_size_is_written_to_the_user_file_even_without_a_listener) {
    base::ref_ptr_t<abook_sort_menu_t> sort(new abook_sort_menu_t(*app_, nullptr));
    base::ref_ptr_t<abook_view_menu_t> view(new abook_view_menu_t(*app_, nullptr));
    base::ref_ptr_t<abook_page_size_menu_t> pages(new abook_page_size_menu_t(*app_, nullptr));
    sort->build();
    view->build();
    pages->build();
    activate(sort->ascending());  // nothing to tell, nothing happens
    activate(view->list());
    EXPECT_EQ(texts(*pages), (std::vector<std::string>{"10", "25", "50", "100", "250"}));
    activate(pages->entry(1));
    EXPECT_EQ(pages->last_chosen(), 25u);
    base::string_t value;
    const base::config_store_t& store = config_.store();
    ASSERT_TRUE(store.get_from(base::config_store_t::all_layers,
                               base::string_t("qx.abook.items_per_page"), value, nullptr, nullptr));
    EXPECT_STREQ(value.c_str(), "25");
    std::ifstream file(config_.user_file());
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_NE(content.str().find("qx.abook.items_per_page=25"), std::string::npos) << content.str();
}

}  // namespace
}  // namespace ui
