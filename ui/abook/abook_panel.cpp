#include "ui/abook/abook_panel.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "base/config/config_store.h"
#include "frontend/abook/roster_client.h"
#include "frontend/abook/roster_model.h"
#include "ui/boxes.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "vexnet/address.h"

namespace ui {

abook_panel_host_t::~abook_panel_host_t() = default;

namespace {

uint32_t read_number(const base::config_store_t& config, const char* key, uint32_t fallback) {
    base::string_t text;
    if (!config.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                         nullptr))
        return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    return end != nullptr && *end == 0 && end != text.c_str() && value <= UINT32_MAX
               ? uint32_t(value)
               : fallback;
}

// Shown but not editable (entry_t::set_editable hides the field, and the
// move page shows what it moves).
void set_read_only(entry_t& entry, bool read_only) {
    gtk_editable_set_editable(GTK_EDITABLE(entry.field()), read_only ? FALSE : TRUE);
    gtk_widget_set_can_focus(entry.field(), read_only ? FALSE : TRUE);
}

bool same_target(const abook::abook_item_t& a, const abook::abook_item_t& b) {
    return a.item_id != 0 ? a.item_id == b.item_id : a.address().equals(b.address());
}

}  // namespace

abook_panel_t::abook_panel_t(const abook_widget_context_t& context, abook::abook_model_t& model,
                             abook::roster_client_t& client, base::executor_t& gui,
                             abook_panel_host_t* host, abook::roster_model_t* roster)
    : box_t(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      context_(context),
      model_(model),
      client_(client),
      gui_(gui),
      host_(host),
      roster_(roster) {
    view_type_ = read_number(context_.app.config(), "qx.abook.view_type", 0);
    page_size_ = read_page_size();
    build();
    page_size_watcher_.panel = this;
    watching_page_size_ = context_.app.config().watch_keys(
        base::string_t("qx.abook.items_per_page"), &page_size_watcher_);
}

abook_panel_t::~abook_panel_t() {
    // The dialog answers nobody once the panel goes.
    tunnel_host_.reset();
    if (watching_page_size_)
        context_.app.config().unwatch_keys(&page_size_watcher_);
    cancel_query();
    if (model_.view_listener() == this)
        model_.set_view_listener(nullptr);
    gui_.cancel(this);
}

void abook_panel_t::build() {
    GtkWidget* root = widget_gtk(*this);
    main_row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_pack_start(GTK_BOX(root), main_row_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(main_row_), build_tag_column(), FALSE, FALSE, 0);

    views_column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(main_row_), views_column_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(views_column_), build_filter_bar(), FALSE, FALSE, 0);
    list_ = base::ref_ptr_t<abook_list_view_t>(new abook_list_view_t(context_, this));
    tiles_ = base::ref_ptr_t<abook_tile_view_t>(new abook_tile_view_t(context_, this));
    gtk_box_pack_start(GTK_BOX(views_column_), widget_gtk(*list_), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(views_column_), widget_gtk(*tiles_), TRUE, TRUE, 0);

    dialog_ = base::ref_ptr_t<abook_dialog_t>(new abook_dialog_t(context_.app, this));
    dialog_->set_ok_handler(abook_dialog_t::button_handler_t([this] { dialog_ok(); }));
    dialog_->set_cancel_handler(abook_dialog_t::button_handler_t([this] { close_dialog(); }));
    gtk_box_pack_start(GTK_BOX(root), widget_gtk(*dialog_), TRUE, TRUE, 0);
    tunnel_host_ = std::make_unique<panel_host_base_t>(context_.app.executor());
    tunnel_host_->host_attach(root, main_row_);
    build_tag_menu();

    gtk_widget_show_all(root);
    // The dialog, the view not chosen and the filter bar show only when
    // asked: a host showing its whole window leaves them as they are.
    for (GtkWidget* w :
         {widget_gtk(*dialog_), filter_bar_, filter_rule_, widget_gtk(*list_), widget_gtk(*tiles_)})
        gtk_widget_set_no_show_all(w, TRUE);
    dialog_->hide();
    update_filter_bar();
    show_view();
}

namespace {

base::ref_ptr_t<label_t> new_label(const base::string_t& text) {
    base::ref_ptr_t<label_t> label(new label_t());
    label_create(*label, text);
    return label;
}

}  // namespace

GtkWidget* abook_panel_t::build_tag_column() {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_widget_set_size_request(column, 200, -1);
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    tag_label_ = new_label(translate(context_.app, "qx.abook.tag.label"));
    label_set_font(widget_gtk(*tag_label_), "DejaVu Sans 16");
    label_set_foreground(*tag_label_, base::string_t("#FB4137"));
    tag_count_ = new_label(base::string_t("0"));
    label_set_font(widget_gtk(*tag_count_), "DejaVu Sans 16");
    label_set_foreground(*tag_count_, base::string_t("#CCCCCC"));
    gtk_box_pack_start(GTK_BOX(header), widget_gtk(*tag_label_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(header), widget_gtk(*tag_count_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), header, FALSE, FALSE, 0);

    tag_search_ = base::ref_ptr_t<entry_t>(new entry_t());
    // The widget map's name of the column's search.
    gtk_widget_set_name(widget_gtk(*tag_search_), "abook_tag_search");
    tag_search_->on_changed(
        plain_handler_t([this](GObject*) { search_tags(tag_search_->text()); }));
    gtk_box_pack_start(GTK_BOX(column), widget_gtk(*tag_search_), FALSE, FALSE, 0);

    GtkWidget* tag_scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(tag_scroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    tag_tree_ = base::ref_ptr_t<abook_tag_tree_t>(new abook_tag_tree_t(context_.app, this));
    gtk_container_add(GTK_CONTAINER(tag_scroll), widget_gtk(*tag_tree_));
    gtk_box_pack_start(GTK_BOX(column), tag_scroll, TRUE, TRUE, 0);
    return column;
}

GtkWidget* abook_panel_t::build_filter_bar() {
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    filter_bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(filter_bar_, "abook_filter_bar");
    GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(filter_bar_), rows, TRUE, TRUE, 0);

    tag_row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_widget_set_size_request(tag_row_, -1, 40);
    gtk_box_pack_start(GTK_BOX(tag_row_), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), FALSE, FALSE,
                       0);
    tags_hint_ = new_label(translate(context_.app, "qx.abook.filter.hint.tags"));
    gtk_box_pack_start(GTK_BOX(tag_row_), widget_gtk(*tags_hint_), FALSE, FALSE, 0);
    chips_ = std::make_unique<tag_chip_list_t>();
    chips_->set_chip_name("abook_filter_chip");
    gtk_box_pack_start(GTK_BOX(tag_row_), widget_gtk(chips_->list()), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(rows), tag_row_, FALSE, FALSE, 0);

    text_row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_container_set_border_width(GTK_CONTAINER(text_row_), 5);
    text_hint_ = new_label(translate(context_.app, "qx.abook.filter.hint.text"));
    search_label_ = new_label(base::string_t());
    gtk_box_pack_start(GTK_BOX(text_row_), widget_gtk(*text_hint_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(text_row_), widget_gtk(*search_label_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(text_row_), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE,
                       0);
    gtk_box_pack_start(GTK_BOX(rows), text_row_, FALSE, FALSE, 0);
    // The rows' contents show now, each row when the filters ask.
    for (GtkWidget* row : {tag_row_, text_row_}) {
        gtk_widget_show_all(row);
        gtk_widget_set_no_show_all(row, TRUE);
    }

    reset_ = base::ref_ptr_t<icon_widget_t>(new icon_widget_t(
        images::op_cross, images::op_cross_red, images::op_cross_red, 240, 240, 240, true));
    gtk_widget_set_name(widget_gtk(*reset_), "abook_filter_reset");
    reset_->on_clicked(icon_widget_t::click_handler_t([this] { reset_filters(); }));
    gtk_box_pack_start(GTK_BOX(filter_bar_), widget_gtk(*reset_), FALSE, FALSE, 5);
    gtk_box_pack_start(GTK_BOX(outer), filter_bar_, FALSE, FALSE, 0);

    rule_box_ = base::ref_ptr_t<event_box_layout_t>(new event_box_layout_t(203, 204, 201));
    filter_rule_ = widget_gtk(*rule_box_);
    gtk_widget_set_size_request(filter_rule_, -1, 1);
    gtk_box_pack_start(GTK_BOX(outer), filter_rule_, FALSE, FALSE, 0);
    return outer;
}

void abook_panel_t::build_tag_menu() {
    tag_menu_ = base::ref_ptr_t<menu_t>(new menu_t());
    tag_menu_->attach(gtk_menu_new(), base::string_t());
    const struct {
        const char* key;
        const embedded_image_t* icon;
    } entries[] = {
        {"qx.abook.menu.remove", &images::abook_menu_remove},
        {"qx.abook.menu.rename", &images::abook_menu_rename},
        // The arrows the column shows on a collapsed and an expanded node.
        {"qx.abook.menu.expand_all", &images::abook_page_next},
        {"qx.abook.menu.collapse_all", &images::abook_header_arrow},
    };
    for (uint32_t i = 0; i < 4; ++i) {
        auto* item = new image_menu_item_t(nullptr);
        tag_menu_items_.push_back(base::ref_ptr_t<image_menu_item_t>(item));
        item->attach_item(
            gtk_menu_item_new_with_label(translate(context_.app, entries[i].key).c_str()),
            &context_.app, 0);
        item->set_image(*entries[i].icon);
        item->on_activate(plain_handler_t([this, i](GObject*) {
            switch (i) {
            case 0: delete_menu_tag(); break;
            case 1: open_rename_tag(menu_tag_); break;
            case 2: tag_tree_->expand_all(); break;
            default: tag_tree_->collapse_all(); break;
            }
        }));
        gtk_menu_shell_append(GTK_MENU_SHELL(widget_gtk(*tag_menu_)), widget_gtk(*item));
    }
    gtk_widget_show_all(widget_gtk(*tag_menu_));
}

void abook_panel_t::on_gui(base::closure_t job) {
    // Inside a model's call to its view the work waits for the loop too:
    // it reads the model under its lock, which the model's order puts
    // before the view's.
    if (context_.app.is_gui_thread() && !model_.in_view_call()) {
        job();
        return;
    }
    if (!gui_.post(job, this))
        log_.warning("a model notice was dropped: the GUI thread takes no more work");
}

// ---- showing and resetting ----

void abook_panel_t::activate() {
    if (!first_show_)
        return;
    first_show_ = false;
    close_dialog();
    model_.set_view_listener(this);
    model_.request_rosters();
}

void abook_panel_t::reset() {
    on_gui(base::closure_t([this] {
        // The model's notices still queued here speak of the account
        // before; so do an open page, a book being created, the filters
        // and a query waiting for the typing to pause.
        gui_.cancel(this);
        first_show_ = true;
        close_dialog();
        pending_roster_id_ = 0;
        page_ = 0;
        active_ = -1;
        reset_tags_ = true;
        model_.set_view_listener(nullptr);
        model_.clear();
        abook::tag_node_t empty;
        tag_tree_->rebuild(empty, true);
        tag_tree_->filter(base::string_t(), {});
        drop_chips();
        tag_search_->set_text(base::string_t());
        filter_text_ = base::string_t();
        text_changed_ = false;
        label_set_text(*search_label_, filter_text_);
        if (host_ != nullptr)
            host_->set_filter_text(base::string_t());
        list_->set_items({}, {});
        tiles_->set_items({}, {});
        cancel_query();
        update_filter_bar();
        refresh_paging(false);
        refill_books();
        activate();
    }));
}

// ---- books ----

void abook_panel_t::rosters_changed() {
    on_gui(base::closure_t([this] { refill_books(); }));
}

void abook_panel_t::rosters_replaced() { rosters_changed(); }

void abook_panel_t::roster_added(uint64_t roster_id) {
    on_gui(base::closure_t([this, roster_id] {
        pending_roster_id_ = roster_id;
        refill_books();
    }));
}

void abook_panel_t::refill_books() {
    model_.begin_update();
    const int32_t current = model_.roster_index();
    const abook::abook_roster_list_t rosters = model_.rosters();
    model_.end_update();

    books_.clear();
    int32_t pending = -1;
    int32_t index = 0;
    for (const abook::abook_roster_t& r : rosters) {
        books_.push_back(book_row_t{r.roster_id, r.name});
        if (pending_roster_id_ != 0 && r.roster_id == pending_roster_id_)
            pending = index;
        ++index;
    }
    active_ = -1;
    if (!books_.empty()) {
        if (pending >= 0) {
            pending_roster_id_ = 0;
            select_address_book(books_[size_t(pending)].id);
        } else if (current >= 0) {
            // The model chose it already: nothing to ask again.
            active_ = current;
        } else {
            select_address_book(books_[0].id);
        }
    }
    if (dialog_->is_shown() && dialog_->kind() == abook_dialog_kind_t::add_entries) {
        filling_books_ = true;
        dialog_->fill_book_combo(rosters, active_);
        filling_books_ = false;
    }
    if (host_ != nullptr) {
        if (active_ < 0) {
            host_->book_selected(false, 0);
            host_->set_book_label(translate(context_.app, "qx.abook.combo.tooltip"));
        } else {
            host_->book_selected(true, books_[size_t(active_)].id);
            host_->set_book_label(books_[size_t(active_)].name);
        }
    }
}

void abook_panel_t::select_address_book(uint64_t roster_id) { (void)choose_book(roster_id); }

bool abook_panel_t::choose_book(uint64_t roster_id) {
    // The move page's chooser picks the target only.
    if (filling_books_ || roster_id == no_roster_id ||
        (dialog_->is_shown() && dialog_->kind() == abook_dialog_kind_t::move_entries))
        return false;
    reset_tags_ = true;
    if (books_.empty()) {
        page_ = 0;
        refresh_paging(true);
        return false;
    }
    for (size_t i = 0; i < books_.size(); ++i) {
        if (books_[i].id != roster_id)
            continue;
        active_ = int32_t(i);
        page_ = 0;
        model_.select_roster(roster_id);
        if (host_ != nullptr) {
            host_->book_selected(true, roster_id);
            host_->set_book_label(books_[i].name);
        }
        return true;
    }
    // A chooser filled before the list changed may name a book gone since.
    log_.warning("book %llu is not listed: nothing chosen",
                 static_cast<unsigned long long>(roster_id));
    return false;
}

bool abook_panel_t::select_book(uint64_t roster_id) { return choose_book(roster_id); }

void abook_panel_t::roster_selected() {
    on_gui(base::closure_t([this] {
        page_ = 0;
        model_.request_items();
    }));
}

// ---- entries and tags ----

void abook_panel_t::items_changed() {
    on_gui(base::closure_t([this] { refill_items(); }));
}

void abook_panel_t::entries_changed() { items_changed(); }

void abook_panel_t::refill_items() {
    abook_item_list_t items;
    abook_entry_list_t entries;
    model_.begin_update();
    for (const abook::abook_item_t& item : model_.items_list())
        items.push_back(item);
    for (const abook::abook_view_entry_t& e : model_.entries())
        entries.push_back(e);
    model_.end_update();
    visible_view().set_items(items, entries);
    refresh_paging(false);
}

void abook_panel_t::online_states_changed() {
    on_gui(base::closure_t([this] { refresh_views(); }));
}

void abook_panel_t::refresh_views() {
    abook_entry_list_t entries;
    model_.begin_update();
    for (const abook::abook_view_entry_t& e : model_.entries())
        entries.push_back(e);
    model_.end_update();
    visible_view().update_entries(entries);
}

void abook_panel_t::tags_changed() {
    on_gui(base::closure_t([this] { rebuild_tags(); }));
}

tag_name_list_t abook_panel_t::visible_tag_names() {
    tag_name_list_t names;
    for (const abook::abook_tag_t& t : model_.visible_tags())
        names.push_back(t.name);
    return names;
}

void abook_panel_t::rebuild_tags() {
    const base::string_t search = tag_search_->text();
    std::vector<base::string_t> filter, own, all;
    tag_name_list_t visible;
    model_.begin_update();
    // A new tag list shows whole in the model: the column's search narrows
    // it again.
    if (!search.empty())
        model_.filter_tags(search);
    tag_tree_->rebuild(model_.tag_tree(), reset_tags_);
    for (const base::string_t& t : model_.tag_filter())
        filter.push_back(t);
    visible = visible_tag_names();
    for (const abook::abook_tag_t& t : model_.item_tags())
        own.push_back(t.name);
    for (const abook::abook_tag_t& t : model_.roster_tags())
        all.push_back(t.name);
    model_.end_update();
    reset_tags_ = false;
    if (!search.empty())
        tag_tree_->filter(search, visible);
    // Chips of tags the model no longer filters by (gone from the book, or
    // another book chosen) go.
    for (const base::string_t& chip : chips_->texts()) {
        bool kept = false;
        for (const base::string_t& t : filter)
            kept = kept || t.equals(chip);
        if (!kept)
            tag_deselected(chip);
    }
    if (dialog_->is_shown() && dialog_->kind() == abook_dialog_kind_t::manage_tags)
        dialog_->fill_tags(own, all);
    label_set_text(*tag_count_, base::string_t::format("%llu", (unsigned long long)visible.size()));
}

void abook_panel_t::drop_chips() { chips_->clear(); }

void abook_panel_t::update_filter_bar() {
    const bool chips = !chips_->empty();
    const bool text = !filter_text_.empty() && !dialog_->is_shown();
    gtk_widget_set_visible(tag_row_, chips);
    if (chips)
        chips_->list().show();
    else
        chips_->list().hide();
    gtk_widget_set_visible(text_row_, text);
    gtk_widget_set_visible(filter_bar_, chips || text);
    gtk_widget_set_visible(filter_rule_, chips || text);
}

void abook_panel_t::tag_selected(const base::string_t& tag, bool replace) {
    const bool searched = tag_tree_->has_filter_text();
    if (replace || searched) {
        drop_chips();
        model_.clear_tag_filter();
    }
    if (searched) {
        // Chosen from a narrowed column: the tag alone filters, the column
        // shows whole again, the search field keeps its text.
        model_.begin_update();
        model_.filter_tags(base::string_t());
        const tag_name_list_t visible = visible_tag_names();
        model_.end_update();
        tag_tree_->filter(base::string_t(), visible);
        if (host_ != nullptr)
            host_->set_filter_text(base::string_t());
        set_filter_text(base::string_t());
    }
    tag_row_t& chip = chips_->add(tag);
    chip.set_removable(true);
    chip.on_remove(event_handler_t([this, tag](GtkWidget*, GdkEvent*) {
        close_chip(tag);
        return true;
    }));
    model_.set_tag_selected(tag, true);
    schedule_query(tag_query_delay_ms);
    update_filter_bar();
}

void abook_panel_t::tag_deselected(const base::string_t& tag) {
    const int32_t at = chips_->find(tag);
    if (at >= 0)
        chips_->remove(chips_->at(size_t(at)));
    model_.set_tag_selected(tag, false);
    schedule_query(tag_query_delay_ms);
    update_filter_bar();
}

void abook_panel_t::close_chip(const base::string_t& tag) {
    const int32_t at = chips_->find(tag);
    if (at < 0)
        return;
    chips_->remove(chips_->at(size_t(at)));
    // The column reports the deselection, which leaves the filter; a tag
    // the column no longer shows leaves it here.
    tag_tree_->deselect(tag);
    model_.begin_update();
    bool filtered = false;
    for (const base::string_t& t : model_.tag_filter())
        filtered = filtered || t.equals(tag);
    model_.end_update();
    if (filtered)
        tag_deselected(tag);
    update_filter_bar();
}

void abook_panel_t::reset_filters() {
    tag_tree_->deselect_all(true);
    drop_chips();
    model_.clear_tag_filter();
    tag_search_->set_text(base::string_t());
    if (host_ != nullptr)
        host_->set_filter_text(base::string_t());
    model_.begin_update();
    model_.filter_tags(base::string_t());
    const tag_name_list_t visible = visible_tag_names();
    model_.end_update();
    tag_tree_->filter(base::string_t(), visible);
    // Everything above asked for a query after a pause: one now instead.
    cancel_query();
    filter_text_ = base::string_t();
    text_changed_ = false;
    label_set_text(*search_label_, filter_text_);
    page_ = 0;
    model_.set_filter_text(filter_text_);
    update_filter_bar();
}

void abook_panel_t::search_tags(const base::string_t& text) {
    model_.begin_update();
    model_.filter_tags(text);
    const tag_name_list_t visible = visible_tag_names();
    model_.end_update();
    tag_tree_->filter(text, visible);
    schedule_query(text_query_delay_ms);
}

base::string_t abook_panel_t::filter_hint(bool for_tags) {
    return base::string_t(for_tags ? "Tag1 or Tag2" : "Filter Text");
}

void abook_panel_t::set_filter_text(const base::string_t& text) {
    // The model asks for the items as soon as it gets a text: it gets the
    // last one when the typing pauses.
    filter_text_ = text;
    text_changed_ = true;
    label_set_text(*search_label_, text);
    update_filter_bar();
    schedule_query(text_query_delay_ms);
}

void abook_panel_t::cancel_query() {
    if (query_timer_ != 0)
        g_source_remove(query_timer_);
    query_timer_ = 0;
}

void abook_panel_t::schedule_query(uint32_t delay_ms) {
    cancel_query();
    query_timer_ = g_timeout_add(delay_ms, &abook_panel_t::query_due, this);
}

int abook_panel_t::query_due(void* self) {
    auto* panel = static_cast<abook_panel_t*>(self);
    panel->query_timer_ = 0;
    panel->page_ = 0;
    if (panel->text_changed_) {
        panel->text_changed_ = false;
        panel->model_.set_filter_text(panel->filter_text_);
    } else {
        panel->model_.request_items();
    }
    return G_SOURCE_REMOVE;
}

void abook_panel_t::tag_menu_requested(const abook::abook_tag_t& tag) {
    menu_tag_ = tag.name;
    gtk_menu_popup_at_pointer(GTK_MENU(widget_gtk(*tag_menu_)), nullptr);
}

void abook_panel_t::delete_menu_tag() {
    if (menu_tag_.empty())
        return;
    model_.begin_update();
    const uint64_t book = model_.current_roster_id();
    model_.end_update();
    base::string_list_t tags;
    tags.append(menu_tag_);
    client_.request_delete_roster_tags(book, tags);
}

void abook_panel_t::message(uint32_t, const base::string_t& text) { show_error(text); }

void abook_panel_t::items_offered(const base::list_t<abook::abook_item_t>& items) {
    std::vector<abook::abook_item_t> copy;
    for (const abook::abook_item_t& item : items)
        copy.push_back(item);
    on_gui(base::closure_t([this, copy] { open_add_entries(copy); }));
}

// ---- paging ----

uint32_t abook_panel_t::read_page_size() const {
    const uint32_t size =
        read_number(context_.app.config(), "qx.abook.items_per_page", default_page_size);
    return size == 0 ? default_page_size : size;
}

void abook_panel_t::set_page_size(uint32_t size) {
    if (!context_.app.config().set_text(7, base::string_t("qx.abook.items_per_page"),
                                        base::string_t::format("%u", size)))
        log_.error("the page size %u was not stored", size);
    // The watcher has paged anew already when it was told.
    page_size_written();
}

void abook_panel_t::page_size_watcher_t::on_key_changed(const base::string_t&, int32_t) {
    abook_panel_t* self = panel;
    self->on_gui(base::closure_t([self] { self->page_size_written(); }));
}

void abook_panel_t::page_size_written() {
    if (read_page_size() != page_size())
        refresh_paging(true);
}

void abook_panel_t::set_page_index(uint32_t index) {
    on_gui(base::closure_t([this, index] { set_page(index); }));
}

void abook_panel_t::first_page() { set_page(0); }

void abook_panel_t::previous_page() { set_page(page_.load() - 1); }

void abook_panel_t::next_page() { set_page(page_.load() + 1); }

void abook_panel_t::last_page() { set_page(UINT32_MAX); }

void abook_panel_t::set_page(uint32_t index) {
    page_ = index;
    refresh_paging(true);
}

void abook_panel_t::refresh_paging(bool reload) {
    // The bar's page-size menu writes the setting: read it here, on the
    // GUI thread; the model's calls from its threads read the copy.
    page_size_ = read_page_size();
    model_.begin_update();
    const uint64_t count = model_.total_count();
    model_.end_update();
    const uint64_t size = page_size();
    const uint64_t pages = count == 0 ? 1 : (count + size - 1) / size;
    const uint32_t last = uint32_t(pages - 1);
    // Past the end (or below 0, wrapped): the last page.
    if (page_.load() > last)
        page_ = last;
    if (reload)
        model_.request_items();
    const uint32_t page = page_.load();
    page_label_ = base::string_t::format("%u/%u", page + 1, last + 1);
    if (host_ == nullptr)
        return;
    const uint32_t state = last == 0      ? paging_single
                           : page == 0    ? paging_first
                           : page == last ? paging_last
                                          : paging_middle;
    host_->set_page_label(page_label_);
    host_->set_paging_state(state);
    list_->set_paging_state(state);
    tiles_->set_paging_state(state);
}

// ---- views ----

abook_view_base_t& abook_panel_t::visible_view() {
    return view_type_ == 1 ? static_cast<abook_view_base_t&>(*list_) : *tiles_;
}

void abook_panel_t::show_view() {
    tiles_->set_small_tiles(view_type_ == 2);
    if (dialog_->is_shown())
        return;
    gtk_widget_set_visible(widget_gtk(*list_), view_type_ == 1);
    gtk_widget_set_visible(widget_gtk(*tiles_), view_type_ != 1);
}

void abook_panel_t::set_view_type(uint32_t type) {
    if (type == view_type_)
        return;
    const abook_item_list_t selected = visible_view().selected_items();
    view_type_ = type;
    if (!context_.app.config().set_text(7, base::string_t("qx.abook.view_type"),
                                        base::string_t::format("%u", type)))
        log_.error("the view type %u was not stored", type);
    show_view();
    refill_items();
    visible_view().select_items(selected);
}

void abook_panel_t::deselect_all() {
    list_->deselect_all_items();
    tiles_->deselect_all_items();
}

void abook_panel_t::set_sort_order(uint32_t order) {
    model_.begin_update();
    model_.set_sort_order(order);
    model_.end_update();
    model_.request_items();
}

void abook_panel_t::set_sort(uint8_t key, uint8_t order) {
    model_.begin_update();
    model_.set_sort(key, order);
    model_.end_update();
    model_.request_items();
}

// ---- entry actions ----

std::vector<abook::abook_item_t> abook_panel_t::acted_on(const abook::abook_item_t& item) {
    std::vector<abook::abook_item_t> out;
    bool listed = false;
    for (const abook::abook_item_t& s : visible_view().selected_items()) {
        listed = listed || same_target(s, item);
        out.push_back(s);
    }
    if (!listed)
        out.insert(out.begin(), item);
    return out;
}

void abook_panel_t::open_items(const abook::abook_item_t& item, bool file_transfer) {
    if (host_ == nullptr)
        return;
    const std::vector<abook::abook_item_t> items = acted_on(item);
    uint32_t started = 0;
    uint32_t left = 0;
    bool here = !file_transfer && !host_->session_shown();
    for (const abook::abook_item_t& i : items) {
        if (here) {
            host_->connect(i, false, true);
            here = false;
            continue;
        }
        // One click never starts more than a few processes.
        if (started == max_new_sessions) {
            ++left;
            continue;
        }
        host_->connect(i, file_transfer, false);
        ++started;
    }
    if (left > 0)
        show_error(base::string_t::format(
            translate(context_.app, "qx.abook.dlg.too_many_sessions").c_str(), left));
}

void abook_panel_t::connect_item(const abook::abook_item_t& item) { open_items(item, false); }

void abook_panel_t::browse_files(const abook::abook_item_t& item) { open_items(item, true); }

void abook_panel_t::start_vpn(const abook::abook_item_t& item) {
    // The clicked entry alone, never the selection; a front end showing a
    // session starts no second one.
    if (host_ == nullptr)
        return;
    if (host_->session_shown()) {
        log_.info("a session is shown: no VPN started");
        return;
    }
    host_->connect_vpn(item);
}

void abook_panel_t::copy_addresses(const abook::abook_item_t& item) {
    if (host_ == nullptr)
        return;
    base::string_t text;
    for (const abook::abook_item_t& i : acted_on(item)) {
        if (!text.empty())
            text += ";";
        text += i.address();
    }
    host_->copy_text(text);
}

void abook_panel_t::add_desktop_links(const abook::abook_item_t& item) {
    if (host_ == nullptr)
        return;
    for (const abook::abook_item_t& i : acted_on(item))
        host_->add_desktop_link(i);
}

void abook_panel_t::remove_items(const abook::abook_item_t& item) {
    model_.begin_update();
    const uint64_t book = model_.current_roster_id();
    model_.end_update();
    for (const abook::abook_item_t& i : acted_on(item))
        client_.request_delete_roster_item(book, i.item_id);
}

void abook_panel_t::rename_item(const abook::abook_item_t& item, const base::string_t& name) {
    model_.begin_update();
    const uint64_t book = model_.current_roster_id();
    model_.end_update();
    abook::abook_item_t renamed = item;
    renamed.name = name;
    client_.request_update_roster_item(book, renamed);
}

bool abook_panel_t::is_favourite(const abook::abook_item_t& item) {
    return roster_ != nullptr && roster_->is_favourite(item);
}

void abook_panel_t::toggle_favourite(const abook::abook_item_t& item) {
    if (roster_ == nullptr)
        return;
    // Each entry acted on changes once, the clicked one included.
    for (const abook::abook_item_t& i : acted_on(item))
        roster_->toggle_favourite(i);
}

void abook_panel_t::move_items(const abook::abook_item_t& item) {
    dialog_->open_page(abook_dialog_kind_t::move_entries);
    moving_ = visible_view().selected_items();
    if (moving_.empty())
        moving_.push_back(item);
    model_.begin_update();
    move_source_ = model_.current_roster_id();
    const abook::abook_roster_list_t rosters = model_.rosters();
    const int32_t current = model_.roster_index();
    model_.end_update();
    // The chooser offers the other books; choosing one here only picks the
    // move's target.
    filling_books_ = true;
    dialog_->fill_book_combo(rosters, current);
    filling_books_ = false;
    std::vector<entry_text_t> texts;
    for (const abook::abook_item_t& i : moving_)
        texts.push_back(entry_text_t{i.address(), i.name});
    base::string_t addresses, names;
    join_entry_texts(texts, addresses, names);
    dialog_->set_entry_texts(addresses, names);
    // The moved entries are the page's own: their texts are shown, not
    // edited.
    for (entry_t* field : {&dialog_->address_field(), &dialog_->names_field()})
        set_read_only(*field, true);
    show_dialog();
}

// ---- the dialog ----

void abook_panel_t::show_dialog() {
    gtk_widget_hide(main_row_);
    dialog_->show();
}

void abook_panel_t::close_dialog() {
    if (dialog_->is_shown() && dialog_->kind() == abook_dialog_kind_t::manage_tags) {
        // An entry's tags are asked for only while its page shows: once the
        // entry is removed its request fails, and the book's tags must not
        // wait for it.
        const abook::abook_item_t none;
        model_.set_tag_item(&none);
    }
    dialog_->clear_manage_rows();
    dialog_->clear_confirmation();
    for (entry_t* field : {&dialog_->address_field(), &dialog_->names_field()})
        set_read_only(*field, false);
    dialog_->hide();
    gtk_widget_show(main_row_);
    update_filter_bar();
    show_view();
}

void abook_panel_t::open_create_book() {
    close_dialog();
    dialog_->open_page(abook_dialog_kind_t::create_book);
    show_dialog();
}

void abook_panel_t::open_delete_book() {
    dialog_->open_page(abook_dialog_kind_t::delete_book);
    show_dialog();
}

void abook_panel_t::open_manage_books() {
    close_dialog();
    model_.begin_update();
    const abook::abook_roster_list_t rosters = model_.rosters();
    model_.end_update();
    manage_opened_.clear();
    for (const abook::abook_roster_t& r : rosters)
        manage_opened_.push_back(book_row_t{r.roster_id, r.name});
    dialog_->set_manage_books(rosters);
    dialog_->open_page(abook_dialog_kind_t::manage_books);
    show_dialog();
}

void abook_panel_t::open_add_entry() { open_add_entries({}); }

void abook_panel_t::open_add_entries(const std::vector<abook::abook_item_t>& items) {
    dialog_->open_page(abook_dialog_kind_t::add_entries);
    model_.begin_update();
    const abook::abook_roster_list_t rosters = model_.rosters();
    const int32_t current = model_.roster_index();
    model_.end_update();
    filling_books_ = true;
    dialog_->fill_book_combo(rosters, current);
    filling_books_ = false;
    if (!items.empty()) {
        std::vector<entry_text_t> texts;
        for (const abook::abook_item_t& i : items)
            texts.push_back(entry_text_t{i.address(), i.name});
        base::string_t addresses, names;
        join_entry_texts(texts, addresses, names);
        dialog_->set_entry_texts(addresses, names);
    }
    show_dialog();
}

void abook_panel_t::open_rename_tag(const base::string_t& path) {
    menu_tag_ = path;
    dialog_->open_page(abook_dialog_kind_t::rename_tag);
    dialog_->set_rename_tag(path);
    show_dialog();
}

void abook_panel_t::open_manage_tags(const abook::abook_item_t& item) {
    dialog_->open_page(abook_dialog_kind_t::manage_tags);
    dialog_->set_tag_item(item);
    show_dialog();
    std::vector<base::string_t> own, all;
    model_.begin_update();
    const bool held = model_.tag_item_id() == item.item_id;
    for (const abook::abook_tag_t& t : model_.item_tags())
        own.push_back(t.name);
    for (const abook::abook_tag_t& t : model_.roster_tags())
        all.push_back(t.name);
    model_.end_update();
    // Another entry's tags: the boxes fill when the model has asked.
    if (held)
        dialog_->fill_tags(own, all);
    else
        model_.set_tag_item(&item);
}

void abook_panel_t::show_error(const base::string_t& message) {
    on_gui(base::closure_t([this, message] {
        dialog_->open_page(abook_dialog_kind_t::error);
        dialog_->set_message(message);
        show_dialog();
    }));
}

void abook_panel_t::send_entries(uint64_t roster_id) {
    for (const entry_text_t& e :
         split_entry_texts(dialog_->addresses_text(), dialog_->names_text())) {
        abook::abook_item_t item;
        item.assign_address(vexnet::address_t::from_text(e.address));
        item.name = e.name;
        client_.request_add_roster_item(roster_id, item);
    }
}

void abook_panel_t::apply_manage_page() {
    const manage_books_changes_t changes =
        manage_books_changes(manage_opened_, dialog_->collect_manage_rows());
    for (const book_row_t& rename : changes.renames) {
        model_.begin_update();
        const abook::abook_roster_t* found = model_.find_roster(rename.id);
        abook::abook_roster_t book = found != nullptr ? *found : abook::abook_roster_t();
        model_.end_update();
        if (found == nullptr)
            continue;
        book.name = rename.name;
        client_.request_update_roster(book);
    }
    if (changes.deletes.empty()) {
        close_dialog();
        return;
    }
    dialog_->clear_manage_rows();
    dialog_->set_books_to_delete(changes.deletes);
    dialog_->open_page(abook_dialog_kind_t::confirm_delete);
    show_dialog();
}

void abook_panel_t::dialog_ok() {
    model_.begin_update();
    const uint64_t book = model_.current_roster_id();
    model_.end_update();
    switch (dialog_->kind()) {
    case abook_dialog_kind_t::none: return;
    case abook_dialog_kind_t::create_book: {
        const base::string_t name = dialog_->book_name();
        if (!name.empty())
            client_.request_add_roster(abook::abook_roster_t(name));
        break;
    }
    case abook_dialog_kind_t::delete_book: client_.request_delete_roster(book); break;
    case abook_dialog_kind_t::manage_books: apply_manage_page(); return;
    case abook_dialog_kind_t::confirm_delete:
        for (const book_row_t& b : dialog_->books_to_delete())
            client_.request_delete_roster(b.id);
        break;
    case abook_dialog_kind_t::add_entries: {
        const uint64_t target = dialog_->selected_book_id();
        if (target != no_roster_id && !dialog_->addresses_text().empty())
            send_entries(target);
        break;
    }
    case abook_dialog_kind_t::move_entries: {
        // One move keeps every field and tag; nothing is lost when it fails.
        const uint64_t target = dialog_->selected_book_id();
        if (target != no_roster_id && target != move_source_ && !moving_.empty()) {
            abook::roster_id_array_t ids;
            for (const abook::abook_item_t& i : moving_)
                ids.append(i.item_id);
            client_.request_move_roster_items(move_source_, target, ids);
        }
        moving_.clear();
        break;
    }
    case abook_dialog_kind_t::rename_tag: {
        const base::string_t text = dialog_->rename_text();
        if (!text.empty() && !menu_tag_.empty())
            client_.request_rename_roster_tag(book, menu_tag_, renamed_tag_path(menu_tag_, text));
        break;
    }
    case abook_dialog_kind_t::manage_tags: rebuild_tags(); break;
    case abook_dialog_kind_t::error: break;
    }
    close_dialog();
}

void abook_panel_t::tag_item(const abook::abook_item_t& item, const base::string_t& tag) {
    model_.begin_update();
    const uint64_t book = model_.current_roster_id();
    model_.end_update();
    client_.request_tag_roster_item(book, item.item_id, tag);
}

void abook_panel_t::untag_item(const abook::abook_item_t& item, const base::string_t& tag) {
    model_.begin_update();
    const uint64_t book = model_.current_roster_id();
    model_.end_update();
    client_.request_untag_roster_item(book, item.item_id, tag);
}

// ---- the TCP tunnel dialog ----

void abook_panel_t::setup_tcp_tunnel(const abook::abook_item_t& item) {
    if (!tunnel_host_)
        return;
    const base::config_store_t& store = context_.app.config();
    const tunnel::tcp_tunnel_rules_t forward(store, tunnel::tcp_tunnel_rules_t::forward,
                                             item.client_id, item.alias);
    const tunnel::tcp_tunnel_rules_t backward(store, tunnel::tcp_tunnel_rules_t::backward,
                                              item.client_id, item.alias);
    const tunnel::tcp_tunnel_script_t script(&store, item.client_id, item.alias);
    panel_present(
        new panels::tcp_tunnel_dialog_t(context_.app, this, panels::tcp_tunnel_dialog_t::mode_setup,
                                        forward, backward, script),
        *tunnel_host_);
}

void abook_panel_t::tunnel_dialog_done(uint32_t accepted, const tunnel::tcp_tunnel_rules_t& forward,
                                       const tunnel::tcp_tunnel_rules_t& backward,
                                       const tunnel::tcp_tunnel_script_t& script) {
    if (accepted != 1)
        return;
    base::config_store_t& store = context_.app.config();
    forward.save(store);
    backward.save(store);
    script.save(store);
}

panels::tcp_tunnel_dialog_t* abook_panel_t::tunnel_dialog() const {
    return tunnel_host_ ? dynamic_cast<panels::tcp_tunnel_dialog_t*>(tunnel_host_->shown_panel())
                        : nullptr;
}

}  // namespace ui
