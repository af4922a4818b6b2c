// ui/abook/tag_tree.h: the tag column of the address-book panel: one
// expandable node per tag of the current book, nested by the tags' paths,
// each showing the path's last level and the number of entries carrying
// it. Click, Ctrl+click, double click, the arrow and the right button act on
// a node; the tree keeps the selected and expanded tags by name so that a
// rebuild keeps both. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "abook/records.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "ui/abook/abook_texts.h"
#include "ui/tag_row.h"
#include "ui/widget.h"

namespace abook {
struct tag_node_t;
}

namespace ui {

class gui_app_t;

// What the tree tells its owner, and what each node tells the tree.
class i_tag_tree_listener_t {
public:
    virtual ~i_tag_tree_listener_t();
    // `replace`: a plain click (the tag alone); false for a Ctrl+click.
    virtual void tag_selected(const base::string_t& tag, bool replace) = 0;
    virtual void tag_deselected(const base::string_t& tag) = 0;
    virtual void tag_expanded(const base::string_t& tag) = 0;
    virtual void tag_collapsed(const base::string_t& tag) = 0;
    virtual void tag_menu_requested(const abook::abook_tag_t& tag) = 0;
};

using tag_name_list_t = std::vector<base::string_t>;

class abook_tag_node_t : public box_t {
public:
    static constexpr uint32_t max_depth = tag_tree_max_depth;

    // Built from the model's node at `depth` (1 for a root), selected and
    // expanded as the lists say. `leaf_text`, when not empty, is shown
    // instead of the path's last level.
    abook_tag_node_t(const abook::tag_node_t& source, i_tag_tree_listener_t& tree,
                     const tag_name_list_t& selected, const tag_name_list_t& expanded,
                     uint32_t depth, const base::string_t& leaf_text = base::string_t());
    ~abook_tag_node_t() override;

    // Brings the node to `source` in place: the count, the children (kept
    // by name; a tag that went lends its widgets to one that came, so only
    // a change in the number of tags makes or drops widgets), every
    // node shown, selected and expanded as the lists say. Nothing is
    // reported.
    void update(const abook::tag_node_t& source, const tag_name_list_t& selected,
                const tag_name_list_t& expanded);
    // Shows another tag in place (`source` at `depth`, `leaf_text` as in
    // the constructor), then as update() does: the widgets stay.
    void retag(const abook::tag_node_t& source, uint32_t depth, const base::string_t& leaf_text,
               const tag_name_list_t& selected, const tag_name_list_t& expanded);

    uint32_t depth() const { return depth_; }
    const base::string_t& leaf_text() const { return leaf_text_; }

    const abook::abook_tag_t& tag() const { return tag_; }
    const base::string_t& name() const { return tag_.name; }
    bool is_selected() const { return selected_; }
    bool is_expanded() const { return expanded_; }
    bool has_children() const { return !children_.empty(); }
    const std::vector<base::ref_ptr_t<abook_tag_node_t>>& children() const { return children_; }

    // Expansion: toggle reports the new state; expand_all and collapse_all
    // report every node they change and go down the whole subtree.
    void toggle();
    void expand_all();
    void collapse_all();
    // Selection as the tree changes it: the flag and the colours.
    void set_selected(bool selected);
    // Shows only the nodes whose full name is in `visible` and their
    // ancestors (expanded, without telling anyone); whether this node shows.
    bool apply_visible(const tag_name_list_t& visible);
    // Back from a filter: every node shown, the remembered expansion.
    void restore(const tag_name_list_t& expanded);

    // Calls `f` on this node and every descendant.
    template <typename F>
    void for_each(F&& f) {
        f(*this);
        for (auto& child : children_)
            child->for_each(f);
    }

    // Parts, for tests.
    GtkWidget* header() const { return widget_gtk(*header_); }
    GtkWidget* arrow_box() const { return widget_gtk(*arrow_box_); }
    GtkWidget* arrow() const { return arrow_; }
    GtkWidget* children_area() const { return children_area_; }
    tag_row_t& chip() const { return *chip_; }
    base::string_t chip_text() const;

private:
    void build();
    void set_state(const tag_name_list_t& selected, const tag_name_list_t& expanded);
    void show_expanded(bool expanded);
    bool header_pressed(GtkWidget* widget, GdkEvent* event);
    bool header_released(GtkWidget* widget, GdkEvent* event);
    bool arrow_pressed(GtkWidget* widget, GdkEvent* event);
    bool arrow_released(GtkWidget* widget, GdkEvent* event);

    abook::abook_tag_t tag_;
    i_tag_tree_listener_t& tree_;
    uint32_t depth_;
    base::string_t leaf_text_;
    std::vector<base::ref_ptr_t<abook_tag_node_t>> children_;
    bool expanded_ = false;
    bool selected_ = false;
    bool over_header_ = false;
    bool over_chip_ = false;
    bool over_arrow_ = false;
    bool left_pressed_ = false;
    bool right_pressed_ = false;
    bool arrow_pressed_ = false;

    base::ref_ptr_t<clickable_event_box_t> header_;
    base::ref_ptr_t<clickable_event_box_t> arrow_box_;
    base::ref_ptr_t<tag_row_t> chip_;
    GtkWidget* arrow_ = nullptr;
    GtkWidget* children_area_ = nullptr;
    GtkWidget* children_box_ = nullptr;
};

class abook_tag_tree_t : public box_t, private i_tag_tree_listener_t {
public:
    // `listener` (borrowed, may be null) hears the user's changes.
    abook_tag_tree_t(gui_app_t& app, i_tag_tree_listener_t* listener);
    ~abook_tag_tree_t() override;

    // One node per root of `tags` (the model's tree, read now and not
    // kept). With `reset` the selection and expansion are forgotten first.
    void rebuild(const abook::tag_node_t& tags, bool reset);
    // Every node gone; the selected and expanded names kept.
    void clear();

    bool has_filter_text() const { return !filter_text_.empty(); }
    const base::string_t& filter_text() const { return filter_text_; }
    // `visible`: the full names of the tags matching `text` (the model
    // compares); an empty text shows the whole tree again.
    void filter(const base::string_t& text, const tag_name_list_t& visible);

    void expand_all();
    void collapse_all();
    // Every selected node of that name, each reported.
    void deselect(const base::string_t& tag);
    // Every selected node; with `report` each goes to the listener and
    // leaves the selected list.
    void deselect_all(bool report);

    gui_app_t& app() const { return app_; }
    const tag_name_list_t& selected() const { return selected_; }
    const tag_name_list_t& expanded() const { return expanded_; }
    const std::vector<base::ref_ptr_t<abook_tag_node_t>>& nodes() const { return nodes_; }
    // The first node of that full name anywhere in the tree, or null.
    abook_tag_node_t* find(const base::string_t& tag) const;

private:
    void tag_selected(const base::string_t& tag, bool replace) override;
    void tag_deselected(const base::string_t& tag) override;
    void tag_expanded(const base::string_t& tag) override;
    void tag_collapsed(const base::string_t& tag) override;
    void tag_menu_requested(const abook::abook_tag_t& tag) override;
    void deselect_others(const base::string_t& tag);

    gui_app_t& app_;
    i_tag_tree_listener_t* listener_;
    base::string_t filter_text_;
    std::vector<base::ref_ptr_t<abook_tag_node_t>> nodes_;
    tag_name_list_t selected_;
    tag_name_list_t expanded_;
};

}  // namespace ui
