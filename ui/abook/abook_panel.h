// ui/abook/abook_panel.h: the address-book panel of the main window: the
// books of the signed-in account, the tag column, one page of the current
// book's entries as rows or tiles, and the dialogs as pages in its place.
// It is the address-book model's only listener and keeps no entries of
// its own: every change is a request through the model's client, every
// answer comes back through the model. GUI thread, except the listener
// calls, which post themselves there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/executor.h"
#include "frontend/abook/abook_model.h"
#include "ui/abook/abook_dialog.h"
#include "ui/abook/abook_texts.h"
#include "ui/abook/chip_list.h"
#include "ui/abook/item_views.h"
#include "ui/abook/tag_tree.h"
#include "ui/boxes.h"
#include "ui/dialog_panel.h"
#include "ui/entry.h"
#include "ui/icon_widget.h"
#include "ui/label.h"
#include "ui/menu.h"
#include "ui/panels/tunnel_dialog.h"
#include "ui/widget.h"

namespace abook {
class roster_client_t;
class roster_model_t;
}  // namespace abook

namespace ui {

// What the panel asks of the main window and its bar. Null host: the page
// label, paging states and book label stay as they are and nothing
// connects.
class abook_panel_host_t {
public:
    virtual ~abook_panel_host_t();
    virtual void set_page_label(const base::string_t& text) = 0;
    virtual void set_paging_state(uint32_t state) = 0;
    // The bar's book button: the current book's name, or the hint when
    // no book is chosen.
    virtual void set_book_label(const base::string_t& text) = 0;
    virtual void book_selected(bool selected, uint64_t roster_id) = 0;
    // Whether this front end already shows a session.
    virtual bool session_shown() = 0;
    // Connects in this front end (`here`) or starts a new one for the
    // address; `file_transfer` asks for the file manager.
    virtual void connect(const abook::abook_item_t& item, bool file_transfer, bool here) = 0;
    virtual void copy_text(const base::string_t& text) = 0;
    // A desktop launcher that connects to the entry.
    virtual void add_desktop_link(const abook::abook_item_t& item) = 0;
    // The header's filter entry shows `text` (the panel empties it when
    // the filters are reset or a tag is chosen in a searched column).
    virtual void set_filter_text(const base::string_t&) {}
    // A VPN session to the entry in this front end.
    virtual void connect_vpn(const abook::abook_item_t&) {}
};

class abook_panel_t : public box_t,
                      public abook::abook_model_listener_t,
                      public i_tag_tree_listener_t,
                      public i_abook_view_host_t,
                      public i_abook_dialog_listener_t,
                      public panels::i_tcp_tunnel_dialog_owner_t {
public:
    static constexpr uint32_t panel_kind = 8;
    // A page size of 0 (an edited user.conf) counts as this.
    static constexpr uint32_t default_page_size = 10;
    // Further front ends one connect or browse action starts at most.
    static constexpr uint32_t max_new_sessions = 10;

    // All borrowed and outliving the panel; `gui` runs jobs on the GUI
    // thread (the model's executor); `host` may be null, and so may
    // `roster` (no favourites then).
    abook_panel_t(const abook_widget_context_t& context, abook::abook_model_t& model,
                  abook::roster_client_t& client, base::executor_t& gui, abook_panel_host_t* host,
                  abook::roster_model_t* roster = nullptr);
    ~abook_panel_t() override;

    // The panel's tab became current: the first time (and the first after
    // reset) it listens to the model and asks for the books.
    void activate();
    // The account changed: everything starts over at the next activate.
    void reset();

    // Paging.
    void first_page();
    void last_page();
    void set_page(uint32_t index);
    uint32_t current_page() const { return page_.load(); }
    // Entries per page ("qx.abook.items_per_page", 0 read as 10), as last
    // read on the GUI thread.
    uint32_t page_size() const { return page_size_.load(); }
    void set_page_size(uint32_t size);
    void refresh_paging(bool reload);

    // Filters. The header's filter text and the tag chips change the
    // model at once; the items query waits until the changes pause (100
    // ms after text, 50 ms after a tag), so a burst asks once.
    static constexpr uint32_t text_query_delay_ms = 100;
    static constexpr uint32_t tag_query_delay_ms = 50;
    void set_filter_text(const base::string_t& text);
    bool query_pending() const { return query_timer_ != 0; }
    // The filter bar's reset: no chip, no tag selected, the column's search
    // and the header's text empty, and one query at once.
    void reset_filters();
    // The tag column's search narrowed to `text` (the entry's own handler
    // calls this).
    void search_tags(const base::string_t& text);
    // A chip's cross: the tag leaves the filter and the column's selection.
    void close_chip(const base::string_t& tag);
    // The hints of the header's filter entry, not translated.
    static base::string_t filter_hint(bool for_tags);

    // Books: the chosen one by id (no_roster_id: none). False when the
    // panel does not list that book (logged; nothing changes).
    bool select_book(uint64_t roster_id);
    const book_rows_t& books() const { return books_; }
    int32_t active_book() const { return active_; }

    // View type: 0 big tiles, 1 list, 2 small tiles.
    void set_view_type(uint32_t type);
    // The bar's sort menu: the order changes, the key stays.
    void set_sort_order(uint32_t order);
    uint32_t view_type() const { return view_type_; }
    abook_view_base_t& visible_view();

    // Dialog pages.
    void open_create_book();
    void open_delete_book();
    void open_manage_books();
    void open_add_entry();
    void open_add_entries(const std::vector<abook::abook_item_t>& items);
    void open_rename_tag(const base::string_t& path);
    // The tags page of `item`: filled at once when the model holds that
    // entry's tags, else when they arrive.
    void open_manage_tags(const abook::abook_item_t& item);
    // The tag menu's Delete: the tag it was opened on, without asking.
    void delete_menu_tag();
    void show_error(const base::string_t& message);
    void close_dialog();
    void dialog_ok();

    // Parts, for tests.
    abook_dialog_t& dialog() { return *dialog_; }
    abook_tag_tree_t& tag_tree() { return *tag_tree_; }
    abook_list_view_t& list_view() { return *list_; }
    abook_tile_view_t& tile_view() { return *tiles_; }
    GtkWidget* main_row() const { return main_row_; }
    tag_chip_list_t& chips() { return *chips_; }
    entry_t& tag_search() { return *tag_search_; }
    const base::string_t& tag_count_text() const { return tag_count_->text; }
    const base::string_t& search_label_text() const { return search_label_->text; }
    GtkWidget* filter_bar() const { return filter_bar_; }
    GtkWidget* tag_row() const { return tag_row_; }
    GtkWidget* text_row() const { return text_row_; }
    icon_widget_t& reset_button() { return *reset_; }
    menu_t& tag_menu() { return *tag_menu_; }
    image_menu_item_t& tag_menu_item(uint32_t index) { return *tag_menu_items_.at(index); }
    const base::string_t& menu_tag() const { return menu_tag_; }
    const base::string_t& page_label() const { return page_label_; }

    // abook_model_listener_t: any thread, under the model's listener lock.
    void rosters_changed() override;
    void rosters_replaced() override;
    void items_changed() override;
    void entries_changed() override;
    void tags_changed() override;
    void roster_added(uint64_t roster_id) override;
    void roster_selected() override;
    void online_states_changed() override;
    void message(uint32_t number, const base::string_t& text) override;
    void items_offered(const base::list_t<abook::abook_item_t>& items) override;
    uint32_t page_index() override { return page_.load(); }
    void set_page_index(uint32_t index) override;
    uint32_t items_per_page() override { return page_size(); }

    // i_tag_tree_listener_t.
    void tag_selected(const base::string_t& tag, bool replace) override;
    void tag_deselected(const base::string_t& tag) override;
    void tag_expanded(const base::string_t&) override {}
    void tag_collapsed(const base::string_t&) override {}
    void tag_menu_requested(const abook::abook_tag_t& tag) override;

    // i_abook_view_host_t.
    void connect_item(const abook::abook_item_t& item) override;
    void browse_files(const abook::abook_item_t& item) override;
    void start_vpn(const abook::abook_item_t& item) override;
    void copy_addresses(const abook::abook_item_t& item) override;
    void remove_items(const abook::abook_item_t& item) override;
    void rename_item(const abook::abook_item_t& item, const base::string_t& name) override;
    bool is_favourite(const abook::abook_item_t& item) override;
    void toggle_favourite(const abook::abook_item_t& item) override;
    void add_to_address_book(const abook::abook_item_t&) override {}
    void move_items(const abook::abook_item_t& item) override;
    void add_desktop_links(const abook::abook_item_t& item) override;
    void manage_tags(const abook::abook_item_t& item) override { open_manage_tags(item); }
    // The entry's tunnel rules and script in the tunnel dialog, shown in
    // place of the panel's content (replacing one open).
    void setup_tcp_tunnel(const abook::abook_item_t& item) override;
    void deselect_all() override;
    void set_sort(uint8_t key, uint8_t order) override;
    void previous_page() override;
    void next_page() override;

    // i_abook_dialog_listener_t.
    void tag_item(const abook::abook_item_t& item, const base::string_t& tag) override;
    void untag_item(const abook::abook_item_t& item, const base::string_t& tag) override;
    void select_address_book(uint64_t roster_id) override;

    // panels::i_tcp_tunnel_dialog_owner_t: Save writes the lists and the
    // script to the user's settings; Cancel writes nothing.
    void tunnel_dialog_done(uint32_t accepted, const tunnel::tcp_tunnel_rules_t& forward,
                            const tunnel::tcp_tunnel_rules_t& backward,
                            const tunnel::tcp_tunnel_script_t& script) override;
    // The tunnel dialog shown, or null.
    panels::tcp_tunnel_dialog_t* tunnel_dialog() const;

private:
    void build();
    GtkWidget* build_tag_column();
    GtkWidget* build_filter_bar();
    void build_tag_menu();
    // Shows the filter bar's rows as the chips and the text ask.
    void update_filter_bar();
    void drop_chips();
    // The model's visible tags' names (under its lock).
    tag_name_list_t visible_tag_names();
    void cancel_query();
    bool choose_book(uint64_t roster_id);
    uint32_t read_page_size() const;
    // Runs `job` on the GUI thread: at once there, else posted; posted
    // too from inside the model's call to its view.
    void on_gui(base::closure_t job);
    void refill_books();
    void refill_items();
    void refresh_views();
    void rebuild_tags();
    void show_dialog();
    void show_view();
    // The entries an action on `item` acts on: the visible view's
    // selection, with `item` first when it is not part of it.
    std::vector<abook::abook_item_t> acted_on(const abook::abook_item_t& item);
    void open_items(const abook::abook_item_t& item, bool file_transfer);
    void send_entries(uint64_t roster_id);
    void apply_manage_page();
    void schedule_query(uint32_t delay_ms);
    static int query_due(void* self);
    // Paging follows the page size whoever writes it (the bar's menu
    // does); told on the writer's thread.
    struct page_size_watcher_t : base::config_watcher_t {
        abook_panel_t* panel = nullptr;
        void on_key_changed(const base::string_t& key, int32_t layer) override;
    };
    void page_size_written();

    abook_widget_context_t context_;
    abook::abook_model_t& model_;
    abook::roster_client_t& client_;
    base::executor_t& gui_;
    abook_panel_host_t* host_;
    abook::roster_model_t* roster_;
    base::logger_t log_{"abook_panel"};

    bool first_show_ = true;
    std::atomic<uint32_t> page_{0};
    std::atomic<uint32_t> page_size_{default_page_size};
    uint32_t view_type_ = 0;
    book_rows_t books_;
    int32_t active_ = -1;
    bool filling_books_ = false;
    // A book this panel created: chosen once the model lists it.
    uint64_t pending_roster_id_ = 0;
    bool reset_tags_ = false;
    base::string_t page_label_;
    base::string_t menu_tag_;
    // What the move page moves and from where.
    std::vector<abook::abook_item_t> moving_;
    uint64_t move_source_ = 0;
    book_rows_t manage_opened_;
    uint32_t query_timer_ = 0;
    base::string_t filter_text_;
    bool text_changed_ = false;

    page_size_watcher_t page_size_watcher_;
    bool watching_page_size_ = false;

    GtkWidget* main_row_ = nullptr;
    base::ref_ptr_t<label_t> tag_label_;
    base::ref_ptr_t<label_t> tag_count_;
    base::ref_ptr_t<entry_t> tag_search_;
    base::ref_ptr_t<menu_t> tag_menu_;
    std::vector<base::ref_ptr_t<image_menu_item_t>> tag_menu_items_;
    GtkWidget* filter_bar_ = nullptr;
    GtkWidget* filter_rule_ = nullptr;
    GtkWidget* tag_row_ = nullptr;
    GtkWidget* text_row_ = nullptr;
    base::ref_ptr_t<label_t> tags_hint_;
    base::ref_ptr_t<label_t> text_hint_;
    base::ref_ptr_t<label_t> search_label_;
    base::ref_ptr_t<icon_widget_t> reset_;
    base::ref_ptr_t<event_box_layout_t> rule_box_;
    std::unique_ptr<tag_chip_list_t> chips_;
    GtkWidget* views_column_ = nullptr;
    base::ref_ptr_t<abook_tag_tree_t> tag_tree_;
    base::ref_ptr_t<abook_list_view_t> list_;
    base::ref_ptr_t<abook_tile_view_t> tiles_;
    base::ref_ptr_t<abook_dialog_t> dialog_;
    // Shows the tunnel dialog in place of the main row; made by build.
    std::unique_ptr<panel_host_base_t> tunnel_host_;
};

}  // namespace ui
