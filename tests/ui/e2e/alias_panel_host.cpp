// tests/ui/e2e/alias_panel_host.cpp: the alias set-up page over the running
// service, in a window of its own. A portable copy (a local service) never
// offers the page in its menus, so the run between processes shows it here:
// the program registers as a front end in the namespace of QX_PREFIX, runs
// the front end's account manager on a service channel of its own
// (app::gui_account_t) and the page with an alias client over it, and
// writes the widget map QX_UI_WIDGET_MAP names.
// Lines on standard output: "registered", "connected" (or "connect
// failed"), "lookup <alias>" and "register <alias>" for each request sent,
// "answer lookup <result code> <client id> <address>" and "answer register
// <result code> <alias>" for each answer, "close" for the close button,
// "done" at the end. Standard input: "quit" or its end ends it.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include "app/config/config.h"
#include "app/config/paths.h"
#include "app/frontend/gui_account.h"
#include "base/threads/thread_pool.h"
#include "ipc/namespace.h"
#include "tests/support/gui_process_start.h"
#include "ui/executor.h"
#include "ui/gui_app.h"
#include "ui/main/alias_panel.h"
#include "ui/widget.h"
#include "ui/widget_map.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The manager's answers reach the client through this observer, which
// prints them first.
class printing_observer_t final : public account::peer_observer_t {
public:
    explicit printing_observer_t(ui::main::alias_client_t& client) : client_(client) {}
    void on_peer_info(result_t result, const vexnet::peer_info_t& peer,
                      const vexnet::address_t& address) override {
        say("answer lookup " + std::to_string(result.code()) + " " +
            std::to_string(peer.client_id) + " " + address.text().c_str());
        client_.deliver_lookup(result, peer, address);
    }
    void on_peer_text(result_t result, const base::string_t& text) override {
        say("answer register " + std::to_string(result.code()) + " " + text.c_str());
        client_.deliver_registration(result, text);
    }

private:
    ui::main::alias_client_t& client_;
};

// The input's watch; 0 once it removed itself.
guint input_watch = 0;

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
    if (condition & G_IO_IN) {
        gchar* line = nullptr;
        gsize length = 0;
        if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) ==
                G_IO_STATUS_NORMAL &&
            line) {
            const std::string text(line, length);
            g_free(line);
            if (text.rfind("quit", 0) != 0)
                return TRUE;
        }
    }
    input_watch = 0;
    ui::gui_quit_main_loop();
    return FALSE;
}

}  // namespace

int main() {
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
            app::gui_account_t account(config.store(), pool, "alias_channel");
            ui::main::alias_client_t::senders_t senders;
            account::account_manager_t& manager = account.manager();
            senders.lookup = [&manager](const base::string_t& alias) {
                say(std::string("lookup ") + alias.c_str());
                manager.peer_notice_text(alias);
            };
            senders.registration = [&manager](const base::string_t& alias) {
                say(std::string("register ") + alias.c_str());
                manager.send_service_text(alias);
            };
            ui::main::alias_client_t client(senders);
            printing_observer_t observer(client);
            manager.add_peer_observer(&observer);
            if (!account.start(start.space.base_name(), start.own, start.service, gui.language())) {
                say("connect failed");
                status = 6;
            } else {
                say("connected");
                ui::main::claim_alias_panel_t::options_t options;
                options.close = [] { say("close"); };
                auto panel = std::make_unique<ui::main::claim_alias_panel_t>(gui, &client, options);
                GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                gtk_window_set_title(GTK_WINDOW(window), "Alias");
                gtk_window_move(GTK_WINDOW(window), 0, 0);
                gtk_window_set_default_size(GTK_WINDOW(window), 900, 400);
                gtk_container_add(GTK_CONTAINER(window), ui::widget_gtk(*panel));
                gtk_widget_show_all(window);
                ui::widget_map_install(window);
                GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
                input_watch = g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                             on_input, nullptr);
                ui::gui_run_main_loop();
                if (input_watch != 0)
                    (void)g_source_remove(input_watch);
                g_io_channel_unref(input);
                // The channel ends first: no answer reaches the page then.
                account.stop();
                gtk_widget_destroy(window);
                panel.reset();
                while (g_main_context_iteration(nullptr, FALSE)) {}
            }
            manager.remove_peer_observer(&observer);
        }
        pool.stop();
    }
    start.space.unregister_self();
    say("done");
    return status;
}
