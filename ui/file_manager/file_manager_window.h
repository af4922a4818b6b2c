// ui/file_manager/file_manager_window.h: the two-pane file manager of one
// session: this device on the left, the peer on the right, each a header
// (picture, name, Upload or Download, delete, new folder) above a pane,
// and a panel with one row per copy or delete job. The jobs' questions
// (delete confirmation, folder and file conflicts) show one at a time in
// place of the content and each answer goes to the file system that
// asked. While the peer does not allow file transfer a notice replaces
// its side. The window reaches its session only through
// `i_file_manager_session_t`; after `detach_session` it asks nothing of
// it any more. GUI thread only, except the file systems' events and the
// feature changes, which it posts to itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "session/file_transfer/file_system.h"
#include "ui/executor.h"
#include "ui/file_manager/browser_view.h"
#include "ui/file_manager/dialogs.h"
#include "ui/file_manager/file_conflict_dialog.h"
#include "ui/file_op_item.h"
#include "ui/widget.h"

namespace file_manager {

// One side of the session as its header shows it.
struct party_t {
    uint32_t client_id = 0;
    base::string_t alias;
    base::string_t display_name;
    std::string picture;  // encoded image bytes; empty: the built-in picture
};

// Told when a session feature's state changes (any thread).
class i_file_feature_listener_t {
public:
    virtual ~i_file_feature_listener_t();
    virtual void on_feature_changed(uint32_t feature, uint32_t state) = 0;
};

// What the window needs of its session.
class i_file_manager_session_t {
public:
    virtual ~i_file_manager_session_t();
    virtual file_transfer::file_system_t* local_file_source() = 0;
    virtual file_transfer::file_system_t* remote_file_source() = 0;
    virtual party_t local_party() = 0;
    virtual party_t remote_party() = 0;
    virtual std::string browser_start_path(bool remote) = 0;
    virtual void store_browser_path(bool remote, const std::string& path) = 0;
    // Bit 0 allowed, bit 3 supported.
    virtual uint32_t feature_state(uint32_t feature) = 0;
    virtual void add_feature_listener(i_file_feature_listener_t* listener) = 0;
    virtual void remove_feature_listener(i_file_feature_listener_t* listener) = 0;
};

// The session feature of file transfer.
inline constexpr uint32_t file_transfer_feature = 5;

class file_manager_window_t : public ui::container_t,
                              public file_transfer::registry_listener_t,
                              public i_delete_confirm_listener_t,
                              public i_file_browser_owner_t,
                              public i_folder_conflict_listener_t,
                              public i_file_conflict_listener_t,
                              public ui::i_file_op_item_listener_t,
                              public i_file_feature_listener_t {
public:
    file_manager_window_t(ui::gui_app_t& app, i_file_manager_session_t* session);
    ~file_manager_window_t() override;

    // The session ended: the window stops listening and asks nothing more
    // of it; what it shows stays.
    void detach_session();

    // Any thread: a job changed (`event` 5: a conflict may wait; 6 and 9:
    // a deletion may wait for its confirmation).
    void on_event(uint8_t event, file_transfer::file_transfer_t& record) override;
    void on_feature_changed(uint32_t feature, uint32_t state) override;

    // Header actions (`local`: this device's side).
    void transfer_selection(bool local) override;
    void delete_selection(bool local) override;
    void open_selection(bool local) override;
    void new_folder(bool local);
    std::string start_folder(file_browser_view_t& pane) override;
    void folder_changed(file_browser_view_t& pane, const std::string& path) override;

    // Answers of the questions.
    void confirm(int32_t job_id, uint32_t action, bool repeat) override;
    void cancel_delete(int32_t job_id) override;
    void resolve(int32_t job_id, uint32_t handle, uint32_t action, bool repeat) override;
    void cancel_conflict(int32_t job_id) override;
    void resolve_file(int32_t job_id, uint32_t handle, uint32_t action, bool repeat) override;
    void cancel_file(int32_t job_id) override;
    void on_close_clicked(ui::file_op_item_t& item) override;

    file_browser_view_t& local_pane() { return *local_pane_; }
    file_browser_view_t& remote_pane() { return *remote_pane_; }
    dialog_frame_t* question() const { return question_.get(); }
    bool side_notice_shown() const { return side_notice_ != nullptr; }
    const std::vector<std::unique_ptr<ui::file_op_item_t>>& items() const { return items_; }
    GtkWidget* upload_button() const { return upload_; }
    GtkWidget* download_button() const { return download_; }
    std::string party_text(bool local) const;

private:
    // Which source asked the question on screen.
    enum pending_t : int { pending_none = 0, pending_local = 1, pending_remote = 2 };

    void build_side(bool local);
    void fill_header(bool local);
    // The events gathered since the last refresh (bit n: event n).
    void flush_events();
    void refresh_events(uint32_t mask);
    void refresh(int code);
    // The job just answered is left out of the scan that follows an
    // answer: its source may not have moved on yet.
    void scan(int code, file_transfer::file_system_t* source, bool local, int32_t skip_id);
    void add_or_update_item(const file_transfer::file_transfer_t& job);
    void show_question(std::unique_ptr<dialog_frame_t> dialog, bool local);
    void close_question();
    // Closes the question and gives the source that asked it, or null.
    file_transfer::file_system_t* answered(int32_t job_id);
    void after_answer(int32_t job_id);
    void update_availability(uint32_t state);
    void set_availability(bool unavailable, bool denied);
    void close_side_notice();

    ui::gui_app_t& app_;
    i_file_manager_session_t* session_;
    base::logger_t logger_;
    ui::ui_dispatcher_t dispatcher_;
    file_transfer::file_system_t* local_source_ = nullptr;
    file_transfer::file_system_t* remote_source_ = nullptr;
    bool remote_attached_ = false;
    std::unique_ptr<file_browser_view_t> local_pane_;
    std::unique_ptr<file_browser_view_t> remote_pane_;
    GtkWidget* content_ = nullptr;
    GtkWidget* right_column_ = nullptr;
    GtkWidget* headers_[2] = {nullptr, nullptr};  // local, remote
    GtkWidget* pictures_[2] = {nullptr, nullptr};
    GtkWidget* names_[2] = {nullptr, nullptr};
    GtkWidget* upload_ = nullptr;
    GtkWidget* download_ = nullptr;
    GtkWidget* transfer_list_ = nullptr;
    std::unique_ptr<dialog_frame_t> question_;
    std::unique_ptr<notice_dialog_t> side_notice_;
    pending_t pending_ = pending_none;
    std::vector<int32_t> dismissed_;
    std::vector<std::unique_ptr<ui::file_op_item_t>> items_;
    // Events are gathered and refreshed once per turn of the main loop;
    // progress alone refreshes the rows at most every
    // `progress_interval_ms`, the rest later by a timer.
    std::atomic<uint32_t> posted_events_{0};
    uint32_t deferred_events_ = 0;
    unsigned progress_timer_ = 0;
    int64_t last_refresh_us_ = 0;
};

}  // namespace file_manager
