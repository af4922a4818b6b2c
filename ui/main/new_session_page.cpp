#include "ui/main/new_session_page.h"

#include <gtk/gtk.h>

#include "ui/gui_app.h"
#include "ui/main/connect_page.h"
#include "ui/main/connect_panel.h"
#include "ui/main/connect_sources.h"
#include "ui/main/main_window.h"
#include "ui/widget.h"

namespace ui::main {

// The bar exists only once the window is built, after the page: looked up
// at each call.
class new_session_page_t::bar_target_t final : public i_connect_target_t {
public:
    explicit bar_target_t(main_window_t& window) : window_(window) {}
    void set_entry_text(const base::string_t& text) override { bar().set_entry_text(text); }
    void connect(bool file_transfer) override { bar().connect(file_transfer); }
    void connect_vpn() override { bar().connect_vpn(); }
    void set_vpn_available(bool available) override { bar().set_vpn_available(available); }

private:
    main_bar_connect_target_t bar() { return main_bar_connect_target_t(window_.bar()); }
    main_window_t& window_;
};

new_session_page_t::new_session_page_t(gui_app_t& app, main_window_t& window,
                                       const new_session_page_parts_t& parts)
    : target_(std::make_unique<bar_target_t>(window)) {
    connect_page_parts_t page_parts;
    page_parts.frontend = parts.frontend;
    page_parts.panels = &window;
    page_parts.bar = target_.get();
    page_parts.write_launcher = parts.write_launcher;
    page_parts.app = &app;
    page_parts.logo = parts.logo;
    page_ = std::make_unique<connect_page_t>(page_parts);

    connect_panel_parts_t panel_parts;
    panel_parts.actions = page_.get();
    panel_parts.frontend = parts.frontend;
    panel_parts.panels = &window;
    panel_parts.own_version = parts.own_version;
    panel_parts.messages = parts.messages;
    if (parts.discovery != nullptr) {
        discovered_ = std::make_unique<discovery_link_source_t>(*parts.discovery);
        panel_parts.discovery = discovered_.get();
    }
    // The share tile shows this installation as the service recorded it.
    gui_app_t* gui = &app;
    panel_parts.identity = [gui] { return own_identity_of(gui->config()); };
    panel_ = std::make_unique<connect_panel_t>(app, panel_parts);
    if (discovered_)
        discovered_->attach(panel_.get());
    page_->set_panel(panel_.get());
    page_->set_panel_widget(panel_->widget());
    panel_->refresh_sections(0);
    root_ = std::make_unique<plain_widget_t>(page_->widget());
}

new_session_page_t::~new_session_page_t() {
    // The wrapper lets go of the page's root before the page itself goes.
    root_.reset();
    // The link's reports stop reaching the panel before it goes.
    if (discovered_)
        discovered_->attach(nullptr);
    panel_.reset();
    page_.reset();
    discovered_.reset();
}

}  // namespace ui::main
