#include "ui/main/abook_panel_entry.h"

#include "ui/abook/abook_panel.h"
#include "ui/images.h"
#include "ui/main/bar_interfaces.h"

namespace ui::main {

void add_abook_panel(main_panel_factory_t& panels,
                     std::function<std::unique_ptr<abook_panel_t>()> make_panel) {
    // The tab's show reaches the panel the tab's maker made.
    auto made = std::make_shared<abook_panel_t*>(nullptr);
    main_panel_factory_t::entry_t entry;
    entry.title_key = base::string_t("qx.abook.title");
    entry.icon = images::abook_book;
    entry.make = [made, make_panel]() -> std::unique_ptr<widget_t> {
        std::unique_ptr<abook_panel_t> panel = make_panel();
        *made = panel.get();
        return std::unique_ptr<widget_t>(panel.release());
    };
    entry.shown = [made](uint32_t) {
        if (*made != nullptr)
            (*made)->activate();
    };
    panels.add(panel_address_book, std::move(entry));
}

}  // namespace ui::main
