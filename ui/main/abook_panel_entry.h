// ui/main/abook_panel_entry.h: the address-book panel as the main window's
// tab of kind panel_address_book: made when its tab is first added, asked
// for the account's books each time the tab becomes current. GTK main
// thread.
#pragma once

#include <functional>
#include <memory>

#include "ui/main/main_panel_factory.h"

namespace ui {
class abook_panel_t;
}

namespace ui::main {

// `make_panel` builds the panel over the role's model and client; the
// main window keeps what it returns for its whole life.
void add_abook_panel(main_panel_factory_t& panels,
                     std::function<std::unique_ptr<abook_panel_t>()> make_panel);

}  // namespace ui::main
