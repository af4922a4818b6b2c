// ui/session/tunnel_companion.cpp
#include "ui/session/tunnel_companion.h"

#include <memory>

#include "base/config/config_store.h"
#include "frontend/session/tunnel_seam.h"
#include "ui/gui_app.h"
#include "ui/panels/tunnel_dialog.h"

namespace ui::session {

namespace {

// A store with no layers: what a missing list of a set is loaded from, so
// the dialog always has two lists to show.
class no_settings_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t&, base::string_t& value, uint8_t*,
                  void*) const override {
        value = base::string_t();
        return false;
    }
};

tunnel::tcp_tunnel_rules_t list_or_empty(
    const std::shared_ptr<const ::session::tcp_tunnel_rules_t>& list, uint8_t direction) {
    if (list)
        return *list;
    const no_settings_t none;
    return tunnel::tcp_tunnel_rules_t(none, direction, 0, base::string_t());
}

// The dialog answering the page: its owner is itself, so the answer
// cannot outlive the panel. The owner base comes first, so it is built
// before the dialog takes its address.
class page_tunnel_dialog_t final : public panels::i_tcp_tunnel_dialog_owner_t,
                                   public panels::tcp_tunnel_dialog_t {
public:
    page_tunnel_dialog_t(gui_app_t& app, i_tcp_tunnel_dialog_listener_t& listener, uint32_t mode,
                         const tunnel::tcp_tunnel_rules_t& forward,
                         const tunnel::tcp_tunnel_rules_t& backward,
                         const tunnel::tcp_tunnel_script_t& script)
        : panels::tcp_tunnel_dialog_t(app, this, mode, forward, backward, script),
          listener_(listener) {}

private:
    void tunnel_dialog_done(uint32_t accepted, const tunnel::tcp_tunnel_rules_t& forward,
                            const tunnel::tcp_tunnel_rules_t& backward,
                            const tunnel::tcp_tunnel_script_t& script) override {
        ::session::tcp_tunnel_set_t set;
        set.forward = std::make_shared<const ::session::tcp_tunnel_rules_t>(forward);
        set.backward = std::make_shared<const ::session::tcp_tunnel_rules_t>(backward);
        set.script = std::make_shared<const ::session::tcp_tunnel_script_t>(script);
        listener_.finished(accepted, set);
    }

    i_tcp_tunnel_dialog_listener_t& listener_;
};

}  // namespace

void add_tunnel_dialog_companion(session_companions_t& companions, gui_app_t& app) {
    companions.tunnel_dialog = [&app](i_tcp_tunnel_dialog_listener_t& listener, uint32_t mode,
                                      const ::session::tcp_tunnel_set_t& rules) -> dialog_panel_t* {
        const tunnel::tcp_tunnel_rules_t forward =
            list_or_empty(rules.forward, tunnel::tcp_tunnel_rules_t::forward);
        const tunnel::tcp_tunnel_rules_t backward =
            list_or_empty(rules.backward, tunnel::tcp_tunnel_rules_t::backward);
        const tunnel::tcp_tunnel_script_t script = rules.script
                                                       ? tunnel::tcp_tunnel_script_t(*rules.script)
                                                       : tunnel::tcp_tunnel_script_t();
        return new page_tunnel_dialog_t(app, listener, mode, forward, backward, script);
    };
    companions.load_tunnels = [&app](uint32_t client_id, const base::string_t& alias) {
        return ::session::load_tcp_tunnels(app.config(), client_id, alias);
    };
    companions.save_tunnels = [&app](const ::session::tcp_tunnel_set_t& rules) {
        base::config_store_t& store = app.config();
        if (rules.forward)
            rules.forward->save(store);
        if (rules.backward)
            rules.backward->save(store);
        if (rules.script)
            rules.script->save(store);
    };
}

}  // namespace ui::session
