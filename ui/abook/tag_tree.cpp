#include "ui/abook/tag_tree.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "frontend/abook/abook_model.h"
#include "ui/css.h"
#include "ui/image.h"
#include "ui/images.h"

namespace ui {

i_tag_tree_listener_t::~i_tag_tree_listener_t() = default;

namespace {

constexpr uint8_t selected_rgb[3] = {159, 194, 252};
constexpr int32_t arrow_side = 10;

bool listed(const tag_name_list_t& list, const base::string_t& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const base::string_t& n) { return n.equals(name); });
}

// Removes `name`; whether it was there.
bool unlist(tag_name_list_t& list, const base::string_t& name) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const base::string_t& n) { return n.equals(name); });
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// Shared by every node: a stylesheet of its own per widget costs a parse
// and a style lookup each, for a thousand tags at every rebuild.
void set_background(widget_t& widget, bool selected) {
    static const base::string_t selected_css = base::string_t::format(
        "background-color: rgb(%u, %u, %u);", selected_rgb[0], selected_rgb[1], selected_rgb[2]);
    static const base::string_t white_css("background-color: rgb(255, 255, 255);");
    widget_apply_shared_css(widget, *css_shared_provider(selected ? selected_css : white_css));
}

ui::abook_tag_t chip_tag(const abook::abook_tag_t& tag) {
    ui::abook_tag_t chip;
    chip.path = tag.name;
    chip.number = tag.value;
    chip.flags = tag.flag;
    return chip;
}

bool ctrl_held(const GdkEvent* event) { return (event->button.state & GDK_CONTROL_MASK) != 0; }

using node_list_t = std::vector<base::ref_ptr_t<abook_tag_node_t>>;

// Makes `nodes` (packed in `box`, in order) follow `plans`: a node of the
// same name, depth and leaf text is kept and updated; a plan without one
// takes, in order, a node no plan names and shows its tag in place (a
// renamed tag, or another book's); only the plans left after that make new
// nodes, and only the nodes left leave the box. Every node's windows hang
// off the toplevel's frame clock, whose handler list GTK walks to drop a
// window: making and destroying nodes cost the square of the tree's size,
// reusing them does not. The box is reordered only when its order is not
// the plans'.
template <typename Make, typename Update, typename Reuse>
void update_children(GtkBox* box, node_list_t& nodes, const tag_node_plans_t& plans, Make&& make,
                     Update&& update, Reuse&& reuse) {
    // Matched first, updated after: an update rewrites the names the map
    // looks at.
    constexpr size_t none = SIZE_MAX;
    std::vector<size_t> match(plans.size(), none);
    std::vector<bool> kept(nodes.size(), false);
    {
        std::unordered_map<std::string_view, size_t> by_name;
        by_name.reserve(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            by_name.emplace(std::string_view(nodes[i]->name().c_str(), nodes[i]->name().length()),
                            i);
        for (size_t p = 0; p < plans.size(); ++p) {
            const base::string_t& name = plans[p].source->tag.name;
            auto it = by_name.find(std::string_view(name.c_str(), name.length()));
            if (it != by_name.end() && !kept[it->second] &&
                nodes[it->second]->depth() == plans[p].depth &&
                nodes[it->second]->leaf_text().equals(plans[p].leaf_text)) {
                kept[it->second] = true;
                match[p] = it->second;
            }
        }
    }
    size_t spare = 0;
    const auto next_spare = [&] {
        while (spare < nodes.size() && kept[spare])
            ++spare;
        return spare;
    };
    node_list_t next;
    next.reserve(plans.size());
    for (size_t p = 0; p < plans.size(); ++p) {
        if (match[p] != none) {
            update(*nodes[match[p]], plans[p]);
            next.push_back(nodes[match[p]]);
        } else if (next_spare() < nodes.size()) {
            kept[spare] = true;
            reuse(*nodes[spare], plans[p]);
            next.push_back(nodes[spare]);
        } else {
            next.push_back(make(plans[p]));
            gtk_box_pack_start(box, widget_gtk(*next.back()), FALSE, FALSE, 0);
        }
    }
    for (size_t i = 0; i < nodes.size(); ++i)
        if (!kept[i])
            gtk_container_remove(GTK_CONTAINER(box), widget_gtk(*nodes[i]));
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    bool in_order = true;
    size_t i = 0;
    for (GList* c = children; c != nullptr; c = c->next, ++i)
        if (i >= next.size() || GTK_WIDGET(c->data) != widget_gtk(*next[i])) {
            in_order = false;
            break;
        }
    g_list_free(children);
    if (!in_order)
        for (size_t k = 0; k < next.size(); ++k)
            gtk_box_reorder_child(box, widget_gtk(*next[k]), int(k));
    nodes.swap(next);
}

}  // namespace

// ---- abook_tag_node_t ----

abook_tag_node_t::abook_tag_node_t(const abook::tag_node_t& source, i_tag_tree_listener_t& tree,
                                   const tag_name_list_t& selected, const tag_name_list_t& expanded,
                                   uint32_t depth, const base::string_t& leaf_text)
    : box_t(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      tag_(source.tag),
      tree_(tree),
      depth_(depth),
      leaf_text_(leaf_text) {
    build();
    update_children(
        GTK_BOX(children_box_), children_, tag_node_plan(source, depth),
        [&](const tag_node_plan_t& plan) {
            return base::ref_ptr_t<abook_tag_node_t>(new abook_tag_node_t(
                *plan.source, tree, selected, expanded, plan.depth, plan.leaf_text));
        },
        [&](abook_tag_node_t& child, const tag_node_plan_t& plan) {
            child.update(*plan.source, selected, expanded);
        },
        [&](abook_tag_node_t& child, const tag_node_plan_t& plan) {
            child.retag(*plan.source, plan.depth, plan.leaf_text, selected, expanded);
        });
    set_state(selected, expanded);
}

abook_tag_node_t::~abook_tag_node_t() = default;

void abook_tag_node_t::update(const abook::tag_node_t& source, const tag_name_list_t& selected,
                              const tag_name_list_t& expanded) {
    if (source.tag.value != tag_.value)
        chip_->set_number(source.tag.value);
    tag_ = source.tag;
    update_children(
        GTK_BOX(children_box_), children_, tag_node_plan(source, depth_),
        [&](const tag_node_plan_t& plan) {
            return base::ref_ptr_t<abook_tag_node_t>(new abook_tag_node_t(
                *plan.source, tree_, selected, expanded, plan.depth, plan.leaf_text));
        },
        [&](abook_tag_node_t& child, const tag_node_plan_t& plan) {
            child.update(*plan.source, selected, expanded);
        },
        [&](abook_tag_node_t& child, const tag_node_plan_t& plan) {
            child.retag(*plan.source, plan.depth, plan.leaf_text, selected, expanded);
        });
    // A search may have hidden the node or its arrow, or expanded it.
    gtk_widget_show(widget_gtk(*this));
    set_state(selected, expanded);
}

void abook_tag_node_t::retag(const abook::tag_node_t& source, uint32_t depth,
                             const base::string_t& leaf_text, const tag_name_list_t& selected,
                             const tag_name_list_t& expanded) {
    depth_ = depth;
    leaf_text_ = leaf_text;
    tag_ = source.tag;
    chip_->set_tag(chip_tag(tag_));
    if (!leaf_text_.empty())
        chip_->set_text(leaf_text_);
    // A press on the tag before does not end as a click on this one.
    left_pressed_ = false;
    right_pressed_ = false;
    arrow_pressed_ = false;
    update(source, selected, expanded);
}

void abook_tag_node_t::set_state(const tag_name_list_t& selected, const tag_name_list_t& expanded) {
    if (children_.empty())
        gtk_widget_hide(arrow_);
    else
        gtk_widget_show(arrow_);
    const bool expand = !children_.empty() && listed(expanded, tag_.name);
    if (expand != expanded_) {
        expanded_ = expand;
        show_expanded(expand);
    }
    const bool select = listed(selected, tag_.name);
    if (select != selected_)
        set_selected(select);
}

void abook_tag_node_t::build() {
    GtkWidget* node = widget_gtk(*this);
    header_ = bin_wrap(gtk_event_box_new());
    GtkWidget* header = widget_gtk(*header_);
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_container_add(GTK_CONTAINER(header), line);

    GtkWidget* arrow_column = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(arrow_column, 12, -1);
    GtkWidget* arrow_centre = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_set_center_widget(GTK_BOX(arrow_column), arrow_centre);
    arrow_box_ = bin_wrap(gtk_event_box_new());
    arrow_ = gtk_image_new();
    gtk_container_add(GTK_CONTAINER(widget_gtk(*arrow_box_)), arrow_);
    // The widget map's names: a run finds a node by its text and aims at
    // the arrow on the same line.
    gtk_widget_set_name(widget_gtk(*arrow_box_), "abook_tag_arrow");
    gtk_box_set_center_widget(GTK_BOX(arrow_centre), widget_gtk(*arrow_box_));
    gtk_box_pack_start(GTK_BOX(line), arrow_column, FALSE, FALSE, 0);

    chip_ = base::ref_ptr_t<tag_row_t>(new tag_row_t(chip_tag(tag_), true));
    if (!leaf_text_.empty())
        chip_->set_text(leaf_text_);
    gtk_widget_set_name(GTK_WIDGET(label_gtk(chip_->name_label())), "abook_tag_name");
    gtk_widget_set_name(GTK_WIDGET(label_gtk(chip_->number_label())), "abook_tag_count");
    gtk_box_pack_start(GTK_BOX(line), widget_gtk(*chip_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(line), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    // The node's windows (header, arrow, chip, the children's) go under a
    // window of the node's own: GTK orders a container's windowed children
    // by a walk of their window's siblings, so a thousand tags under one
    // window cost the square of that at every redraw. Painted by nobody.
    GtkWidget* holder = gtk_event_box_new();
    gtk_widget_set_app_paintable(holder, TRUE);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(holder), inner);
    gtk_box_pack_start(GTK_BOX(node), holder, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), header, FALSE, FALSE, 0);

    children_area_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* gap = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(gap, -1, 5);
    gtk_box_pack_start(GTK_BOX(children_area_), gap, FALSE, FALSE, 0);
    GtkWidget* indented = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* indent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(indent, 12, -1);
    children_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_box_pack_start(GTK_BOX(indented), indent, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(indented), children_box_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(children_area_), indented, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), children_area_, FALSE, FALSE, 0);

    gtk_widget_show_all(node);
    // Shown and hidden by the expansion alone.
    gtk_widget_set_no_show_all(children_area_, TRUE);
    gtk_widget_hide(children_area_);
    show_expanded(false);
    set_background(*header_, false);
    set_background(*arrow_box_, false);

    // The header's pointer flag follows the header and the chip only: over
    // the arrow's own window it is clear, so the arrow never selects. The
    // header's window is entered on the way into a window inside it too
    // (a virtual crossing): that does not count.
    auto crossing = [](bool* flag, bool inside, bool on_header) {
        return event_handler_t([flag, inside, on_header](GtkWidget*, GdkEvent* event) {
            const GdkNotifyType detail = event->crossing.detail;
            const bool passing =
                detail == GDK_NOTIFY_VIRTUAL || detail == GDK_NOTIFY_NONLINEAR_VIRTUAL;
            *flag = inside && !(on_header && passing);
            return false;
        });
    };
    header_->enter_notify_slot.connect(header, "enter-notify-event",
                                       crossing(&over_header_, true, true));
    header_->leave_notify_slot.connect(header, "leave-notify-event",
                                       crossing(&over_header_, false, true));
    chip_->on_enter(crossing(&over_chip_, true, false));
    chip_->on_leave(crossing(&over_chip_, false, false));
    header_->button_press_slot.connect(header, "button-press-event",
                                       event_handler_t(this, &abook_tag_node_t::header_pressed));
    header_->button_release_slot.connect(header, "button-release-event",
                                         event_handler_t(this, &abook_tag_node_t::header_released));
    GtkWidget* arrow_box = widget_gtk(*arrow_box_);
    arrow_box_->enter_notify_slot.connect(arrow_box, "enter-notify-event",
                                          crossing(&over_arrow_, true, false));
    arrow_box_->leave_notify_slot.connect(arrow_box, "leave-notify-event",
                                          crossing(&over_arrow_, false, false));
    arrow_box_->button_press_slot.connect(arrow_box, "button-press-event",
                                          event_handler_t(this, &abook_tag_node_t::arrow_pressed));
    arrow_box_->button_release_slot.connect(
        arrow_box, "button-release-event",
        event_handler_t(this, &abook_tag_node_t::arrow_released));
}

base::string_t abook_tag_node_t::chip_text() const {
    return base::string_t(gtk_label_get_text(label_gtk(chip_->name_label())));
}

void abook_tag_node_t::show_expanded(bool expanded) {
    // The page arrows point right (collapsed); the header's arrow points
    // down (expanded). Decoded once: every new node shows one.
    static pixbuf_holder_t* pictures[2] = {nullptr, nullptr};
    pixbuf_holder_t*& picture = pictures[expanded ? 1 : 0];
    if (picture == nullptr) {
        auto* decoded = new pixbuf_holder_t;
        if (pixbuf_from_data(*decoded,
                             expanded ? images::abook_header_arrow : images::abook_page_next,
                             arrow_side, arrow_side))
            picture = decoded;
        else
            delete decoded;
    }
    if (picture != nullptr)
        gtk_image_set_from_pixbuf(GTK_IMAGE(arrow_), pixbuf_gdk(*picture));
    if (expanded)
        gtk_widget_show(children_area_);
    else
        gtk_widget_hide(children_area_);
}

void abook_tag_node_t::toggle() {
    if (expanded_) {
        show_expanded(false);
        expanded_ = false;
        tree_.tag_collapsed(tag_.name);
    } else {
        show_expanded(true);
        expanded_ = true;
        tree_.tag_expanded(tag_.name);
    }
}

void abook_tag_node_t::expand_all() {
    expanded_ = true;
    show_expanded(true);
    tree_.tag_expanded(tag_.name);
    for (auto& child : children_)
        if (child->has_children())
            child->expand_all();
}

void abook_tag_node_t::collapse_all() {
    expanded_ = false;
    show_expanded(false);
    tree_.tag_collapsed(tag_.name);
    for (auto& child : children_)
        if (child->has_children())
            child->collapse_all();
}

void abook_tag_node_t::set_selected(bool selected) {
    selected_ = selected;
    set_background(*header_, selected);
    set_background(*arrow_box_, selected);
    if (selected)
        chip_->set_highlight(selected_rgb[0], selected_rgb[1], selected_rgb[2]);
    else
        chip_->set_highlight(255, 255, 255);
}

bool abook_tag_node_t::apply_visible(const tag_name_list_t& visible) {
    bool child_shown = false;
    for (auto& child : children_)
        child_shown = child->apply_visible(visible) || child_shown;
    GtkWidget* node = widget_gtk(*this);
    if (child_shown) {
        expanded_ = true;
        show_expanded(true);
        gtk_widget_show(arrow_);
        gtk_widget_show(node);
        return true;
    }
    gtk_widget_hide(arrow_);
    const bool shown = listed(visible, tag_.name);
    if (shown)
        gtk_widget_show(node);
    else
        gtk_widget_hide(node);
    return shown;
}

void abook_tag_node_t::restore(const tag_name_list_t& expanded) {
    gtk_widget_show(widget_gtk(*this));
    if (has_children()) {
        gtk_widget_show(arrow_);
        expanded_ = listed(expanded, tag_.name);
        show_expanded(expanded_);
        if (expanded_)
            tree_.tag_expanded(tag_.name);
        else
            tree_.tag_collapsed(tag_.name);
    } else {
        gtk_widget_hide(arrow_);
    }
    for (auto& child : children_)
        child->restore(expanded);
}

bool abook_tag_node_t::header_pressed(GtkWidget*, GdkEvent* event) {
    if (!(over_header_ || over_chip_))
        return false;
    if (event->type == GDK_2BUTTON_PRESS) {
        if (has_children())
            toggle();
    } else if (event->type == GDK_BUTTON_PRESS) {
        if (event->button.button == 3)
            right_pressed_ = true;
        else
            left_pressed_ = true;
    }
    return false;
}

bool abook_tag_node_t::header_released(GtkWidget*, GdkEvent* event) {
    const bool over = over_header_ || over_chip_;
    if (event->button.button == 3) {
        const bool menu = over && right_pressed_;
        right_pressed_ = false;
        if (menu)
            tree_.tag_menu_requested(tag_);
        return false;
    }
    const bool click = over && left_pressed_;
    left_pressed_ = false;
    if (!click)
        return false;
    if (ctrl_held(event) && selected_) {
        set_selected(false);
        tree_.tag_deselected(tag_.name);
    } else {
        set_selected(true);
        tree_.tag_selected(tag_.name, !ctrl_held(event));
    }
    return false;
}

bool abook_tag_node_t::arrow_pressed(GtkWidget*, GdkEvent* event) {
    if (over_arrow_ && event->type == GDK_BUTTON_PRESS)
        arrow_pressed_ = true;
    return false;
}

bool abook_tag_node_t::arrow_released(GtkWidget*, GdkEvent*) {
    const bool click = over_arrow_ && arrow_pressed_;
    arrow_pressed_ = false;
    if (click && has_children())
        toggle();
    return false;
}

// ---- abook_tag_tree_t ----

abook_tag_tree_t::abook_tag_tree_t(gui_app_t& app, i_tag_tree_listener_t* listener)
    : box_t(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5)), app_(app), listener_(listener) {
    gtk_widget_show(widget_gtk(*this));
}

abook_tag_tree_t::~abook_tag_tree_t() { clear(); }

void abook_tag_tree_t::clear() {
    GtkWidget* box = widget_gtk(*this);
    for (auto& node : nodes_)
        if (gtk_widget_get_parent(widget_gtk(*node)) == box)
            gtk_container_remove(GTK_CONTAINER(box), widget_gtk(*node));
    nodes_.clear();
}

void abook_tag_tree_t::rebuild(const abook::tag_node_t& tags, bool reset) {
    if (reset) {
        selected_.clear();
        expanded_.clear();
    }
    update_children(
        GTK_BOX(widget_gtk(*this)), nodes_, tag_node_plan(tags, 0),
        [&](const tag_node_plan_t& plan) {
            return base::ref_ptr_t<abook_tag_node_t>(new abook_tag_node_t(
                *plan.source, *this, selected_, expanded_, plan.depth, plan.leaf_text));
        },
        [&](abook_tag_node_t& node, const tag_node_plan_t& plan) {
            node.update(*plan.source, selected_, expanded_);
        },
        [&](abook_tag_node_t& node, const tag_node_plan_t& plan) {
            node.retag(*plan.source, plan.depth, plan.leaf_text, selected_, expanded_);
        });
}

void abook_tag_tree_t::filter(const base::string_t& text, const tag_name_list_t& visible) {
    if (text.empty()) {
        filter_text_ = base::string_t();
        for (auto& node : nodes_)
            node->restore(expanded_);
        return;
    }
    filter_text_ = text;
    filter_text_.to_lower();
    for (auto& node : nodes_)
        node->apply_visible(visible);
}

void abook_tag_tree_t::expand_all() {
    for (auto& node : nodes_)
        if (node->has_children())
            node->expand_all();
}

void abook_tag_tree_t::collapse_all() {
    for (auto& node : nodes_)
        if (node->has_children())
            node->collapse_all();
}

void abook_tag_tree_t::deselect(const base::string_t& tag) {
    for (auto& root : nodes_)
        root->for_each([&](abook_tag_node_t& node) {
            if (node.is_selected() && node.name().equals(tag)) {
                node.set_selected(false);
                tag_deselected(node.name());
            }
        });
}

void abook_tag_tree_t::deselect_all(bool report) {
    for (auto& root : nodes_)
        root->for_each([&](abook_tag_node_t& node) {
            if (!node.is_selected())
                return;
            node.set_selected(false);
            if (report)
                tag_deselected(node.name());
        });
}

abook_tag_node_t* abook_tag_tree_t::find(const base::string_t& tag) const {
    abook_tag_node_t* found = nullptr;
    for (auto& root : nodes_)
        root->for_each([&](abook_tag_node_t& node) {
            if (found == nullptr && node.name().equals(tag))
                found = &node;
        });
    return found;
}

void abook_tag_tree_t::deselect_others(const base::string_t& tag) {
    for (auto& root : nodes_)
        root->for_each([&](abook_tag_node_t& node) {
            if (node.name().equals(tag))
                return;
            node.set_selected(false);
            tag_deselected(node.name());
        });
}

void abook_tag_tree_t::tag_selected(const base::string_t& tag, bool replace) {
    if (listed(selected_, tag)) {
        if (replace)
            deselect_others(tag);
        return;
    }
    selected_.push_back(tag);
    if (replace)
        deselect_others(tag);
    if (listener_ != nullptr)
        listener_->tag_selected(tag, replace);
}

void abook_tag_tree_t::tag_deselected(const base::string_t& tag) {
    if (unlist(selected_, tag) && listener_ != nullptr)
        listener_->tag_deselected(tag);
}

void abook_tag_tree_t::tag_expanded(const base::string_t& tag) {
    if (listed(expanded_, tag))
        return;
    expanded_.push_back(tag);
    if (listener_ != nullptr)
        listener_->tag_expanded(tag);
}

void abook_tag_tree_t::tag_collapsed(const base::string_t& tag) {
    if (unlist(expanded_, tag) && listener_ != nullptr)
        listener_->tag_collapsed(tag);
}

void abook_tag_tree_t::tag_menu_requested(const abook::abook_tag_t& tag) {
    if (listener_ != nullptr)
        listener_->tag_menu_requested(tag);
}

}  // namespace ui
