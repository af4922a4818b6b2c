// The tag column under XTest: selecting alone and with Ctrl, the arrow and
// double click, the menu, rebuilds that keep selection and expansion, the
// search filter and the bounded nesting of deep tags.
#include "ui/abook/tag_tree.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/abook/abook_model.h"
#include "tests/ui/abook/doubles.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace ui {
namespace {

// Every outer call as "<operation> <tag>[ replace]".
class recording_listener_t : public i_tag_tree_listener_t {
public:
    std::vector<std::string> calls;
    void tag_selected(const base::string_t& t, bool replace) override {
        calls.push_back(std::string("select ") + t.c_str() + (replace ? " replace" : ""));
    }
    void tag_deselected(const base::string_t& t) override {
        calls.push_back(std::string("deselect ") + t.c_str());
    }
    void tag_expanded(const base::string_t& t) override {
        calls.push_back(std::string("expand ") + t.c_str());
    }
    void tag_collapsed(const base::string_t& t) override {
        calls.push_back(std::string("collapse ") + t.c_str());
    }
    void tag_menu_requested(const abook::abook_tag_t& t) override {
        calls.push_back(std::string("menu ") + t.name.c_str() + " " + std::to_string(t.value));
    }
};

// The model's tree of `names`, as the model nests them (parents made for
// paths that have no tag of their own).
struct tags_t {
    abook::tag_node_t root;
    explicit tags_t(const std::vector<std::string>& names) {
        for (const std::string& full : names) {
            abook::tag_node_t* parent = &root;
            size_t start = 0;
            for (;;) {
                const size_t slash = full.find('/', start);
                const std::string prefix = full.substr(0, slash);
                abook::tag_node_t* found = nullptr;
                for (auto& c : parent->children)
                    if (prefix == c->tag.name.c_str())
                        found = c.get();
                if (found == nullptr) {
                    auto node = std::make_unique<abook::tag_node_t>();
                    node->has_tag = true;
                    node->tag.name = base::string_t(prefix.c_str());
                    node->tag.value = uint32_t(prefix.size());
                    node->parent = parent;
                    found = node.get();
                    parent->children.push_back(std::move(node));
                }
                if (slash == std::string::npos)
                    break;
                parent = found;
                start = slash + 1;
            }
        }
    }
};

void hold_control(bool down) {
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), down ? True : False, CurrentTime);
    XSync(d, False);
    test::pump(30);
}

class tag_tree_test_t : public test::gui_app_test_t {
protected:
    void SetUp() override {
        test::gui_app_test_t::SetUp();
        if (IsSkipped())
            return;
        tree_ = base::ref_ptr_t<abook_tag_tree_t>(new abook_tag_tree_t(*app_, &listener_));
        window_ = test::show_in_window(widget_gtk(*tree_), 300, 900);
    }
    void TearDown() override {
        if (window_ != nullptr)
            gtk_widget_destroy(window_);
        tree_ = base::ref_ptr_t<abook_tag_tree_t>();
        test::pump();
        test::gui_app_test_t::TearDown();
    }
    void build(const tags_t& tags, bool reset = false) {
        tree_->rebuild(tags.root, reset);
        test::pump(30);
    }
    abook_tag_node_t& node(const char* name) {
        abook_tag_node_t* n = tree_->find(base::string_t(name));
        EXPECT_NE(n, nullptr) << name;
        return *n;
    }
    // A click on the tag's chip (inside its header, off the arrow).
    void click(const char* name, int button = 1) {
        test::xtest_click(widget_gtk(node(name).chip()), button);
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(listener_.calls);
        return out;
    }
    static bool visible(GtkWidget* w) { return gtk_widget_get_visible(w); }

    recording_listener_t listener_;
    base::ref_ptr_t<abook_tag_tree_t> tree_;
    GtkWidget* window_ = nullptr;
    // Clicks in a row on one chip stay single clicks.
    test::double_click_time_t single_{1};
};

using calls_t = std::vector<std::string>;

TEST_F(tag_tree_test_t, nodes_nest_by_path_with_the_last_level_and_count) {
    build(tags_t({"work/clients", "work/partners", "home", "odd/"}));
    ASSERT_EQ(tree_->nodes().size(), 3u);
    abook_tag_node_t& work = node("work");
    ASSERT_EQ(work.children().size(), 2u);
    EXPECT_STREQ(node("work/clients").chip_text().c_str(), "clients");
    EXPECT_STREQ(node("home").chip_text().c_str(), "home");
    // A name ending with "/" shows no text but keeps its full name.
    EXPECT_STREQ(node("odd/").chip_text().c_str(), "");
    EXPECT_TRUE(visible(work.arrow()));
    EXPECT_FALSE(visible(node("home").arrow()));
    EXPECT_FALSE(visible(work.children_area()));
}

TEST_F(tag_tree_test_t, a_click_selects_alone_and_ctrl_adds_or_removes) {
    build(tags_t({"a", "b", "c"}));
    click("a");
    EXPECT_EQ(take(), (calls_t{"select a replace"}));
    hold_control(true);
    click("b");
    click("c");
    EXPECT_EQ(take(), (calls_t{"select b", "select c"}));
    click("b");
    hold_control(false);
    EXPECT_EQ(take(), (calls_t{"deselect b"}));
    EXPECT_EQ(tree_->selected(), (tag_name_list_t{base::string_t("a"), base::string_t("c")}));

    // A plain click on a selected tag drops the others, reported only for
    // the selected ones, and no second selection of itself.
    click("a");
    EXPECT_EQ(take(), (calls_t{"deselect c"}));
    EXPECT_TRUE(node("a").is_selected());
    EXPECT_FALSE(node("b").is_selected());
    EXPECT_FALSE(node("c").is_selected());

    // A plain click elsewhere: the new tag alone.
    click("b");
    EXPECT_EQ(take(), (calls_t{"deselect a", "select b replace"}));
}

TEST_F(tag_tree_test_t, the_arrow_and_a_double_click_expand_without_selecting) {
    build(tags_t({"work/clients", "home"}));
    abook_tag_node_t& work = node("work");
    test::xtest_click(work.arrow_box(), 1);
    EXPECT_EQ(take(), (calls_t{"expand work"}));
    EXPECT_TRUE(work.is_expanded());
    EXPECT_TRUE(visible(work.children_area()));
    EXPECT_FALSE(work.is_selected());
    test::xtest_click(work.arrow_box(), 1);
    EXPECT_EQ(take(), (calls_t{"collapse work"}));

    // A double click on the header toggles; its clicks select as well.
    test::double_click_time_t slow(5000);
    GtkWidget* chip = widget_gtk(work.chip());
    test::xtest_click(chip, 1);
    test::xtest_click(chip, 1);
    EXPECT_EQ(take(), (calls_t{"select work replace", "expand work"}));
    // A node without children cannot expand.
    GtkWidget* home = widget_gtk(node("home").chip());
    test::xtest_click(home, 1);
    test::xtest_click(home, 1);
    EXPECT_EQ(take(), (calls_t{"deselect work", "select home replace"}));
    EXPECT_FALSE(node("home").is_expanded());
}

TEST_F(tag_tree_test_t, a_right_click_asks_for_the_menu_and_keeps_the_selection) {
    build(tags_t({"a", "bb"}));
    click("a");
    take();
    click("bb", 3);
    EXPECT_EQ(take(), (calls_t{"menu bb 2"}));
    EXPECT_TRUE(node("a").is_selected());
    EXPECT_FALSE(node("bb").is_selected());
    // Pressed on the tag, released off its header: nothing.
    for (int button : {3, 1}) {
        GtkWidget* chip = widget_gtk(node("bb").chip());
        test::xtest_move(chip, 5, 5);
        test::xtest_button(button, true);
        test::xtest_move(node("bb").header(), 5, 200);
        test::xtest_button(button, false);
    }
    EXPECT_EQ(take(), calls_t{});
}

TEST_F(tag_tree_test_t, a_rebuild_keeps_selection_and_expansion_unless_reset) {
    const tags_t tags({"work/clients/big", "home"});
    build(tags);
    test::xtest_click(node("work").arrow_box(), 1);
    test::xtest_click(node("work/clients").arrow_box(), 1);
    click("work/clients/big");
    take();
    build(tags);
    test::pump(30);
    test::write_screenshot(window_, "abook_tag_tree");
    EXPECT_TRUE(node("work").is_expanded());
    EXPECT_TRUE(node("work/clients").is_expanded());
    EXPECT_TRUE(node("work/clients/big").is_selected());
    EXPECT_TRUE(visible(node("work/clients").children_area()));
    EXPECT_EQ(take(), calls_t{});
    // The remembered state is the node's own: one click collapses.
    test::xtest_click(node("work").arrow_box(), 1);
    EXPECT_EQ(take(), (calls_t{"collapse work"}));

    build(tags, true);
    EXPECT_FALSE(node("work/clients").is_expanded());
    EXPECT_FALSE(node("work/clients/big").is_selected());
    EXPECT_TRUE(tree_->selected().empty());
    EXPECT_TRUE(tree_->expanded().empty());
}

// The widgets' order in a box, as the user sees them.
std::vector<GtkWidget*> packed(GtkWidget* box) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* c = children; c != nullptr; c = c->next)
        out.push_back(GTK_WIDGET(c->data));
    g_list_free(children);
    return out;
}

TEST_F(tag_tree_test_t, a_rebuild_keeps_the_nodes_of_tags_still_there) {
    build(tags_t({"work/clients", "work/partners", "home", "gone"}));
    GtkWidget* work = widget_gtk(node("work"));
    GtkWidget* clients = widget_gtk(node("work/clients"));
    GtkWidget* home = widget_gtk(node("home"));
    test::xtest_click(node("work").arrow_box(), 1);
    click("home");
    take();

    // Reordered, one tag gone, one new, a count changed.
    tags_t next({"home", "work/clients", "work/new", "fresh"});
    next.root.children[0]->tag.value = 42;
    build(next);
    EXPECT_EQ(widget_gtk(node("work")), work);
    EXPECT_EQ(widget_gtk(node("work/clients")), clients);
    EXPECT_EQ(widget_gtk(node("home")), home);
    EXPECT_EQ(tree_->find(base::string_t("gone")), nullptr);
    EXPECT_EQ(tree_->find(base::string_t("work/partners")), nullptr);
    EXPECT_EQ(node("home").tag().value, 42u);
    EXPECT_STREQ(gtk_label_get_text(label_gtk(node("home").chip().number_label())), "42");
    // The box shows the model's order; the node lists agree with it.
    EXPECT_EQ(packed(widget_gtk(*tree_)),
              (std::vector<GtkWidget*>{home, work, widget_gtk(node("fresh"))}));
    ASSERT_EQ(node("work").children().size(), 2u);
    EXPECT_EQ(node("work").children()[1]->name(), base::string_t("work/new"));
    EXPECT_EQ(packed(gtk_widget_get_parent(clients)),
              (std::vector<GtkWidget*>{clients, widget_gtk(node("work/new"))}));
    EXPECT_TRUE(node("home").is_selected());
    EXPECT_TRUE(node("work").is_expanded());
    EXPECT_EQ(take(), calls_t{});

    // A node that lost its last child loses its arrow, and its expansion
    // shows again when a child comes back.
    build(tags_t({"work", "home"}));
    EXPECT_FALSE(visible(node("work").arrow()));
    EXPECT_FALSE(node("work").is_expanded());
    build(tags_t({"work/x", "home"}));
    EXPECT_TRUE(visible(node("work").arrow()));
    EXPECT_TRUE(node("work").is_expanded());
    EXPECT_TRUE(visible(node("work").children_area()));
    EXPECT_EQ(widget_gtk(node("work")), work);
}

// Another book or a renamed tag: the tags that came show in the nodes of
// the tags that went (no widget made or destroyed), each as if built for
// it: its text, count, selection and expansion by its own name.
TEST_F(tag_tree_test_t, a_tag_that_came_shows_in_the_node_of_one_that_went) {
    const tags_t before({"g9/s1/t1", "g9/s1/t2", "home"});
    build(before);
    test::xtest_click(node("g9").arrow_box(), 1);
    test::xtest_click(node("g9/s1").arrow_box(), 1);
    click("g9/s1/t1");
    take();
    GtkWidget* group = widget_gtk(node("g9"));
    GtkWidget* section = widget_gtk(node("g9/s1"));
    GtkWidget* leaf = widget_gtk(node("g9/s1/t1"));

    build(tags_t({"h9/s1/t1", "h9/s1/t2", "home"}));
    EXPECT_EQ(tree_->find(base::string_t("g9")), nullptr);
    EXPECT_EQ(widget_gtk(node("h9")), group);
    EXPECT_EQ(widget_gtk(node("h9/s1")), section);
    EXPECT_EQ(widget_gtk(node("h9/s1/t1")), leaf);
    const struct {
        const char* name;
        const char* text;
        const char* count;
    } shown[] = {{"h9", "h9", "2"}, {"h9/s1", "s1", "5"}, {"h9/s1/t1", "t1", "8"}};
    for (const auto& c : shown) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node(c.name).chip_text(), base::string_t(c.text));
        EXPECT_STREQ(gtk_label_get_text(label_gtk(node(c.name).chip().number_label())), c.count);
        EXPECT_EQ(node(c.name).chip().tag().path, base::string_t(c.name));
        EXPECT_FALSE(node(c.name).is_selected());
    }
    EXPECT_FALSE(node("h9").is_expanded());
    EXPECT_FALSE(visible(node("h9").children_area()));
    EXPECT_EQ(take(), calls_t{});
    // A click reaches the tag the node shows now.
    click("h9");
    EXPECT_EQ(take(), (calls_t{"select h9 replace"}));

    // Back: the first book's selection and expansion, by name, in the
    // same widgets.
    build(before);
    EXPECT_EQ(widget_gtk(node("g9/s1/t1")), leaf);
    EXPECT_TRUE(node("g9").is_expanded());
    EXPECT_TRUE(node("g9/s1/t1").is_selected());
    EXPECT_FALSE(node("home").is_selected());

    // A press on a tag that goes before the release is no click on the
    // tag that takes its node.
    test::xtest_move(widget_gtk(node("home").chip()), 20, 10);
    test::xtest_button(1, true);
    test::pump(30);
    build(tags_t({"g9/s1/t1", "g9/s1/t2", "away"}));
    test::xtest_button(1, false);
    test::pump(30);
    EXPECT_EQ(take(), calls_t{});
    EXPECT_FALSE(node("away").is_selected());
}

TEST_F(tag_tree_test_t, a_rebuild_during_a_search_shows_the_whole_tree_again) {
    const tags_t tags({"work/clients", "work/partners", "home"});
    build(tags);
    tree_->filter(base::string_t("cli"), {base::string_t("work/clients")});
    ASSERT_FALSE(visible(widget_gtk(node("home"))));
    build(tags);
    // As a tree built afresh: everything shown, expansion as remembered.
    EXPECT_TRUE(visible(widget_gtk(node("home"))));
    EXPECT_TRUE(visible(widget_gtk(node("work/partners"))));
    EXPECT_FALSE(node("work").is_expanded());
    EXPECT_FALSE(visible(node("work").children_area()));
    EXPECT_TRUE(visible(node("work").arrow()));
    EXPECT_EQ(take(), calls_t{});
}

TEST_F(tag_tree_test_t, a_search_shows_matches_with_their_ancestors_then_restores) {
    build(tags_t({"work/clients", "work/partners", "home/family"}));
    ASSERT_FALSE(node("work").is_expanded());
    tree_->filter(base::string_t("CLI"), {base::string_t("work/clients")});
    EXPECT_TRUE(tree_->has_filter_text());
    EXPECT_STREQ(tree_->filter_text().c_str(), "cli");
    EXPECT_TRUE(visible(widget_gtk(node("work"))));
    EXPECT_TRUE(node("work").is_expanded());
    EXPECT_TRUE(visible(widget_gtk(node("work/clients"))));
    EXPECT_FALSE(visible(widget_gtk(node("work/partners"))));
    EXPECT_FALSE(visible(widget_gtk(node("home"))));
    // The filter's expansion is nobody's business.
    EXPECT_EQ(take(), calls_t{});
    EXPECT_TRUE(tree_->expanded().empty());

    tree_->filter(base::string_t(), {});
    EXPECT_FALSE(tree_->has_filter_text());
    EXPECT_FALSE(node("work").is_expanded());
    EXPECT_FALSE(visible(node("work").children_area()));
    EXPECT_TRUE(visible(widget_gtk(node("home"))));
    EXPECT_TRUE(visible(node("home").arrow()));

    // A list naming no tag hides everything.
    tree_->filter(base::string_t("zzz"), {});
    for (auto& root : tree_->nodes())
        EXPECT_FALSE(visible(widget_gtk(*root)));
}

TEST_F(tag_tree_test_t, deselection_by_name_and_all_and_expand_all) {
    build(tags_t({"a/x", "b"}));
    tree_->expand_all();
    test::pump(30);
    EXPECT_EQ(take(), (calls_t{"expand a"}));
    click("a/x");
    hold_control(true);
    click("b");
    hold_control(false);
    take();
    tree_->deselect(base::string_t("b"));
    EXPECT_EQ(take(), (calls_t{"deselect b"}));
    // a/x sits in a collapsed node and is found all the same.
    tree_->collapse_all();
    EXPECT_EQ(take(), (calls_t{"collapse a"}));
    tree_->deselect_all(true);
    EXPECT_EQ(take(), (calls_t{"deselect a/x"}));
    EXPECT_TRUE(tree_->selected().empty());
    EXPECT_FALSE(node("a/x").is_selected());
}

TEST_F(tag_tree_test_t, deep_tags_nest_sixteen_levels_then_hang_flat) {
    std::string path = "l1";
    for (int i = 2; i <= 40; ++i)
        path += "/l" + std::to_string(i);
    build(tags_t({path}));
    // Follow the first child down: sixteen levels nest.
    uint32_t depth = 1;
    abook_tag_node_t* n = tree_->nodes().at(0).get();
    while (depth < abook_tag_node_t::max_depth) {
        ASSERT_EQ(n->children().size(), 1u) << depth;
        n = n->children()[0].get();
        ++depth;
    }
    // The 24 deeper tags are leaves of the sixteenth, with the rest of
    // their path.
    ASSERT_EQ(n->children().size(), 24u);
    for (const auto& leaf : n->children())
        EXPECT_FALSE(leaf->has_children());
    EXPECT_STREQ(n->children()[0]->chip_text().c_str(), "l17");
    EXPECT_STREQ(n->children()[23]->chip_text().c_str(), path.substr(path.find("l17")).c_str());
    // A leaf is still a tag of its own.
    tree_->expand_all();
    test::pump(30);
    take();
    test::xtest_click(widget_gtk(n->children()[0]->chip()), 1);
    EXPECT_EQ(take(), (calls_t{"select " + path.substr(0, path.find("/l18")) + " replace"}));
}

}  // namespace
}  // namespace ui
