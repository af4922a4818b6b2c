// ui/popup_menu.h: a popup menu of plain text entries and separators that
// reports the chosen entry's text to its owner; rebuilt by its owner
// whenever the entries change. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/gtk_types.h"

namespace ui {

class popup_menu_t {
public:
    using choice_handler_t = base::callback_t<void(const base::string_t&)>;

    // `on_choice` gets the text of every activated entry.
    explicit popup_menu_t(const choice_handler_t& on_choice);
    popup_menu_t(const popup_menu_t&) = delete;
    popup_menu_t& operator=(const popup_menu_t&) = delete;
    ~popup_menu_t();

    void clear();
    void add_entry(const base::string_t& text);
    void add_separator();
    // The entries' texts in order (separators left out).
    const std::vector<base::string_t>& entries() const { return texts_; }
    // Below `anchor`, left-aligned with it.
    void popup_at(GtkWidget* anchor);
    // As if the user chose the entry at `index` (tests, keyboard paths);
    // nothing for an index past the end.
    void activate(uint32_t index);
    GtkWidget* menu() const { return menu_; }

private:
    static void on_activate(GtkMenuItem* item, gpointer self);

    choice_handler_t on_choice_;
    GtkWidget* menu_;
    std::vector<base::string_t> texts_;
    std::vector<GtkWidget*> items_;
};

}  // namespace ui
