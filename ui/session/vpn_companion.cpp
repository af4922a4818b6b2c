#include "ui/session/vpn_companion.h"

#include <utility>

#include "frontend/session/vpn_status.h"
#include "ui/panels/vpn_panel.h"

namespace ui::session {

namespace {

class vpn_companion_t final : public i_vpn_panel_t {
public:
    vpn_companion_t(gui_app_t& app, std::shared_ptr<::session::i_vpn_control_t> control)
        : control_(std::move(control)), panel_(new ui::panels::vpn_panel_t(app, *control_)) {}
    ~vpn_companion_t() override {
        // The panel stops listening before the control it listens through.
        panel_.reset();
    }

    GtkWidget* widget() override { return widget_gtk(*panel_); }
    void session_gone() override {}
    // `detail` is the report's flag: "1" when the error is this side's.
    void set_state(uint32_t state, uint32_t type, const base::string_t& detail) override {
        const uint32_t shown = vpn_panel_state(state, type);
        panel_->update_status(shown, shown == ui::panels::vpn_panel_t::error ? type : 0,
                              detail == base::string_t("1"));
    }
    void set_traffic(uint64_t sent, uint64_t received) override {
        panel_->update_traffic(sent, received);
    }
    // The panel names this side's address the client's ("Local IP").
    void set_addresses(const base::string_t& local, const base::string_t& peer) override {
        vexnet::ip_address_t here, there;
        (void)vexnet::ip_address_t::try_parse(local, here);
        (void)vexnet::ip_address_t::try_parse(peer, there);
        panel_->update_addresses(there, here);
    }

    ui::panels::vpn_panel_t& panel() { return *panel_; }

private:
    std::shared_ptr<::session::i_vpn_control_t> control_;
    base::ref_ptr_t<ui::panels::vpn_panel_t> panel_;
};

}  // namespace

uint32_t vpn_panel_state(uint32_t state, uint32_t error_code) {
    using ui::panels::vpn_panel_t;
    // The service's VPN endpoint writes 1 while it negotiates and 3 with
    // the code of an error that ended the VPN (a refusal, a device that
    // did not open): read as a reset and as dropped addresses, a failed
    // start stayed "connecting" for good.
    switch (state) {
    case ::session::vpn_connected: return vpn_panel_t::connected;
    case 3: return vpn_panel_t::error;
    case 1: return error_code != 0 ? vpn_panel_t::error : vpn_panel_t::connecting;
    case ::session::vpn_stopped: return error_code != 0 ? vpn_panel_t::error : vpn_panel_t::offline;
    default: return vpn_panel_t::offline;
    }
}

std::unique_ptr<i_vpn_panel_t> make_vpn_companion(
    gui_app_t& app, std::shared_ptr<::session::i_vpn_control_t> control) {
    if (!control)
        return nullptr;
    return std::make_unique<vpn_companion_t>(app, std::move(control));
}

ui::panels::vpn_panel_t* vpn_panel_of(i_vpn_panel_t& companion) {
    auto* ours = dynamic_cast<vpn_companion_t*>(&companion);
    return ours ? &ours->panel() : nullptr;
}

void add_vpn_companion(
    session_companions_t& companions, gui_app_t& app,
    std::function<std::shared_ptr<::session::i_vpn_control_t>(const ::session::session_status_t*)>
        control_of) {
    companions.vpn_panel = [&app, control_of](const ::session::session_status_t* status) {
        return make_vpn_companion(app, control_of ? control_of(status) : nullptr);
    };
}

}  // namespace ui::session
