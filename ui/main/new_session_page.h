// ui/main/new_session_page.h: the front end's New Session tab as one
// object: the connect page over its start panel, the page reaching the
// main window's bar once the window has built it. GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace abook {
class abook_item_t;
class discovery_link_t;
}  // namespace abook

namespace ui {
class gui_app_t;
class message_source_t;
class widget_t;
}  // namespace ui

namespace ui::main {

class connect_page_t;
class connect_panel_t;
class discovery_link_source_t;
class i_frontend_t;
class main_window_t;

struct new_session_page_parts_t {
    i_frontend_t* frontend = nullptr;  // required, borrowed
    // Writes one desktop launcher; null: the action only logs.
    std::function<void(const abook::abook_item_t&)> write_launcher;
    uint64_t own_version = 0;
    // A custom client's logo (image file bytes) for the page; empty: none.
    std::vector<uint8_t> logo;
    // The in-app messages of the connect panel's tiles (borrowed, outlives
    // the page); null: no message tiles.
    message_source_t* messages = nullptr;
    // The front end's discovery link (borrowed, outlives the page): the
    // panel's discovered section follows it; null: no such section.
    abook::discovery_link_t* discovery = nullptr;
};

class new_session_page_t {
public:
    // `window` is borrowed and outlives the page; the page goes into its
    // New Session tab through set_new_session_page before it is built.
    new_session_page_t(gui_app_t& app, main_window_t& window,
                       const new_session_page_parts_t& parts);
    new_session_page_t(const new_session_page_t&) = delete;
    new_session_page_t& operator=(const new_session_page_t&) = delete;
    ~new_session_page_t();

    widget_t& widget() { return *root_; }
    connect_panel_t& panel() { return *panel_; }

private:
    class bar_target_t;
    std::unique_ptr<bar_target_t> target_;
    std::unique_ptr<discovery_link_source_t> discovered_;
    std::unique_ptr<connect_page_t> page_;
    std::unique_ptr<connect_panel_t> panel_;
    std::unique_ptr<widget_t> root_;
};

}  // namespace ui::main
