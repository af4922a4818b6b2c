// The file manager window over a real session: the stand-in front end's
// session (tests/service/helpers/frontend) runs on its own thread and
// asks the peer for a session; once its file channel stands, the session
// page's file-manager panel (app/frontend/session_files.h) shows on GTK's thread,
// this machine on the left, the peer on the right. The peer's feature
// reports (records 0x06) reach the panel as the viewer's controller passes
// them. Tests drive it through XTest aimed by its map and read what it
// prints.
// Usage: file_manager_host --map=<file> [front end arguments...]
// --map: rewritten whenever it would change, one line a place:
//   "<name> <x> <y> <w> <h> <sensitive> <text>"  (screen coordinates)
// Names: the window's named buttons ("upload", "download", "local-delete",
// "remote-new-folder"...); each pane's bar as "local.back", "remote.up",
// "local.path" (text: the shown folder) ..., "local.listings" (text: the
// listings applied so far); the open context menu's
// entries as "remote.menu.rename" (".transfer", ".delete", ".properties",
// ".new-folder"); each visible row as
// "local.row" or "remote.row" (text: its name, the selected ones with a
// leading "*"); the question shown ("delete.apply", "delete.keep",
// "delete.repeat", "folder.yes", "folder.no", "folder.repeat",
// "file.replace", "file.skip", "file.repeat", "cancel"); "notice" while
// the availability notice replaces the peer's side; "pane-notice.<side>"
// while a pane shows an error, its OK button "<side>.notice-ok"; "item"
// per progress row (text: its state);
// "editor" while a name is edited in place (text: the name typed so far);
// "clicks" and "keys" (text: how many button and key releases GTK has
// handled), so a test knows its XTest input was taken before it reads
// what that input did.
// Standard input, one command a line: "shot <file>" writes the window as
// PNG and prints "shot <file>"; "quit" ends.
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "app/frontend/session_files.h"
#include "base/prot/data_reader.h"
#include "base/text/string.h"
#include "frontend/session/session_features.h"
#include "prot/dispatch.h"
#include "prot/option_packets.h"
#include "prot/session_frame.h"
#include "tests/service/helpers/files/frontend_files.h"
#include "tests/service/helpers/frontend/frontend_session.h"
#include "ui/check_button.h"
#include "ui/file_manager/dialogs.h"
#include "ui/file_manager/file_conflict_dialog.h"
#include "ui/file_manager/file_manager_window.h"
#include "ui/gui_app.h"
#include "ui/session/session_bar.h"

namespace {

class host_app_t : public ui::gui_app_t {
public:
    using ui::gui_app_t::gui_app_t;
};

// Runs `job` on GTK's thread.
void on_gtk(std::function<void()> job) {
    g_idle_add(
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
            (*run)();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)));
}

// Button and key releases GTK has handled: written to the map.
std::atomic<uint64_t> handled_clicks{0};
std::atomic<uint64_t> handled_keys{0};

void count_and_handle(GdkEvent* event, gpointer) {
    gtk_main_do_event(event);
    if (event->type == GDK_BUTTON_RELEASE)
        ++handled_clicks;
    else if (event->type == GDK_KEY_RELEASE)
        ++handled_keys;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class host_t {
public:
    host_t(ui::gui_app_t& app, std::string map) : app_(app), map_(std::move(map)) {}
    ~host_t() { close(); }

    // GTK thread: the window over the session's channel.
    void open(file_transfer::file_channel_t& channel) {
        app::session_files_t files;
        files.channel = &channel;
        files.features = &features_;
        files.peer = [] {
            ::session::peer_info_t peer;
            peer.alias = "B";
            return peer;
        };
        panel_ = app::make_session_file_manager(app_, files);
        window_ = app::file_manager_window_of(*panel_);
        top_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(top_), "file manager");
        gtk_window_set_default_size(GTK_WINDOW(top_), 1100, 700);
        gtk_container_add(GTK_CONTAINER(top_), panel_->widget());
        gtk_widget_show_all(top_);
        timer_ = g_timeout_add(50, &host_t::tick, this);
        say("window shown");
    }
    // GTK thread: the session goes; the window stops using it.
    void close() {
        if (timer_)
            g_source_remove(timer_);
        timer_ = 0;
        if (panel_)
            panel_->session_gone();
        window_ = nullptr;
        panel_.reset();
        if (top_)
            gtk_widget_destroy(top_);
        top_ = nullptr;
    }
    // The session's fiber: a record no part took.
    void on_record(const prot::session_frame_pkt_t& frame) {
        const uint32_t n = frame.payload.size();
        if (n == 0 || frame.payload.data()[0] != prot::sess_feature_state_pkt_t::type_code)
            return;
        const base::shared_buffer_t body = frame.payload.slice(1);
        base::prot::data_reader_be_t reader(body);
        const prot::packet_ref_t packet =
            base::prot::decode_packet<prot::sess_feature_state_pkt_t>(reader);
        if (reader.failed())
            return;
        const auto& state = static_cast<const prot::sess_feature_state_pkt_t&>(*packet);
        if (features_.on_peer_state(state.feature, state.state, true) ==
            int32_t(::session::feature_file_manager))
            say("file feature " + std::to_string(state.state));
    }
    void shot(const std::string& path) {
        GdkWindow* gdk = top_ ? gtk_widget_get_window(top_) : nullptr;
        GdkPixbuf* picture = gdk ? gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                                              gdk_window_get_height(gdk))
                                 : nullptr;
        const bool saved =
            picture && gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
        if (picture)
            g_object_unref(picture);
        say((saved ? "shot " : "no shot ") + path);
    }

private:
    static gboolean tick(gpointer data) {
        static_cast<host_t*>(data)->write_map();
        return G_SOURCE_CONTINUE;
    }

    struct writer_t {
        int ox = 0, oy = 0;
        GtkWidget* top = nullptr;
        std::string out;
        // On the screen, from the origin of the widget's own toplevel (a
        // popup menu has one of its own).
        void place(const std::string& name, GtkWidget* w, const std::string& text) {
            if (!w || !gtk_widget_get_mapped(w))
                return;
            GtkWidget* own = gtk_widget_get_toplevel(w);
            int x = 0, y = 0, wx = ox, wy = oy;
            gtk_widget_translate_coordinates(w, own, 0, 0, &x, &y);
            if (own != top) {
                GdkWindow* gdk = gtk_widget_get_window(own);
                if (!gdk)
                    return;
                gdk_window_get_origin(gdk, &wx, &wy);
            }
            add(name, wx + x, wy + y, gtk_widget_get_allocated_width(w),
                gtk_widget_get_allocated_height(w), gtk_widget_is_sensitive(w), text);
        }
        void add(const std::string& name, int x, int y, int w, int h, bool sensitive,
                 const std::string& text) {
            std::string shown = text;
            for (char& c : shown)
                if (c == '\n' || c == '\r')
                    c = ' ';
            out += name + " " + std::to_string(x) + " " + std::to_string(y) + " " +
                   std::to_string(w) + " " + std::to_string(h) + " " + (sensitive ? "1" : "0") +
                   " " + shown + "\n";
        }
    };

    // Named widgets below `w`, their names after `prefix`.
    static void walk(writer_t& out, GtkWidget* w, const std::string& prefix, GtkWidget* local_pane,
                     GtkWidget* remote_pane) {
        if (!gtk_widget_get_mapped(w))
            return;
        std::string inner = prefix;
        if (w == local_pane)
            inner = "local.";
        else if (w == remote_pane)
            inner = "remote.";
        const char* name = gtk_widget_get_name(w);
        if (name && *name && std::strcmp(name, G_OBJECT_TYPE_NAME(w)) != 0) {
            const char* label = GTK_IS_BUTTON(w) ? gtk_button_get_label(GTK_BUTTON(w)) : nullptr;
            out.place(inner + name, w, label ? label : "");
        }
        if (GTK_IS_CONTAINER(w)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(w));
            for (GList* l = children; l; l = l->next)
                walk(out, GTK_WIDGET(l->data), inner, local_pane, remote_pane);
            g_list_free(children);
        }
    }

    static void rows(writer_t& out, file_manager::file_browser_view_t& pane,
                     const std::string& side) {
        GtkWidget* tree = pane.tree();
        out.place(side + ".path", pane.path_entry(), pane.current_path());
        if (pane.notice_shown())
            out.add("pane-notice." + side, 0, 0, 0, 0, true, "");
        if (auto* notice = dynamic_cast<file_manager::notice_dialog_t*>(pane.notice()))
            if (ui::image_button_t* ok = notice->ok_button())
                out.place(side + ".notice-ok", ui::widget_gtk(*ok), "");
        if (!tree || !gtk_widget_get_mapped(tree))
            return;
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree));
        GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(tree), 1);
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(tree));
        GdkRectangle visible;
        gtk_tree_view_get_visible_rect(GTK_TREE_VIEW(tree), &visible);
        GtkTreeIter it;
        if (!model || !column || !gtk_tree_model_get_iter_first(model, &it))
            return;
        do {
            GtkTreePath* path = gtk_tree_model_get_path(model, &it);
            GdkRectangle cell;
            gtk_tree_view_get_background_area(GTK_TREE_VIEW(tree), path, column, &cell);
            gchar* name = nullptr;
            gtk_tree_model_get(model, &it, 1, &name, -1);
            // Bin-window coordinates: inside the visible part only.
            if (cell.height > 0 && cell.y >= 0 && cell.y + cell.height <= visible.height) {
                int wx = 0, wy = 0, tx = 0, ty = 0;
                gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(tree), cell.x,
                                                                  cell.y, &wx, &wy);
                gtk_widget_translate_coordinates(tree, out.top, wx, wy, &tx, &ty);
                const bool chosen = gtk_tree_selection_path_is_selected(selection, path);
                out.add(side + ".row", out.ox + tx, out.oy + ty, cell.width, cell.height, true,
                        std::string(chosen ? "*" : "") + (name ? name : ""));
            }
            g_free(name);
            gtk_tree_path_free(path);
        } while (gtk_tree_model_iter_next(model, &it));
    }

    void question(writer_t& out) {
        using namespace file_manager;
        dialog_frame_t* shown = window_->question();
        if (!shown)
            return;
        auto place = [&](const std::string& name, ui::widget_t& w) {
            out.place(name, ui::widget_gtk(w), "");
        };
        // A "for all" box tells whether it is ticked.
        auto place_box = [&](const std::string& name, ui::check_button_t& box) {
            out.place(name, ui::widget_gtk(box), box.checked() ? "on" : "off");
        };
        if (auto* d = dynamic_cast<delete_confirm_dialog_t*>(shown)) {
            place("delete.apply", d->delete_button());
            place("delete.keep", d->keep_button());
            place_box("delete.repeat", d->repeat());
            place("cancel", d->cancel_button());
        } else if (auto* f = dynamic_cast<folder_conflict_dialog_t*>(shown)) {
            place("folder.yes", f->yes_button());
            place("folder.no", f->no_button());
            place_box("folder.repeat", f->repeat());
            place("cancel", f->cancel_button());
        } else if (auto* c = dynamic_cast<file_conflict_dialog_t*>(shown)) {
            place("file.replace", c->replace_row());
            place("file.skip", c->skip_row());
            place_box("file.repeat", c->repeat());
            place("cancel", c->cancel_button());
        }
    }

    void write_map() {
        if (!top_ || !window_ || map_.empty())
            return;
        GdkWindow* gdk = gtk_widget_get_window(top_);
        if (!gdk || !gtk_widget_get_mapped(top_))
            return;
        writer_t out;
        out.top = top_;
        gdk_window_get_origin(gdk, &out.ox, &out.oy);
        out.place("window", top_, "");
        walk(out, top_, "", ui::widget_gtk(window_->local_pane()),
             ui::widget_gtk(window_->remote_pane()));
        out.place("upload", window_->upload_button(), "");
        out.place("download", window_->download_button(), "");
        for (bool local : {true, false}) {
            file_manager::file_browser_view_t& pane =
                local ? window_->local_pane() : window_->remote_pane();
            const std::string side = local ? "local" : "remote";
            rows(out, pane, side);
            out.add(side + ".listings", 0, 0, 0, 0, true, std::to_string(pane.listings()));
            using menu_t = file_manager::file_browser_menu_t;
            const char* entries[] = {"rename", "transfer", "delete", "properties", "new-folder"};
            for (int i = menu_t::rename_item; i <= menu_t::new_folder_item; ++i)
                out.place(side + ".menu." + entries[i],
                          ui::widget_gtk(pane.menu().item(menu_t::item_t(i))), "");
        }
        question(out);
        // A name being edited in place: the list's own entry has the focus.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top_));
        if (focus && GTK_IS_ENTRY(focus) && gtk_widget_get_ancestor(focus, GTK_TYPE_TREE_VIEW))
            out.place("editor", focus, gtk_entry_get_text(GTK_ENTRY(focus)));
        if (window_->side_notice_shown())
            out.add("notice", 0, 0, 0, 0, true, "");
        for (const auto& item : window_->items())
            out.place("item", ui::widget_gtk(*item), item->state_text().c_str());
        out.add("clicks", 0, 0, 0, 0, true, std::to_string(handled_clicks.load()));
        out.add("keys", 0, 0, 0, 0, true, std::to_string(handled_keys.load()));
        if (out.out == written_)
            return;
        written_ = out.out;
        // Written aside and renamed, so a reader never sees half a map.
        const std::string temp = map_ + ".tmp";
        if (FILE* f = std::fopen(temp.c_str(), "w")) {
            std::fputs(written_.c_str(), f);
            std::fclose(f);
            std::rename(temp.c_str(), map_.c_str());
        }
    }

    ui::gui_app_t& app_;
    std::string map_;
    ::session::session_features_t features_{::session::road_connect, false};
    std::unique_ptr<ui::session::i_session_panel_t> panel_;
    file_manager::file_manager_window_t* window_ = nullptr;
    GtkWidget* top_ = nullptr;
    guint timer_ = 0;
    std::string written_;
};

}  // namespace

int main(int argc, char** argv) {
    // Ends with the test that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    std::string map;
    std::vector<char*> session_args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--map=", 6) == 0)
            map = argv[i] + 6;
        else
            session_args.push_back(argv[i]);
    }
    session_args.push_back(nullptr);
    base::ensure_utf8_locale();
    if (!gtk_init_check(nullptr, nullptr)) {
        say("cannot open the display");
        return 1;
    }
    g_object_set(gtk_settings_get_default(), "gtk-font-name", "DejaVu Sans 10",
                 "gtk-enable-animations", FALSE, nullptr);
    gdk_event_handler_set(&count_and_handle, nullptr, nullptr);
    char folder[] = "/tmp/file_manager_host.XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    const std::string user_file = std::string(folder) + "/user.conf";
    int code = 0;
    {
        app::config_store_t store;
        const std::string& defaults = app::config_default_table();
        store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        store.add_file_layer(app::config_layer_user, base::string_t(user_file.c_str()));
        host_app_t app(store);
        host_t host(app, map);

        standin::frontend_hooks_t hooks;
        hooks.files = [&host](standin::frontend_files_t& files) {
            files.set_channel_hooks(
                [&host](file_transfer::file_channel_t& channel) {
                    on_gtk([&host, &channel] { host.open(channel); });
                },
                // The channel stops only once the window let go of it.
                [&host] {
                    auto done = std::make_shared<std::promise<void>>();
                    std::future<void> closed = done->get_future();
                    on_gtk([&host, done] {
                        host.close();
                        done->set_value();
                    });
                    closed.wait();
                });
        };
        hooks.record = [&host](const prot::session_frame_pkt_t& frame) { host.on_record(frame); };
        std::thread session([&] {
            code = standin::frontend_main(int(session_args.size() - 1), session_args.data(), hooks);
            on_gtk([] { gtk_main_quit(); });
        });
        // Commands: their own thread, as the session's reads none.
        std::thread([&host] {
            for (std::string line; std::getline(std::cin, line);) {
                if (line.rfind("shot ", 0) == 0)
                    on_gtk([&host, path = line.substr(5)] { host.shot(path); });
                else if (line == "quit")
                    break;
            }
            // Ends the process: the session's thread may be waiting.
            on_gtk([] {
                say("quit");
                std::fflush(stdout);
                _exit(0);
            });
        }).detach();
        app.on_started();
        gtk_main();
        session.join();
        host.close();
    }
    unlink(user_file.c_str());
    unlink((user_file + ".lock").c_str());
    rmdir(folder);
    return code;
}
