// ui/settings/about_page.h: the about page (id 12), last in the user's
// settings: product, version and commit, the notice line with the build
// year, links (privacy statement, help center, the user's support files,
// the connection trace) and this client's certificate fingerprint in
// groups of four; in the main window also the open-source notices. It
// edits nothing; its texts are fixed when it is built.
// Nothing is opened from a process running as root (the desktop's default
// application would run with root's rights). GUI thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/log/log.h"
#include "base/text/string.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/settings/settings_panel.h"

namespace settings {

// The fingerprint label: `format` without a trailing "%s", a line break,
// then `fingerprint` in groups of four characters separated by one blank
// (the last group may be shorter).
std::string fingerprint_text(const std::string& format, const std::string& fingerprint);
// The year of a YYYYMMDDhhmmss build stamp; 0 for a stamp of another shape.
uint32_t build_year(uint64_t stamp);

class about_page_t : public ui::settings_page_t {
public:
    // The main window's tab of the open-source notices.
    static constexpr uint32_t notices_panel = 6;

    explicit about_page_t(const page_context_t& context);
    ~about_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 12; }

    GtkWidget* widget(const std::string& name) const;
    // The effective user the refusal looks at (tests play another).
    void set_uid(uint32_t uid) { uid_ = uid; }

private:
    GtkWidget* add(GtkWidget* widget, const char* name);
    GtkWidget* text_label(const std::string& text, const char* css);
    GtkWidget* link(const char* name, const char* text_key, const char* colour);
    // False (logged) as root or when nothing took the link.
    bool open(const base::string_t& uri);
    void on_link(GtkWidget* w);
    static void clicked_trampoline(GtkWidget* w, gpointer self);

    base::logger_t log_{"about_page"};
    ui::gui_app_t& app_;
    settings_paths_t paths_;
    base::callback_t<void(uint32_t)> show_panel_;  // empty without a main window
    uint32_t uid_;
    std::map<std::string, GtkWidget*> widgets_;
};

}  // namespace settings
