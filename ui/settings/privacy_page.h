// ui/settings/privacy_page.h: the privacy page (id 4): what this client
// shows its peers (the name, the picture, the preview of this desk), where
// screenshots and chat logs go, the alternative screen background shown
// during incoming sessions and the frame drawn round a watched screen.
// Every choice writes user.conf at once; the screen frame's colour,
// opacity and width wait for the section's Apply. Every outside change of
// a bound key reloads the page.
//
// The user's own picture is stored as a 65 x 65 PNG: written to a new file
// beside user.png and renamed over it, so a failed save keeps the old
// picture. A stored value outside a choice selects no row. The usage-data
// section shows and sets the consent of the application's usage recorder;
// with "qx.features.telemetry" off at build it is left out. GUI thread,
// except the change callbacks, which post themselves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "base/math/color.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/settings/settings_panel.h"

namespace settings {

// Whether an entry of the screen frame may hold `text`: empty, or decimal
// digits worth at most 100.
bool frame_entry_accepts(const std::string& text);
// Apply's reading of the width and opacity texts: not a number gives the
// fallback (5, 100), the value is clamped to [low, high].
uint32_t frame_entry_value(const std::string& text, uint32_t fallback, uint32_t low, uint32_t high);
// Scales the picture at `source` to 65 x 65 and stores it as PNG at
// `target` through a new file in the same folder renamed over it. False
// (logged) when the picture does not load or cannot be written; `target`
// is then as it was.
bool store_user_picture(const std::string& source, const std::string& target,
                        const base::logger_t& log);

class privacy_page_t : public ui::settings_page_t {
public:
    explicit privacy_page_t(const page_context_t& context);
    ~privacy_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 4; }
    void on_show() override;

    // Reloads the rows, entries' states, folder links and previews; from
    // another thread it posts itself. Nothing before build.
    void refresh();
    // Sets the three previews from the stored choices.
    void update_previews();
    // The screen frame's Apply.
    void apply_frame();
    // The colour the palette picked (alpha unchanged); written by Apply.
    void colour_picked(uint8_t r, uint8_t g, uint8_t b);
    // The usage-data check: gives or withdraws the consent, and shows the
    // main window's consent tile only while none is given.
    void telemetry_toggled(bool on);
    // "Learn more...": the privacy statement in the desktop's browser.
    void open_privacy_link();

    // Widgets by name ("name_1", "image_2", "frame_width", ...); null when
    // the page has none of that name.
    GtkWidget* widget(const std::string& name) const;
    // The size of the picture a preview shows (0 x 0 when none).
    void preview_size(const char* name, int& width, int& height) const;
    const base::color_t& page_colour() const { return colour_; }

private:
    struct choice_t {
        const char* key;
        const char* section;
        std::vector<std::pair<uint32_t, GtkWidget*>> rows;  // value, row
        GtkWidget* unset = nullptr;
    };

    base::config_binding_t& binding(const char* key);
    uint32_t number(const char* key, uint32_t fallback, bool* locked = nullptr) const;
    bool flag(const char* key, bool fallback) const;
    base::string_t text(const char* key) const;
    GtkWidget* keep(GtkWidget* w, const std::string& name);
    GtkWidget* section(GtkWidget* root, const char* name, const char* title_key,
                       GtkWidget** picture = nullptr);
    void add_choice(GtkWidget* column, const char* name, const char* key, const char* section,
                    const std::vector<std::pair<uint32_t, const char*>>& rows);
    GtkWidget* browse_row(GtkWidget* column, const char* name);
    GtkWidget* folder_link(GtkWidget* column, const char* name);
    GtkWidget* frame_entry(GtkWidget* column, const char* name, const char* caption_key);
    void select(choice_t& choice, uint32_t value);
    void show_folder(const char* link, const base::string_t& folder);
    void enable_frame_controls(bool enabled);
    // Hides the usage-data section while the feature is off, else shows
    // it with the check as the consent stands.
    void show_usage();
    void set_background_mode_widgets(uint32_t mode);
    void set_placeholder(GtkWidget* image);
    bool set_scaled(GtkWidget* image, const base::string_t& path, int width, int height);

    void on_row(GtkWidget* row, uint32_t value, const char* key);
    void on_clicked(GtkWidget* w);
    void on_name_done(bool escape);
    void choose_user_image(bool from_row);
    void choose_folder(const char* path_key, const char* cfg_key, bool from_row);
    void open_folder(const char* cfg_key, const char* path_key, const base::string_t& fallback);

    static void toggled_trampoline(GtkWidget* w, gpointer self);
    static void clicked_trampoline(GtkWidget* w, gpointer self);
    static gboolean key_trampoline(GtkWidget* w, GdkEvent* event, gpointer self);
    static gboolean focus_out_trampoline(GtkWidget* w, GdkEvent* event, gpointer self);
    static void activate_trampoline(GtkWidget* w, gpointer self);
    static void insert_trampoline(GtkEditable* e, const gchar* text, gint length, gint* position,
                                  gpointer self);
    static gboolean release_trampoline(GtkWidget* w, GdkEvent* event, gpointer self);
    static gboolean draw_trampoline(GtkWidget* w, cairo_t* cr, gpointer self);
    static void colour_set_trampoline(GtkWidget* w, gpointer self);

    ui::gui_app_t& app_;
    base::logger_t log_{"privacy_page"};
    ui::ui_dispatcher_t dispatcher_;
    file_chooser_t& chooser_;
    settings_paths_t paths_;
    base::callback_t<base::string_t()> wallpaper_path_;
    std::vector<std::unique_ptr<base::config_binding_t>> bindings_;
    base::color_t colour_;
    std::map<std::string, GtkWidget*> widgets_;
    std::vector<choice_t> choices_;
    bool focus_name_ = false;
    bool built_ = false;
    uint32_t filling_ = 0;
};

}  // namespace settings
