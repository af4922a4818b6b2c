// tests/ui/settings/settings_fixture.h: a GUI application over a layered
// store with the real layer files (system.conf, user.conf, service.conf in
// a temporary folder, the built-in default and profile tables), as a
// settings process builds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gtk_types.h"
#include "ui/gui_app.h"
#include "ui/settings/file_chooser.h"
#include "ui/settings/settings_host.h"
#include "ui/settings/settings_panel.h"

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

// Answers each chooser with the next scripted path ("" or none left
// cancels), recording what was asked.
struct scripted_chooser_t : file_chooser_t {
    std::vector<std::string> answers;
    std::vector<kind_t> asked;
    std::vector<std::string> titles;
    bool choose(kind_t kind, const char* title, GtkWidget*, base::string_t& chosen) override {
        asked.push_back(kind);
        titles.push_back(title);
        if (answers.empty())
            return false;
        const std::string answer = answers.front();
        answers.erase(answers.begin());
        if (answer.empty())
            return false;
        chosen = base::string_t(answer.c_str());
        return true;
    }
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

// A panel in main-window mode over the store, shown in a window at one
// page and taken down at the end.
class settings_page_test_t : public settings_test_t {
protected:
    void TearDown() override;

    // The panel over the opened store, its pages not built yet (a test can
    // hand it what the pages need first).
    settings_panel_t& make_panel(ui::server_time_source_t* time = nullptr);
    // Builds the panel's pages in a window and selects page `id`.
    template <typename Page>
    Page& show_page(uint32_t id, int height = 800) {
        show(id, height);
        return dynamic_cast<Page&>(*page_);
    }
    // Takes the window, the panel and the page down.
    void close_page();

    recording_host_t host_;
    std::unique_ptr<settings_panel_t> panel_;
    base::ref_ptr_t<ui::settings_page_t> page_;
    GtkWidget* window_ = nullptr;

private:
    void show(uint32_t id, int height);
};

// The window's screenshot against tests/ui/settings/golden/<name>.png
// (test::expect_golden_screenshot).
void expect_golden(GtkWidget* window, const char* name);

}  // namespace settings
