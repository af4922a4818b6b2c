#include "ui/main/abook_panel_entry.h"

#include <gtk/gtk.h>

#include <vector>

#include "ui/images.h"
#include "ui/label.h"
#include "ui/main/main_bar.h"

namespace ui::main {

void add_abook_panel(main_panel_factory_t& panels,
                     std::function<std::unique_ptr<abook_panel_t>()> make_panel) {
    // The tab's show reaches the panel the tab's maker made.
    auto made = std::make_shared<abook_panel_t*>(nullptr);
    main_panel_factory_t::entry_t entry;
    entry.title_key = base::string_t("qx.abook.title");
    entry.icon = images::abook_book;
    entry.make = [made, make_panel]() -> std::unique_ptr<widget_t> {
        std::unique_ptr<abook_panel_t> panel = make_panel();
        *made = panel.get();
        return std::unique_ptr<widget_t>(panel.release());
    };
    entry.shown = [made](uint32_t) {
        if (*made != nullptr)
            (*made)->activate();
    };
    panels.add(panel_address_book, std::move(entry));
}

abook_window_link_t::~abook_window_link_t() {
    if (chooser_)
        chooser_->hide();
}

void abook_window_link_t::attach_bar(gui_app_t& app, main_bar_t& bar) {
    bar_ = &bar;
    chooser_ = base::ref_ptr_t<abook_chooser_popup_t>(new abook_chooser_popup_t(app, this));
    chooser_->build();
    sort_menu_ = base::ref_ptr_t<abook_sort_menu_t>(new abook_sort_menu_t(app, this));
    sort_menu_->build();
    view_menu_ = base::ref_ptr_t<abook_view_menu_t>(new abook_view_menu_t(app, this));
    view_menu_->build();
    size_menu_ = base::ref_ptr_t<abook_page_size_menu_t>(new abook_page_size_menu_t(app, this));
    size_menu_->build();
    // The widget map's names of the book button and the book it shows.
    gtk_widget_set_name(widget_gtk(bar.chooser_button()), "abook_chooser");
    gtk_widget_set_name(GTK_WIDGET(label_gtk(bar.chooser_button().label())), "abook_book");
    gtk_widget_set_name(bar.filter_entry(), "abook_filter");
    gtk_widget_set_name(widget_gtk(bar.items_button()), "abook_page_size");
    gtk_widget_set_name(widget_gtk(bar.add_entry_button()), "abook_add_entry");
    bar.chooser_button().on_clicked(click_handler_t([this] {
        if (chooser_->is_visible())
            chooser_->hide();
        else if (bar_ != nullptr)
            chooser_->show_at(widget_gtk(bar_->chooser_button()));
    }));
    bar.sort_button().on_clicked(click_handler_t([this] {
        if (bar_ != nullptr)
            pop_up(*sort_menu_, widget_gtk(bar_->sort_button()));
    }));
    bar.view_button().on_clicked(click_handler_t([this] {
        if (bar_ != nullptr)
            pop_up(*view_menu_, widget_gtk(bar_->view_button()));
    }));
    bar.items_button().on_clicked(click_handler_t([this] {
        if (bar_ != nullptr)
            pop_up(*size_menu_, widget_gtk(bar_->items_button()));
    }));
}

void abook_window_link_t::suggest_addresses(const abook_widget_context_t& context,
                                            abook::roster_model_t* recent,
                                            const i_discovered_peers_t* discovered,
                                            std::function<void()> close_session) {
    if (bar_ == nullptr)
        return;
    auto dropdown = std::make_unique<address_dropdown_t>(context, *bar_, recent, discovered,
                                                         std::move(close_session));
    bar_->set_dropdown(dropdown.get());
    dropdown_ = std::move(dropdown);
}

void abook_window_link_t::detach() {
    if (chooser_)
        chooser_->hide();
    if (dropdown_) {
        if (bar_ != nullptr)
            bar_->set_dropdown(nullptr);
        dropdown_.reset();
    }
    bar_ = nullptr;
    panels_ = nullptr;
    frontend_ = nullptr;
    panel_ = nullptr;
}

void abook_window_link_t::pop_up(menu_t& menu, GtkWidget* anchor) { menu.popup_below(anchor); }

// ---- the panel's host ----

void abook_window_link_t::set_page_label(const base::string_t& text) {
    if (bar_ != nullptr)
        bar_->set_page_text(text);
}

void abook_window_link_t::set_paging_state(uint32_t state) {
    if (bar_ != nullptr)
        bar_->set_paging(state);
}

void abook_window_link_t::set_book_label(const base::string_t& text) {
    if (bar_ != nullptr)
        bar_->set_address_book_name(text);
}

void abook_window_link_t::book_selected(bool selected, uint64_t) {
    // Entries go into the current book: none chosen, nothing to add to.
    if (bar_ != nullptr)
        gtk_widget_set_sensitive(widget_gtk(bar_->add_entry_button()), selected ? TRUE : FALSE);
}

bool abook_window_link_t::session_shown() {
    return panels_ != nullptr && panels_->has_session_tab();
}

void abook_window_link_t::connect(const abook::abook_item_t& item, bool file_transfer, bool here) {
    if (frontend_ == nullptr)
        return;
    const base::string_t address = item.address();
    if (address.empty()) {
        log_.warning("an entry without an address was not opened");
        return;
    }
    if (here) {
        frontend_->connect(address,
                           file_transfer ? session_kind_file_transfer : session_kind_remote,
                           nullptr, 0, std::vector<uint8_t>(), base::string_t(), base::string_t());
        return;
    }
    frontend_->launch_frontend(address, file_transfer ? 1 : 0);
}

void abook_window_link_t::copy_text(const base::string_t& text) {
    if (GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))
        gtk_clipboard_set_text(clipboard, text.c_str(), -1);
}

void abook_window_link_t::add_desktop_link(const abook::abook_item_t& item) {
    if (write_launcher_)
        write_launcher_(item);
}

void abook_window_link_t::connect_vpn(const abook::abook_item_t& item) {
    if (frontend_ == nullptr)
        return;
    const base::string_t address = item.address();
    if (address.empty()) {
        log_.warning("an entry without an address was not opened");
        return;
    }
    frontend_->connect(address, session_kind_vpn, nullptr, 0, std::vector<uint8_t>(),
                       base::string_t(), base::string_t());
}

void abook_window_link_t::set_filter_text(const base::string_t& text) {
    if (bar_ != nullptr)
        bar_->set_filter_text(text);
}

// ---- the bar's header ----

void abook_window_link_t::add_address_book_entry() {
    if (panel_ != nullptr)
        panel_->open_add_entry();
}

void abook_window_link_t::set_address_book_filter(const base::string_t& text) {
    if (panel_ != nullptr)
        panel_->set_filter_text(text);
}

void abook_window_link_t::first_page() {
    if (panel_ != nullptr)
        panel_->first_page();
}

void abook_window_link_t::previous_page() {
    if (panel_ != nullptr)
        panel_->previous_page();
}

void abook_window_link_t::next_page() {
    if (panel_ != nullptr)
        panel_->next_page();
}

void abook_window_link_t::last_page() {
    if (panel_ != nullptr)
        panel_->last_page();
}

// ---- the book chooser ----

void abook_window_link_t::show_panel() {
    if (panels_ != nullptr)
        panels_->show_panel(panel_address_book, 0);
}

void abook_window_link_t::hide_chooser() {
    // A choice made closes the list.
    if (chooser_)
        chooser_->hide();
}

void abook_window_link_t::select_address_book(uint64_t roster_id) {
    hide_chooser();
    if (panel_ == nullptr) {
        log_.warning("book %llu chosen before the address book was shown: ignored",
                     static_cast<unsigned long long>(roster_id));
        return;
    }
    show_panel();
    // The panel logs a book it does not list and changes nothing.
    (void)panel_->select_book(roster_id);
}

void abook_window_link_t::create_address_book() {
    hide_chooser();
    show_panel();
    if (panel_ != nullptr)
        panel_->open_create_book();
}

void abook_window_link_t::manage_address_books() {
    hide_chooser();
    show_panel();
    if (panel_ != nullptr)
        panel_->open_manage_books();
}

base::list_t<abook::abook_roster_t> abook_window_link_t::address_books() {
    base::list_t<abook::abook_roster_t> out;
    if (panel_ == nullptr)
        return out;
    for (const book_row_t& row : panel_->books()) {
        abook::abook_roster_t book(row.name);
        book.roster_id = row.id;
        out.append(book);
    }
    return out;
}

// ---- the sort and view menus ----

void abook_window_link_t::sort_ascending() {
    if (panel_ != nullptr)
        panel_->set_sort_order(0);
    if (bar_ != nullptr)
        bar_->set_sort_ascending();
}

void abook_window_link_t::sort_descending() {
    if (panel_ != nullptr)
        panel_->set_sort_order(abook::abook_model_t::order_descending);
    if (bar_ != nullptr)
        bar_->set_sort_descending();
}

void abook_window_link_t::show_big_tiles() {
    if (panel_ != nullptr)
        panel_->set_view_type(0);
}

void abook_window_link_t::show_list() {
    if (panel_ != nullptr)
        panel_->set_view_type(1);
}

void abook_window_link_t::show_small_tiles() {
    if (panel_ != nullptr)
        panel_->set_view_type(2);
}

}  // namespace ui::main
