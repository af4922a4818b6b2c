#include "ui/abook/item_widget.h"

#include "base/config/config_store.h"
#include "ui/gui_app.h"

namespace ui {

i_client_waker_t::~i_client_waker_t() = default;
i_abook_item_actions_t::~i_abook_item_actions_t() = default;
i_abook_view_host_t::~i_abook_view_host_t() = default;

namespace {

void read_flag(const base::config_store_t& config, const char* key, bool& value) {
    base::string_t text;
    bool on = value;
    if (config.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                        nullptr) &&
        base::string_to_bool(text, on))
        value = on;
}

// Stands in for a missing host: the widgets need one to call.
class no_host_t final : public i_abook_view_host_t {
public:
    void connect_item(const abook::abook_item_t&) override {}
    void browse_files(const abook::abook_item_t&) override {}
    void start_vpn(const abook::abook_item_t&) override {}
    void copy_addresses(const abook::abook_item_t&) override {}
    void remove_items(const abook::abook_item_t&) override {}
    void rename_item(const abook::abook_item_t&, const base::string_t&) override {}
    bool is_favourite(const abook::abook_item_t&) override { return false; }
    void toggle_favourite(const abook::abook_item_t&) override {}
    void add_to_address_book(const abook::abook_item_t&) override {}
    void move_items(const abook::abook_item_t&) override {}
    void add_desktop_links(const abook::abook_item_t&) override {}
    void manage_tags(const abook::abook_item_t&) override {}
    void setup_tcp_tunnel(const abook::abook_item_t&) override {}
    void deselect_all() override {}
    void set_sort(uint8_t, uint8_t) override {}
    void previous_page() override {}
    void next_page() override {}
};

}  // namespace

i_abook_view_host_t& host_or_none(i_abook_view_host_t* host) {
    static no_host_t none;
    return host != nullptr ? *host : none;
}

bool feature_on(const base::config_store_t& config, const char* key, bool fallback) {
    read_flag(config, key, fallback);
    return fallback;
}

item_features_t item_features_t::read(const base::config_store_t& config) {
    item_features_t f;
    read_flag(config, "qx.features.connect", f.connect);
    read_flag(config, "qx.features.woq", f.woq);
    read_flag(config, "qx.features.address_book", f.address_book);
    read_flag(config, "qx.features.tcp_tun", f.tcp_tun);
    read_flag(config, "qx.features.vpn", f.vpn);
    read_flag(config, "qx.features.file_manager", f.file_manager);
    return f;
}

base::string_t item_tooltip(const gui_app_t& app, const abook::abook_item_t& item) {
    return base::string_t::format(translate(app, "qx.connect.id.tooltip_ext").c_str(),
                                  item.alias.c_str(), int(item.client_id));
}

}  // namespace ui
