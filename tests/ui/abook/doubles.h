// Recording doubles of the hosts and the wake requests of entry widgets,
// and a longer double-click time for tests that double-click.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "ui/abook/item_widget.h"

namespace test {

// Every host call as "<operation> <address>[ <name>]".
class recording_host_t : public ui::i_abook_view_host_t {
public:
    std::vector<std::string> calls;
    bool favourite = false;

    void connect_item(const abook::abook_item_t& i) override { note("connect", i); }
    void browse_files(const abook::abook_item_t& i) override { note("browse", i); }
    void start_vpn(const abook::abook_item_t& i) override { note("vpn", i); }
    void copy_addresses(const abook::abook_item_t& i) override { note("copy", i); }
    void remove_items(const abook::abook_item_t& i) override { note("remove", i); }
    void rename_item(const abook::abook_item_t& i, const base::string_t& name) override {
        note("rename", i, std::string(" ") + name.c_str());
    }
    bool is_favourite(const abook::abook_item_t&) override { return favourite; }
    void toggle_favourite(const abook::abook_item_t& i) override { note("favourite", i); }
    void add_to_address_book(const abook::abook_item_t& i) override { note("add", i); }
    void move_items(const abook::abook_item_t& i) override { note("move", i); }
    void add_desktop_links(const abook::abook_item_t& i) override { note("desktop", i); }
    void manage_tags(const abook::abook_item_t& i) override { note("tags", i); }
    void setup_tcp_tunnel(const abook::abook_item_t& i) override { note("tunnel", i); }
    void deselect_all() override { calls.push_back("deselect_all"); }
    void set_sort(uint8_t key, uint8_t order) override {
        calls.push_back("sort " + std::to_string(key) + " " + std::to_string(order));
    }
    void previous_page() override { calls.push_back("previous"); }
    void next_page() override { calls.push_back("next"); }

private:
    void note(const char* what, const abook::abook_item_t& item, const std::string& more = "") {
        calls.push_back(std::string(what) + " " + item.address().c_str() + more);
    }
};

class recording_waker_t : public ui::i_client_waker_t {
public:
    std::vector<std::string> calls;
    void wake_client(uint32_t id) override { calls.push_back("wake " + std::to_string(id)); }
    void stop_wake(uint32_t id) override { calls.push_back("stop " + std::to_string(id)); }
};

// GTK's double-click time for the length of a test.
class double_click_time_t {
public:
    explicit double_click_time_t(int ms) {
        g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &saved_, nullptr);
        g_object_set(gtk_settings_get_default(), "gtk-double-click-time", ms, nullptr);
    }
    ~double_click_time_t() {
        g_object_set(gtk_settings_get_default(), "gtk-double-click-time", saved_, nullptr);
    }

private:
    int saved_ = 400;
};

}  // namespace test
