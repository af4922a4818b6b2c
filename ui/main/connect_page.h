// ui/main/connect_page.h: the main window's New Session page: the connect
// panel's place with an overlay layer for dialogs shown over it, and the
// entry actions every list of the page sends (connect here or in further
// front ends, browse files, VPN, copy, add to the address book or the
// desktop, favourites). GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "abook/records.h"
#include "base/log/log.h"
#include "base/text/string.h"
#include "ui/abook/item_widget.h"
#include "ui/main/bar_interfaces.h"

namespace ui {
class banner_t;
class dimmer_t;
class gui_app_t;
}  // namespace ui

namespace ui::main {

class main_bar_t;

// What the page asks of the main bar (main_bar_connect_target_t wraps
// the real one).
class i_connect_target_t {
public:
    virtual ~i_connect_target_t() = default;
    virtual void set_entry_text(const base::string_t& text) = 0;
    // Connects from the entry's text in this window.
    virtual void connect(bool file_transfer) = 0;
    virtual void connect_vpn() = 0;
    virtual void set_vpn_available(bool available) = 0;
};

class main_bar_connect_target_t : public i_connect_target_t {
public:
    // `bar` is borrowed and outlives this object.
    explicit main_bar_connect_target_t(main_bar_t& bar) : bar_(bar) {}
    void set_entry_text(const base::string_t& text) override;
    void connect(bool file_transfer) override;
    void connect_vpn() override;
    void set_vpn_available(bool available) override;

private:
    main_bar_t& bar_;
};

// The panel's side the page uses: the selected entries of its lists and
// its own address field.
class i_connect_panel_view_t {
public:
    virtual ~i_connect_panel_view_t() = default;
    // In the order they were selected.
    virtual std::vector<abook::abook_item_t> selected_items() const = 0;
    virtual void put_address(const base::string_t& text) = 0;
    virtual void hide_suggestions() = 0;
    virtual void set_vpn_available(bool available) = 0;
};

// Everything the page works with; pointers may be null where noted and
// are borrowed for the page's lifetime.
struct connect_page_parts_t {
    i_frontend_t* frontend = nullptr;    // further front ends; required
    i_panel_switch_t* panels = nullptr;  // session tab, address-book panel
    i_connect_target_t* bar = nullptr;   // null: no main bar
    i_connect_panel_view_t* panel = nullptr;
    roster_source_t* roster = nullptr;  // favourites and recent sessions
    // Writes one desktop launcher (the application's writer); null: the
    // action only logs.
    std::function<void(const abook::abook_item_t&)> write_launcher;
    // Hands entries to the address-book model; null: only the panel opens.
    std::function<void(const std::vector<abook::abook_item_t>&)> add_to_address_book;
    // Opens the TCP tunnel dialog of an entry over the page; null: logged.
    std::function<void(const abook::abook_item_t&)> open_tcp_tunnel;
    // The banner's links open through it; null: no banner.
    gui_app_t* app = nullptr;
    // A custom client's logo (an image file's bytes), shown above the
    // panel; empty, or bytes that do not decode: none.
    std::vector<uint8_t> logo;
};

class connect_page_t : public i_abook_item_actions_t {
public:
    explicit connect_page_t(const connect_page_parts_t& parts);
    connect_page_t(const connect_page_t&) = delete;
    connect_page_t& operator=(const connect_page_t&) = delete;
    ~connect_page_t() override;

    // The page's root (a GtkOverlay); the main window puts it into its
    // New Session tab.
    GtkWidget* widget() const { return root_; }
    // The connect panel's widget, below the banner and the logo.
    void set_panel_widget(GtkWidget* panel);
    // Null without an application.
    banner_t* banner() const { return banner_.get(); }
    const dimmer_t& dimmer() const { return *dimmer_; }
    // The custom logo's image; null when there is none.
    GtkWidget* logo() const { return logo_; }
    // The panel is built after the page (it sends its entry actions here):
    // its view is handed in once it exists; null before.
    void set_panel(i_connect_panel_view_t* panel) { parts_.panel = panel; }
    // `dialog` centred over the page, which is dimmed: `translucent` lays
    // 30 % black over the panel, otherwise an opaque grey replaces it (the
    // panel hidden). Replaces an earlier dialog. Until the dialog closes
    // the pointer does not reach the page below.
    void present_overlay(GtkWidget* dialog, bool translucent);
    // Removes the overlay dialog and shows the panel again.
    void close_overlay();
    bool has_overlay() const { return overlay_child_ != nullptr; }

    // Any thread: applied on the GUI loop.
    void set_vpn_available(bool available);
    bool vpn_available() const { return vpn_available_; }

    // The entry actions.
    void connect_item(const abook::abook_item_t& item) override;
    void browse_files(const abook::abook_item_t& item) override;
    void start_vpn(const abook::abook_item_t& item) override;
    void copy_addresses(const abook::abook_item_t& item) override;
    void remove_items(const abook::abook_item_t& item) override;
    void rename_item(const abook::abook_item_t& item, const base::string_t& name) override;
    bool is_favourite(const abook::abook_item_t& item) override;
    void toggle_favourite(const abook::abook_item_t& item) override;
    void add_to_address_book(const abook::abook_item_t& item) override;
    void move_items(const abook::abook_item_t& item) override;
    void add_desktop_links(const abook::abook_item_t& item) override;
    void manage_tags(const abook::abook_item_t& item) override;
    void setup_tcp_tunnel(const abook::abook_item_t& item) override;

    // The text copy_addresses puts on the clipboard.
    static base::string_t joined_addresses(const std::vector<abook::abook_item_t>& items);

private:
    void open_items(const abook::abook_item_t& item, bool file_transfer);
    // The selection with the clicked entry at its end (once).
    std::vector<abook::abook_item_t> selection_with(const abook::abook_item_t& item) const;
    void apply_vpn_available(bool available);
    void add_logo();

    base::logger_t logger_;
    connect_page_parts_t parts_;
    GtkWidget* root_ = nullptr;
    GtkWidget* page_box_ = nullptr;
    GtkWidget* logo_ = nullptr;
    GtkWidget* panel_ = nullptr;
    std::unique_ptr<banner_t> banner_;
    std::unique_ptr<dimmer_t> dimmer_;
    GtkWidget* overlay_child_ = nullptr;
    bool vpn_available_ = false;
    // Cleared by the destructor; closures posted from other threads check it.
    std::shared_ptr<bool> alive_;
};

}  // namespace ui::main
