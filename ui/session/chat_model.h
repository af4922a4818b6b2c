// ui/session/chat_model.h: the chat of one session. The session controller
// (or the incoming-session record of the accept window) feeds it the
// peer's text and the session's status events; the local user's text goes
// out through the model's sender. The model keeps every line in order,
// hands each new line to its observers (chat windows) and appends every
// text line to the per-peer chat log.
//
// Threads: lines, observers, the transcript and the log file are touched
// on the GUI thread only. receive_text, send_text, add_status,
// add_observer and remove_observer called elsewhere are posted there in
// order (while the model is attached; dropped otherwise).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "frontend/session/chat_seams.h"
#include "service/sessions/accept_item.h"
#include "ui/executor.h"

namespace base {
class config_store_t;
}

namespace ui {
class gui_app_t;
struct embedded_image_t;
}  // namespace ui

namespace ui::session {

// Status kinds of chat lines (0 is a text line).
enum chat_status_kind : int32_t {
    chat_request_sent = 5,
    chat_request_received = 6,
    chat_request_canceled = 7,
    chat_request_rejected = 8,
    chat_session_started = 9,
    chat_session_closed = 10,
    chat_vpn_started = 14,
    chat_vpn_stopped = 15,
};

// The translation key and icon of a status kind; null key for a kind that
// is not a status.
const char* chat_status_key(int32_t kind);
const embedded_image_t* chat_status_icon(int32_t kind);

// Peer texts above this many bytes are cut (at a character boundary) and
// marked before they become a line, a widget and a log line.
inline constexpr size_t chat_max_text_bytes = 16 * 1024;
// `text` cut to at most chat_max_text_bytes followed by "…" when longer.
base::string_t chat_cut_text(const base::string_t& text, bool* was_cut = nullptr);

// One line; owned by the model until it is destroyed, so observers may
// keep pointers to lines while the model lives.
struct chat_line_t {
    int32_t kind = 0;     // 0 text, else chat_status_kind
    base::string_t time;  // local "HH:MM" of creation
    base::string_t name;
    base::string_t text;
    bool remote = false;
    const embedded_image_t* picture = nullptr;  // the status kind's icon
};

// Chat windows. GUI thread.
class i_chat_observer_t {
public:
    virtual void line_added(const chat_line_t& line) = 0;
    // A line from the peer arrived (after its line_added).
    virtual void attention() = 0;
    // The observer was removed, or the model is going away.
    virtual void model_detached() = 0;
    virtual ~i_chat_observer_t();
};

// The transcript of a model and its log file "<client ID>.txt".
// "qx.privacy.chat.path_cfg" 0: no file; 2: in "qx.privacy.chat.path"
// (none when empty); otherwise in <documents>/Quenlix/chat. Files are
// created 0600 and the automatic folders 0700: they hold what the peer
// wrote.
class chat_log_t {
public:
    static constexpr const char* mode_key = "qx.privacy.chat.path_cfg";
    static constexpr const char* folder_key = "qx.privacy.chat.path";

    explicit chat_log_t(const base::config_store_t& config);
    ~chat_log_t();

    // Empty when logging is off or the folder cannot be made. A mode that
    // is not a number throws base::strconv_exception_t (logged).
    base::string_t log_path(uint32_t client_id) const;
    // Adds "name: text" to the transcript and, when there is a file, to it
    // (a header before the model's first line).
    void append_line(uint32_t client_id, const base::string_t& name, const base::string_t& text);
    // Every text line so far, joined by "\n".
    const base::string_t& transcript() const { return transcript_; }
    // Where the automatic folder goes instead of the user's documents
    // folder (which a process reads once); empty: the documents folder.
    void set_documents_folder(const base::string_t& folder) { documents_ = folder; }

private:
    base::logger_t logger_{"chat_log"};
    const base::config_store_t& config_;
    base::string_t transcript_;
    base::string_t documents_;
};

class chat_model_t : public service::session_chat_t, public ::session::i_chat_sender_t {
public:
    // `sender` is borrowed for the model's life; may be null (nothing is
    // sent, as for a record whose owner sends itself).
    chat_model_t(gui_app_t& app, ::session::i_chat_sender_t* sender);
    ~chat_model_t() override;

    // The source is borrowed until replaced; null clears it.
    void set_source(::session::i_chat_source_t* source);

    void receive_text(const base::string_t& text);
    void send_text(const base::string_t& text) override;
    // Opens the peer's log file with the desktop's application (created
    // when missing); nothing while logging is off or without a source.
    void open_log();
    const std::vector<std::unique_ptr<chat_line_t>>& lines() const { return lines_; }
    base::string_t my_name() const;
    chat_log_t& log() { return log_; }
    void add_status(int32_t kind, uint32_t client_id, const base::string_t& name, bool remote);
    // A null observer is ignored; a new one hears every existing line.
    void add_observer(i_chat_observer_t* observer);
    // Removes its first registration; model_detached in any case.
    void remove_observer(i_chat_observer_t* observer);

    // The incoming-session record's calls. add_sent records the local
    // user's line that the record already sent; bind makes the backend
    // session the source.
    void add_status_line(uint32_t code, uint32_t client_id, const base::string_t& display_name,
                         bool flag) override;
    void add_received(const base::string_t& text) override { receive_text(text); }
    void add_sent(const base::string_t& text) override;
    void request(uint64_t, uint64_t) override {}
    base::string_t transcript() const override;
    void bind(service::backend_session_t* session) override;
    void attach() override;
    void detach() override;

    // The lines as the accept window's panel reads them. GUI thread.
    enum class kind_t : uint32_t { status, received, sent };
    struct entry_t {
        kind_t kind = kind_t::status;
        uint32_t code = 0;
        base::string_t text;
        base::string_t name;
        bool own = false;
    };
    std::vector<entry_t> entries() const;
    uint32_t item_count() const;

private:
    class backend_source_t;

    bool on_gui() const;
    void add_line(int32_t kind, uint32_t client_id, const base::string_t& name,
                  const base::string_t& text, bool remote, const embedded_image_t* picture);
    void add_own_line(const base::string_t& text);

    base::logger_t logger_{"chat_model"};
    gui_app_t& app_;
    ui_dispatcher_t dispatcher_;
    ::session::i_chat_source_t* source_ = nullptr;
    ::session::i_chat_sender_t* sender_;
    std::mutex bind_mutex_;  // backend_source_ against an unbind elsewhere
    std::unique_ptr<backend_source_t> backend_source_;
    std::vector<std::unique_ptr<chat_line_t>> lines_;
    chat_log_t log_;
    std::vector<i_chat_observer_t*> observers_;
};

}  // namespace ui::session
