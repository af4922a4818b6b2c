// tests/ui/abook/helpers/abook_live.cpp: ui_abook_demo's live mode. The
// demo registers as a front end in the namespace of QX_PREFIX (or
// --namespace), runs the front end's address book (app::frontend_abook_t:
// roster client, online watch and model on a service channel of its own)
// against the running service, and shows the address-book panel under a
// small bar that prints every host call ("host <call> <arguments>").
// Lines on standard output: "registered", "connected" (or "connect
// failed"), the host's calls, and the answers to the commands on standard
// input, one a line:
//   "view list|big|small"  -> "view <type>" (0 big tiles, 1 list, 2 small)
//   "page"                 -> "page <label>|<name>:<state>,..." of the
//                             visible view, in page order
//   "shot <file.png>"      -> "shot ok" or "shot failed" (the window's
//                             part of the screen)
//   "discovered"           -> "discovered <client id>:<user>,..." as the
//                             front end's discovery link lists them
//   "suggest <text>"       -> "suggest <client id>,..." shown by the
//                             address suggestions (discovered clients
//                             only: no recent sessions) under the bar
//   "quit" (or the end of standard input) ends it: "done".
// The identity mode (--identity) tells the service, as a GUI role does,
// the user's name and picture that discovery announces, and keeps its
// channel until the end of standard input.
#include "tests/ui/abook/helpers/abook_live.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include <gtk/gtk.h>

#include "app/config/config.h"
#include "app/config/paths.h"
#include "app/frontend/frontend_abook.h"
#include "base/threads/thread_pool.h"
#include "frontend/abook/abook_model.h"
#include "frontend/abook/discovery_link.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/namespace.h"
#include "tests/support/gui_process_start.h"
#include "ui/abook/abook_panel.h"
#include "ui/abook/address_popup.h"
#include "ui/abook/item_views.h"
#include "ui/abook/thumbnail_tile.h"
#include "ui/executor.h"
#include "ui/gui_app.h"
#include "ui/main/address_dropdown.h"

namespace abook_demo {

namespace {

constexpr int window_width = 1000;
constexpr int window_height = 700;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The small bar over the panel: the book's name and the page label, each
// call printed as it comes.
class printing_host_t final : public ui::abook_panel_host_t {
public:
    GtkWidget* book = nullptr;
    GtkWidget* page = nullptr;

    void set_page_label(const base::string_t& text) override {
        gtk_label_set_text(GTK_LABEL(page), text.c_str());
        say(std::string("host set_page_label ") + text.c_str());
    }
    void set_paging_state(uint32_t state) override {
        say("host set_paging_state " + std::to_string(state));
    }
    void set_book_label(const base::string_t& text) override {
        gtk_label_set_text(GTK_LABEL(book), text.c_str());
        say(std::string("host set_book_label ") + text.c_str());
    }
    void book_selected(bool selected, uint64_t roster_id) override {
        say("host book_selected " + std::to_string(int(selected)) + " " +
            std::to_string(roster_id));
    }
    bool session_shown() override {
        say("host session_shown");
        return false;
    }
    void connect(const abook::abook_item_t& item, bool file_transfer, bool here) override {
        say(std::string("host connect ") + item.address().c_str() + " " +
            std::to_string(int(file_transfer)) + " " + std::to_string(int(here)));
    }
    void copy_text(const base::string_t& text) override {
        say(std::string("host copy_text ") + text.c_str());
    }
    void add_desktop_link(const abook::abook_item_t& item) override {
        say(std::string("host add_desktop_link ") + item.address().c_str());
    }
    void set_filter_text(const base::string_t& text) override {
        say(std::string("host set_filter_text ") + text.c_str());
    }
    void connect_vpn(const abook::abook_item_t& item) override {
        say(std::string("host connect_vpn ") + item.address().c_str());
    }
};

// What a chosen suggestion or the "Address Book" row would reach.
class printing_owner_t final : public ui::i_address_popup_owner_t {
public:
    void open_address_book() override { say("owner open_address_book"); }
    void connect_to(const base::string_t& address) override {
        say(std::string("owner connect_to ") + address.c_str());
    }
};

struct live_t {
    ui::abook_panel_t* panel = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* anchor = nullptr;
    abook::discovery_link_t* discovery = nullptr;
    ui::address_popup_t* popup = nullptr;
    // The input's watch; 0 once it removed itself.
    guint watch = 0;
};

std::string page_line(ui::abook_panel_t& panel) {
    std::string out = std::string("page ") + panel.page_label().c_str() + "|";
    bool first = true;
    const auto add = [&](const abook::abook_item_t& item, uint32_t state) {
        out += (first ? "" : ",") + std::string(item.display_name().c_str()) + ":" +
               std::to_string(state);
        first = false;
    };
    if (panel.view_type() == 1) {
        ui::abook_list_view_t& list = panel.list_view();
        for (uint32_t i = 0; i < list.row_count(); ++i)
            add(list.row(i).item(), list.row(i).online_state());
    } else {
        ui::abook_tile_view_t& tiles = panel.tile_view();
        for (uint32_t i = 0; i < tiles.tile_count(); ++i)
            add(tiles.tile(i).item(), tiles.tile(i).picture().online_state());
    }
    return out;
}

bool save_window(GtkWidget* window, const std::string& file) {
    while (g_main_context_iteration(nullptr, FALSE)) {}
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (gdk == nullptr)
        return false;
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(
        gdk_get_default_root_window(), x, y, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (shot == nullptr)
        return false;
    const bool saved = gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
}

void run_command(live_t& live, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "view") {
        std::string kind;
        in >> kind;
        const uint32_t type = kind == "list" ? 1 : kind == "small" ? 2 : 0;
        live.panel->set_view_type(type);
        say("view " + std::to_string(live.panel->view_type()));
    } else if (command == "page") {
        say(page_line(*live.panel));
    } else if (command == "shot") {
        std::string file;
        in >> file;
        say(save_window(live.window, file) ? "shot ok" : "shot failed");
    } else if (command == "discovered") {
        std::string out = "discovered ";
        bool first = true;
        for (const discovery::abook_row_ref_t& row : live.discovery->peers().snapshot()) {
            out += (first ? "" : ",") + std::to_string(row->row().peer.item.client_id) + ":" +
                   row->row().peer.item.name.c_str();
            first = false;
        }
        say(out);
    } else if (command == "suggest") {
        std::string text;
        in >> text;
        live.popup->show_below(live.anchor, base::string_t(text.c_str()), true);
        std::string out = "suggest ";
        for (uint32_t i = 0; i < live.popup->row_count(); ++i)
            out += (i == 0 ? "" : ",") + std::to_string(live.popup->row(i).client_id());
        say(out);
    } else if (command == "quit") {
        ui::gui_quit_main_loop();
    } else if (!command.empty()) {
        say("unknown " + command);
    }
}

// Standard input's lines, run on the GTK main thread as they come.
gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto* live = static_cast<live_t*>(data);
    if (condition & G_IO_IN) {
        gchar* text = nullptr;
        gsize length = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
        if (status == G_IO_STATUS_NORMAL && text != nullptr) {
            std::string line(text, length);
            g_free(text);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            run_command(*live, line);
            return TRUE;
        }
        g_free(text);
        if (status == G_IO_STATUS_AGAIN)
            return TRUE;
    }
    live->watch = 0;
    ui::gui_quit_main_loop();
    return FALSE;
}

}  // namespace

int run_live(const std::string& prefix) {
    if (!prefix.empty())
        setenv("QX_PREFIX", prefix.c_str(), 1);
    ::test::gui_process_start_t start;
    if (const int code = ::test::start_gui_process(start, say))
        return code;
    if (!gtk_init_check(nullptr, nullptr)) {
        say("no display");
        start.space.unregister_self();
        return 1;
    }
    int status = 0;
    {
        app::config_t config(int32_t(ipc::process_kind_t::frontend),
                             app::config_load_user | app::config_load_system,
                             ::test::portable_frontend_paths());
        ui::gui_app_t gui(config.store());
        base::thread_pool_t pool(2);
        pool.start();
        {
            app::frontend_abook_t abook(gui, pool);
            if (!abook.start(start.space.base_name(), start.own, start.service, gui.language())) {
                say("connect failed");
                status = 6;
            } else {
                say("connected");
                printing_host_t host;
                live_t live;
                live.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                gtk_window_move(GTK_WINDOW(live.window), 0, 0);
                gtk_window_set_default_size(GTK_WINDOW(live.window), window_width, window_height);
                GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
                gtk_container_add(GTK_CONTAINER(live.window), box);
                GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
                gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
                host.book = gtk_label_new("");
                host.page = gtk_label_new("");
                gtk_box_pack_start(GTK_BOX(bar), host.book, FALSE, FALSE, 0);
                gtk_box_pack_end(GTK_BOX(bar), host.page, FALSE, FALSE, 0);
                gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
                const ui::abook_widget_context_t context{gui, nullptr, false};
                auto panel = std::make_unique<ui::abook_panel_t>(
                    context, abook.model(), abook.client(), gui.executor(), &host);
                live.panel = panel.get();
                gtk_box_pack_start(GTK_BOX(box), ui::widget_gtk(*panel), TRUE, TRUE, 0);
                gtk_widget_show_all(live.window);
                panel->activate();
                live.anchor = bar;
                live.discovery = &abook.discovery();
                ui::main::discovery_link_peers_t peers(abook.discovery());
                printing_owner_t owner;
                base::ref_ptr_t<ui::address_popup_t> popup(
                    new ui::address_popup_t(context, &owner, nullptr, &peers));
                popup->build(nullptr);
                live.popup = popup.get();

                GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
                live.watch = g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                            on_input, &live);
                ui::gui_run_main_loop();
                if (live.watch != 0)
                    g_source_remove(live.watch);
                popup->hide();
                live.popup = nullptr;
                popup = base::ref_ptr_t<ui::address_popup_t>();
                g_io_channel_unref(input);
                // The channel ends first: nothing reaches the panel then.
                abook.stop();
                abook.model().set_view_listener(nullptr);
                gtk_widget_destroy(live.window);
                panel.reset();
                while (g_main_context_iteration(nullptr, FALSE)) {}
            }
        }
        pool.stop();
    }
    start.space.unregister_self();
    say("done");
    return status;
}

int run_identity(const std::string& prefix, const std::string& picture, const std::string& user) {
    if (!prefix.empty())
        setenv("QX_PREFIX", prefix.c_str(), 1);
    std::ifstream file(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        say("no picture");
        return 2;
    }
    ::test::gui_process_start_t start;
    if (const int code = ::test::start_gui_process(start, say))
        return code;
    int status = 0;
    {
        base::thread_pool_t pool(2);
        pool.start();
        ipc::ipc_channel_t channel(pool);
        bool connected = false;
        pool.ctrl_executor().invoke([&] {
            connected = start.service.pid > 0 &&
                        channel.connect(start.space.base_name(), start.own, start.service);
            if (connected)
                channel.start();
        });
        if (!connected) {
            say("connect failed");
            status = 6;
        } else {
            base::ref_ptr_t<ipc::ipc_hello_pkt_t> hello(ipc::ipc_hello_pkt_t::for_language(""));
            channel.send(*hello);
            ipc::ipc_user_identity_pkt_t record;
            record.identity.number = 1;
            record.identity.name = base::string_t(user.c_str());
            record.identity.picture =
                base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size()));
            channel.send(record);
            say("sent " + std::to_string(bytes.size()));
            // The channel stays until the end of standard input.
            for (std::string line; std::getline(std::cin, line);) {}
            pool.ctrl_executor().invoke([&] { channel.stop(); });
        }
        pool.stop();
    }
    start.space.unregister_self();
    say("done");
    return status;
}

}  // namespace abook_demo
