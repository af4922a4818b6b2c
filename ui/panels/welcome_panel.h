// ui/panels/welcome_panel.h: the main window's greeting page: the title with
// the program's major and minor version, five illustrated feature items
// and up to three actions: register an alias (an installed copy without a
// registered alias, while accepting sessions is a feature), get started
// (closes the page) and set an access password (while the security
// settings are offered). An action the host does not provide is hidden.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "base/config/config_binding.h"
#include "base/memory/ref_counted.h"
#include "base/system/version.h"
#include "base/text/string.h"
#include "ui/boxes.h"
#include "ui/button.h"
#include "ui/executor.h"
#include "ui/label.h"

namespace ui {
class gui_app_t;
}

namespace ui::panels {

// What the page's buttons ask of the main window. GUI thread.
struct welcome_actions_t {
    std::function<void()> register_alias;  // the alias set-up panel
    std::function<void()> get_started;     // closes the welcome tab
    std::function<void()> set_password;    // the security settings
};

// "<long title> <major>.<minor>".
base::string_t welcome_title_text(const base::string_t& long_title, const base::version_t& version);
// Whether the page offers to register an alias: none registered yet (no
// "@" in the alias) and the copy is the installed one.
bool alias_prompt_wanted(const base::string_t& alias, bool installed);

class welcome_panel_t : public event_box_layout_t {
public:
    static constexpr uint32_t panel_id = 3;
    static constexpr int illustration_height = 130;
    static constexpr int button_width = 170;

    // Builds the whole page on the GUI thread. `app` is borrowed for the
    // panel's life; `installed`: the copy uses the installed IPC
    // namespace.
    welcome_panel_t(gui_app_t& app, welcome_actions_t actions, bool installed);
    ~welcome_panel_t() override;

    // Shows or hides the alias section's content from the stored alias;
    // from another thread it is posted to the GUI thread. Runs on every
    // change of the alias.
    void update();

    label_t& title() { return *title_; }
    bool alias_section_packed() const { return alias_packed_; }
    bool password_section_packed() const { return password_packed_; }
    bool alias_prompt_shown() const;
    push_button_t& alias_button() { return *alias_button_; }
    push_button_t& start_button() { return *start_button_; }
    push_button_t& password_button() { return *password_button_; }

private:
    base::ref_ptr_t<box_t> feature_item(uint32_t which);
    base::ref_ptr_t<box_t> centred_row(int spacing, std::initializer_list<widget_t*> parts);
    base::ref_ptr_t<push_button_t> action_button(int r, int g, int b, const char* key,
                                                 bool black_text);
    base::ref_ptr_t<label_t> wrapped_text(const base::string_t& text);

    gui_app_t& app_;
    welcome_actions_t actions_;
    const bool installed_;
    ui_dispatcher_t dispatcher_;
    base::config_binding_t alias_;
    base::ref_ptr_t<label_t> title_;
    std::vector<base::ref_ptr_t<widget_t>> parts_;  // kept for the panel's life
    base::ref_ptr_t<widget_t> alias_content_[3];    // picture, button row, text
    base::ref_ptr_t<push_button_t> alias_button_, start_button_, password_button_;
    bool alias_packed_ = false;
    bool password_packed_ = false;
};

}  // namespace ui::panels
