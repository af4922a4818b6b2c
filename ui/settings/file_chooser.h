// ui/settings/file_chooser.h: the modal choosers of folders and pictures
// that settings pages open. The GTK dialog by default; tests hand the
// pages a chooser of their own through the page context. GUI thread.
#pragma once

#include "base/text/string.h"
#include "ui/gtk_types.h"

namespace settings {

class file_chooser_t {
public:
    enum class kind_t { folder, picture };

    file_chooser_t() = default;
    file_chooser_t(const file_chooser_t&) = delete;
    file_chooser_t& operator=(const file_chooser_t&) = delete;
    virtual ~file_chooser_t();

    // Runs a modal chooser with `title`, transient for the top-level window
    // of `near` (may be null), with the buttons "Cancel" and "Open". True
    // with the chosen path in `chosen` when the user opened one; false on
    // cancel or when the dialog was closed.
    virtual bool choose(kind_t kind, const char* title, GtkWidget* near, base::string_t& chosen);

    // The chooser a page uses when its context holds none.
    static file_chooser_t& standard();
};

}  // namespace settings
