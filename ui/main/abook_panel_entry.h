// ui/main/abook_panel_entry.h: the address-book panel as the main window's
// tab of kind panel_address_book: made when its tab is first added, asked
// for the account's books each time the tab becomes current; and
// `abook_window_link_t`, what joins the panel to the main window: the
// bar's address-book header (book button, add button, filter entry, page
// buttons and label), the bar's book chooser and sort and view menus, and
// the front end's connect. GTK main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/log/log.h"
#include "ui/abook/abook_panel.h"
#include "ui/abook/chooser_popup.h"
#include "ui/abook/view_menus.h"
#include "ui/main/address_dropdown.h"
#include "ui/main/bar_interfaces.h"
#include "ui/main/main_panel_factory.h"

namespace ui::main {

class main_bar_t;

// `make_panel` builds the panel over the role's model and client; the
// main window keeps what it returns for its whole life.
void add_abook_panel(main_panel_factory_t& panels,
                     std::function<std::unique_ptr<abook_panel_t>()> make_panel);

// The panel's host over the main window's bar and panels and the front
// end's connect; the bar's delegate, book chooser and menu listener over
// the panel. Every part is borrowed, set once it exists, and skipped while
// null: before the panel is made the bar's header calls do nothing and
// the chooser lists no books.
class abook_window_link_t final : public abook_panel_host_t,
                                  public i_bar_delegate_t,
                                  public abook_chooser_listener_t,
                                  public i_abook_menu_listener_t {
public:
    abook_window_link_t() = default;
    abook_window_link_t(const abook_window_link_t&) = delete;
    abook_window_link_t& operator=(const abook_window_link_t&) = delete;
    ~abook_window_link_t() override;

    // The bar's header calls reach `bar`; its book button opens the
    // chooser, its sort, view and page-size buttons their menus.
    void attach_bar(gui_app_t& app, main_bar_t& bar);
    // Lets go of the bar, panels, front end and panel (the window goes).
    void detach();
    // After attach_bar: the bar's entry suggests `recent`'s sessions and
    // `discovered`'s clients (either may be null) as the user types;
    // "Close Session" calls `close_session` while a session is shown. Until
    // detach.
    void suggest_addresses(const abook_widget_context_t& context, abook::roster_model_t* recent,
                           const i_discovered_peers_t* discovered,
                           std::function<void()> close_session);
    address_dropdown_t* dropdown() const { return dropdown_.get(); }
    void set_panels(i_panel_switch_t* panels) { panels_ = panels; }
    void set_frontend(i_frontend_t* frontend) { frontend_ = frontend; }
    void set_panel(abook_panel_t* panel) { panel_ = panel; }
    abook_panel_t* panel() const { return panel_; }

    // abook_panel_host_t.
    void set_page_label(const base::string_t& text) override;
    void set_paging_state(uint32_t state) override;
    void set_book_label(const base::string_t& text) override;
    void book_selected(bool selected, uint64_t roster_id) override;
    bool session_shown() override;
    void connect(const abook::abook_item_t& item, bool file_transfer, bool here) override;
    void copy_text(const base::string_t& text) override;
    void add_desktop_link(const abook::abook_item_t& item) override;
    void set_filter_text(const base::string_t& text) override;
    void connect_vpn(const abook::abook_item_t& item) override;
    // Writes one launcher (the front end's writer); empty: none written.
    void set_launcher_writer(std::function<void(const abook::abook_item_t&)> writer) {
        write_launcher_ = std::move(writer);
    }

    // i_bar_delegate_t: the address-book header's calls reach the panel.
    void attach_session_to_popover() override {}
    void open_session_file_manager() override {}
    void add_address_book_entry() override;
    void set_address_book_filter(const base::string_t& text) override;
    void first_page() override;
    void previous_page() override;
    void next_page() override;
    void last_page() override;

    // abook_chooser_listener_t. A book the panel does not list (the list
    // changed, or no panel yet) is logged and ignored.
    void select_address_book(uint64_t roster_id) override;
    void create_address_book() override;
    void manage_address_books() override;
    base::list_t<abook::abook_roster_t> address_books() override;

    // i_abook_menu_listener_t.
    void sort_ascending() override;
    void sort_descending() override;
    void show_big_tiles() override;
    void show_list() override;
    void show_small_tiles() override;

private:
    // Shows the address-book tab (making the panel the first time).
    void show_panel();
    void pop_up(menu_t& menu, GtkWidget* anchor);
    void hide_chooser();

    base::logger_t log_{"abook_link"};
    main_bar_t* bar_ = nullptr;
    i_panel_switch_t* panels_ = nullptr;
    i_frontend_t* frontend_ = nullptr;
    abook_panel_t* panel_ = nullptr;
    std::function<void(const abook::abook_item_t&)> write_launcher_;
    base::ref_ptr_t<abook_chooser_popup_t> chooser_;
    base::ref_ptr_t<abook_sort_menu_t> sort_menu_;
    base::ref_ptr_t<abook_view_menu_t> view_menu_;
    base::ref_ptr_t<abook_page_size_menu_t> size_menu_;
    std::unique_ptr<address_dropdown_t> dropdown_;
};

}  // namespace ui::main
