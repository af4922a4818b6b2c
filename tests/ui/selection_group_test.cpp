// The selection of a list: the mouse rules over a few items (who ends up
// selected, who repainted with which state), the group's set operations,
// and items that leave the group by detaching or being destroyed.
#include "ui/selection_group.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/ui_fixture.h"

namespace ui {
namespace {

// Records every repaint as "<name><+|->".
class fake_item_t final : public selectable_t {
public:
    fake_item_t(selection_group_t& group, std::string name, std::string& log)
        : selectable_t(group), name_(std::move(name)), log_(log) {}

private:
    void on_selection_changed(bool selected) override { log_ += name_ + (selected ? "+" : "-"); }

    std::string name_;
    std::string& log_;
};

bool release(selectable_t& item, uint32_t button, bool control,
             GdkEventType type = GDK_BUTTON_RELEASE) {
    GdkEvent* event = gdk_event_new(type);
    if (type != GDK_KEY_RELEASE) {
        event->button.button = button;
        event->button.state = control ? GDK_CONTROL_MASK : 0;
    }
    const bool handled = item.on_button_release(event);
    gdk_event_free(event);
    return handled;
}

class selection_group_test_t : public test::gui_test_t {
protected:
    void make_items(size_t count) {
        for (size_t i = 0; i < count; ++i)
            items_.push_back(
                std::make_unique<fake_item_t>(group_, std::string(1, char('a' + i)), log_));
    }
    std::string selected_names() const {
        std::string names;
        for (size_t i = 0; i < items_.size(); ++i)
            names += items_[i]->is_selected() ? char('a' + i) : '.';
        return names;
    }
    std::string group_names() const {
        std::string names;
        for (selectable_t* member : group_.selected())
            for (size_t i = 0; i < items_.size(); ++i)
                if (items_[i].get() == member)
                    names += char('a' + i);
        return names;
    }

    selection_group_t group_;
    std::string log_;
    std::vector<std::unique_ptr<fake_item_t>> items_;
};

TEST_F(selection_group_test_t, mouse_rules_select_toggle_and_keep) {
    struct row_t {
        const char* name;
        const char* before;  // selected items, in selection order
        size_t clicked;
        uint32_t button;
        bool control;
        const char* after;    // selected flags of a..d
        const char* group;    // the group's members in order
        const char* repaint;  // the repaints of the click
    };
    const row_t rows[] = {
        {"plain click on the only selected item", "b", 1, 1, false, ".b..", "b", "b-b+"},
        {"plain click among three selected", "abc", 3, 1, false, "...d", "d", "a-b-c-d+"},
        {"plain click on one of three selected", "abc", 1, 1, false, ".b..", "b", "a-b-c-b+"},
        {"ctrl click on a selected item", "abc", 1, 1, true, "a.c.", "ac", "b-"},
        {"ctrl click on an unselected item", "ac", 1, 1, true, "abc.", "acb", "b+"},
        {"right click inside the selection", "abc", 1, 3, false, "abc.", "abc", "b+"},
        {"right click outside the selection", "abc", 3, 3, false, "...d", "d", "a-b-c-d+"},
        {"middle click on a selected item", "abc", 1, 2, false, "a.c.", "ac", "b-"},
        {"middle click on an unselected item", "ac", 1, 2, false, "a.c.", "ac", "b-"},
        {"button 8 deselects like the middle one", "ab", 0, 8, true, ".b..", "b", "a-"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        items_.clear();
        group_.clear();
        make_items(4);
        for (const char* c = row.before; *c != 0; ++c)
            items_[size_t(*c - 'a')]->set_selected(true, false);
        log_.clear();
        EXPECT_FALSE(release(*items_[row.clicked], row.button, row.control));
        EXPECT_EQ(selected_names(), row.after);
        EXPECT_EQ(group_names(), row.group);
        EXPECT_EQ(log_, row.repaint);
    }
}

TEST_F(selection_group_test_t, only_button_releases_count) {
    make_items(2);
    items_[0]->set_selected(true, true);
    log_.clear();
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS, GDK_KEY_RELEASE})
        release(*items_[1], 1, false, type);
    EXPECT_FALSE(items_[0]->on_button_release(nullptr));
    EXPECT_EQ(selected_names(), "a.");
    EXPECT_EQ(log_, "");
}

TEST_F(selection_group_test_t, set_selected_reports_the_state_reached) {
    make_items(2);
    EXPECT_TRUE(items_[0]->set_selected(true, true));
    // Selecting the only selected item alone again: it stays, once.
    EXPECT_TRUE(items_[0]->set_selected(true, true));
    EXPECT_EQ(group_names(), "a");
    EXPECT_TRUE(items_[1]->set_selected(false, false));
    EXPECT_EQ(selected_names(), "a.");
}

TEST_F(selection_group_test_t, the_group_holds_each_member_once_and_grows_by_doubling) {
    make_items(6);
    EXPECT_FALSE(group_.add(nullptr));
    EXPECT_FALSE(group_.remove(nullptr));
    EXPECT_EQ(group_.capacity(), 5u);
    EXPECT_TRUE(group_.add(items_[0].get()));
    EXPECT_TRUE(group_.add(items_[0].get()));
    EXPECT_EQ(group_.selected_count(), 1u);
    EXPECT_TRUE(group_.remove(items_[1].get()));
    EXPECT_EQ(group_.selected_count(), 1u);

    for (size_t i = 1; i < 5; ++i)
        group_.add(items_[i].get());
    EXPECT_EQ(group_.capacity(), 5u);
    group_.add(items_[5].get());
    EXPECT_EQ(group_.capacity(), 10u);
    EXPECT_EQ(group_names(), "abcdef");

    // Removing from the middle keeps the order of the rest.
    group_.remove(items_[2].get());
    EXPECT_EQ(group_names(), "abdef");
}

TEST_F(selection_group_test_t, clear_deselects_every_member_and_empties_the_group) {
    make_items(3);
    items_[0]->set_selected(true, false);
    items_[2]->set_selected(true, false);
    log_.clear();
    group_.clear();
    EXPECT_EQ(selected_names(), "...");
    EXPECT_EQ(group_.selected_count(), 0u);
    EXPECT_EQ(log_, "a-c-");
}

TEST_F(selection_group_test_t, leaving_items_never_stay_behind_in_the_group) {
    make_items(3);
    for (auto& item : items_)
        item->set_selected(true, false);
    items_[1].reset();
    EXPECT_EQ(group_.selected_count(), 2u);

    items_[0]->detach();
    EXPECT_FALSE(items_[0]->is_attached());
    EXPECT_EQ(group_.selected_count(), 1u);
    // A detached item still repaints but never re-enters the group, so
    // its destruction cannot leave a dangling member.
    log_.clear();
    release(*items_[0], 1, false);
    EXPECT_TRUE(items_[0]->is_selected());
    EXPECT_EQ(log_, "a+");
    EXPECT_EQ(group_.selected_count(), 1u);
    items_[0].reset();
    EXPECT_EQ(group_.selected_count(), 1u);
    EXPECT_EQ(group_.selected()[0], items_[2].get());
}

}  // namespace
}  // namespace ui
