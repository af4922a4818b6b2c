// tests/ui/settings/settings_fixture.h: a GUI application over a layered
// store with the real layer files (system.conf, user.conf, service.conf in
// a temporary folder, the built-in default and profile tables), as a
// settings process builds it.
#pragma once

#include <memory>
#include <string>

#include "app/config.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/settings/settings_host.h"

namespace settings {

class settings_test_t : public test::gui_test_t {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes `text` as the file's whole content before the store exists.
    void preset(const char* file, const std::string& text);
    void open_store();
    std::string read_file(const char* file) const;
    std::string value(const char* key) const;
    void set(int32_t layer, const char* key, const char* text);

    test::temp_dir_t dir_;
    std::unique_ptr<app::config_t> config_;
    std::unique_ptr<ui::gui_app_t> app_;
};

// A host that records what the pages ask of it.
struct recording_host_t : settings_host_t {
    bool read_only_value = false;
    std::vector<uint32_t> unlocks;
    bool unlock(uint32_t page) override {
        unlocks.push_back(page);
        return true;
    }
    bool read_only() const override { return read_only_value; }
    void restart() override {}
};

}  // namespace settings
