// ui/main/main_panel_factory.h: the panels of other parts of the front end
// (welcome, alias set-up, settings, notices, address book, recordings) as
// the main window shows them in its tabs. The role object fills it; a kind
// without an entry changes no tab. GTK main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "base/text/string.h"
#include "ui/image.h"

namespace ui {
class widget_t;
}

namespace ui::main {

class main_panel_factory_t {
public:
    struct entry_t {
        // The tab's title ("qx.welcome.title") and picture.
        base::string_t title_key;
        embedded_image_t icon{};
        // The panel's content, made when its tab is first added; the main
        // window keeps it until it goes. Null: no tab.
        std::function<std::unique_ptr<widget_t>()> make;
        // Runs each time the panel's tab becomes current; may be empty.
        std::function<void(uint32_t page)> shown;
    };

    // Replaces an earlier entry of `kind`.
    void add(uint32_t kind, entry_t entry) { entries_[kind] = std::move(entry); }
    // Null when the kind has no entry or no maker.
    const entry_t* find(uint32_t kind) const {
        auto it = entries_.find(kind);
        return it == entries_.end() || !it->second.make ? nullptr : &it->second;
    }
    bool has(uint32_t kind) const { return find(kind) != nullptr; }

private:
    std::map<uint32_t, entry_t> entries_;
};

}  // namespace ui::main
