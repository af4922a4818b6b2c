#include "tests/ui/settings/settings_fixture.h"

#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

#include "ui/widget.h"

namespace settings {

void settings_test_t::SetUp() { test::gui_test_t::SetUp(); }

void settings_test_t::TearDown() {
    app_.reset();
    config_.reset();
    test::gui_test_t::TearDown();
}

void settings_test_t::preset(const char* file, const std::string& text) {
    std::ofstream(dir_.file(file)) << text;
}

void settings_test_t::open_store() {
    app::config_paths_t paths;
    paths.system_conf = base::string_t(dir_.file("system.conf").c_str());
    paths.user_conf = base::string_t(dir_.file("user.conf").c_str());
    paths.service_conf = base::string_t(dir_.file("service.conf").c_str());
    config_ = std::make_unique<app::config_t>(
        6, app::config_load_system | app::config_load_user | app::config_load_service, paths);
    app_ = std::make_unique<ui::gui_app_t>(config_->store());
}

std::string settings_test_t::read_file(const char* file) const {
    std::ifstream in(dir_.file(file));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string settings_test_t::value(const char* key) const {
    base::string_t text;
    if (!config_->store().get(base::string_t(key), text))
        return "<none>";
    return text.c_str();
}

void settings_test_t::set(int32_t layer, const char* key, const char* text) {
    ASSERT_TRUE(config_->store().set_text(layer, base::string_t(key), base::string_t(text)));
}

void settings_page_test_t::TearDown() {
    close_page();
    settings_test_t::TearDown();
}

settings_panel_t& settings_page_test_t::make_panel(ui::server_time_source_t* time) {
    panel_ = std::make_unique<settings_panel_t>(*app_, &host_, time, nullptr);
    return *panel_;
}

void settings_page_test_t::show(uint32_t id, int height) {
    window_ = test::show_in_window(ui::widget_gtk(panel_->build_pages(false)), 1100, height);
    panel_->select_page(id);
    page_ = base::ref_ptr_t<ui::settings_page_t>(panel_->frame().find_page(id));
}

void settings_page_test_t::close_page() {
    page_.reset();
    panel_.reset();
    if (window_)
        gtk_widget_destroy(window_);
    window_ = nullptr;
}

void expect_golden(GtkWidget* window, const char* name) {
    test::expect_golden_screenshot(window, QX_UI_SETTINGS_GOLDEN_DIR, name);
}

}  // namespace settings
