// ui/settings/placeholder_page.h: a page that shows its title in a section
// card and nothing more, for the pages whose settings are not on this
// window yet; keeps the page list complete. GUI thread only.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "ui/label.h"

namespace settings {

class placeholder_page_t : public ui::settings_page_t {
public:
    placeholder_page_t(uint32_t id, const base::string_t& title);
    ~placeholder_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return id_; }

private:
    uint32_t id_;
    base::string_t title_;
};

// The shared section card: a white box with a one-pixel frame in 203, 204,
// 201, a heading in "DejaVu Sans 14", and the vertical box its rows go
// into (returned). `parent` is a vertical GtkBox.
GtkWidget* section_card(GtkWidget* parent, const base::string_t& heading);

// A card of `width` x `height` styled by `css`, centred both ways in
// `root` (a vertical box): what the in-place dialogs draw on.
GtkWidget* centred_card(GtkWidget* root, const char* css, int width, int height);

}  // namespace settings
