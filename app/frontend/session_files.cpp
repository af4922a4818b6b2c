// app/frontend/session_files.cpp: the session page's file manager over a viewing
// session.
#include "app/frontend/session_files.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "frontend/session/frontend_session.h"
#include "frontend/session/session_features.h"
#include "frontend/session/session_preferences.h"
#include "session/file_transfer/remote.h"
#include "session/file_transfer/session.h"
#include "ui/file_manager/file_manager_window.h"
#include "ui/session/session_bar.h"
#include "ui/widget.h"

namespace app {
namespace {

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        return std::string();
    return name;
}

class session_file_manager_t final : public ui::session::i_session_panel_t,
                                     public file_manager::i_file_manager_session_t,
                                     public ::session::i_permission_listener_t {
public:
    session_file_manager_t(ui::gui_app_t& app, const session_files_t& files) : files_(files) {
        window_ = std::make_unique<file_manager::file_manager_window_t>(app, this);
    }
    ~session_file_manager_t() override {
        session_gone();
        window_.reset();
    }

    GtkWidget* widget() override { return ui::widget_gtk(*window_); }
    file_manager::file_manager_window_t& window() { return *window_; }
    void session_gone() override {
        if (gone_)
            return;
        window_->detach_session();
        if (files_.features)
            files_.features->remove_observer(this);
        gone_ = true;
        files_ = session_files_t();
    }

    file_transfer::file_system_t* local_file_source() override {
        return files_.channel ? &files_.channel->transfer_session() : nullptr;
    }
    file_transfer::file_system_t* remote_file_source() override {
        return files_.channel ? &files_.channel->client() : nullptr;
    }
    file_manager::party_t local_party() override {
        file_manager::party_t party;
        party.display_name = base::string_t(host_name().c_str());
        return party;
    }
    file_manager::party_t remote_party() override {
        file_manager::party_t party;
        if (!files_.peer)
            return party;
        const ::session::peer_info_t peer = files_.peer();
        party.client_id = peer.client_id;
        party.alias = peer.alias;
        party.display_name = peer.alias;
        return party;
    }
    std::string browser_start_path(bool remote) override {
        return files_.preferences ? files_.preferences->browser_start_path(remote).c_str()
                                  : std::string();
    }
    void store_browser_path(bool remote, const std::string& path) override {
        if (files_.preferences)
            (void)files_.preferences->set_browser_start_path(remote, base::string_t(path.c_str()));
    }
    uint32_t feature_state(uint32_t feature) override {
        return files_.features ? files_.features->feature_state(feature).bits() : 0;
    }
    void add_feature_listener(file_manager::i_file_feature_listener_t* listener) override {
        {
            std::lock_guard lock(listener_mutex_);
            listener_ = listener;
        }
        // Adding reports the current states at once.
        if (files_.features)
            files_.features->add_observer(this);
    }
    void remove_feature_listener(file_manager::i_file_feature_listener_t*) override {
        std::lock_guard lock(listener_mutex_);
        listener_ = nullptr;
    }
    // Any thread.
    void permission_changed(uint32_t index, uint32_t state) override {
        std::lock_guard lock(listener_mutex_);
        if (listener_)
            listener_->on_feature_changed(index, state);
    }

private:
    session_files_t files_;
    bool gone_ = false;
    std::mutex listener_mutex_;
    file_manager::i_file_feature_listener_t* listener_ = nullptr;
    std::unique_ptr<file_manager::file_manager_window_t> window_;
};

}  // namespace

std::unique_ptr<ui::session::i_session_panel_t> make_session_file_manager(
    ui::gui_app_t& app, const session_files_t& files) {
    if (!files.channel)
        return nullptr;
    return std::make_unique<session_file_manager_t>(app, files);
}

file_manager::file_manager_window_t* file_manager_window_of(ui::session::i_session_panel_t& panel) {
    auto* ours = dynamic_cast<session_file_manager_t*>(&panel);
    return ours ? &ours->window() : nullptr;
}

session_files_t files_of(::session::frontend_session_t& session) {
    session_files_t files;
    files.channel = &session.file_channel();
    files.features = &session.features();
    files.preferences = &session.preferences();
    files.peer = [&session] { return session.peer_info(); };
    return files;
}

void add_file_manager_companion(ui::session::session_companions_t& companions, ui::gui_app_t& app,
                                ::session::frontend_session_t& session) {
    companions.file_manager = [&app, &session](const ::session::session_status_t*) {
        return make_session_file_manager(app, files_of(session));
    };
}

}  // namespace app
