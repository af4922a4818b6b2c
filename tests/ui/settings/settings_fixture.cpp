#include "tests/ui/settings/settings_fixture.h"

#include <fstream>
#include <sstream>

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

}  // namespace settings
