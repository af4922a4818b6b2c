// ui/session/chat_model.cpp: the chat of one session and its log.
#include "ui/session/chat_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/system/folders.h"
#include "base/time/time_format.h"
#include "ui/gui_app.h"
#include "ui/images.h"

namespace ui::session {

namespace {

struct status_row_t {
    int32_t kind;
    const char* key;
    const embedded_image_t* icon;
};

const status_row_t status_rows[] = {
    {chat_request_sent, "qx.status.chat.session.request.sent", &images::chat_request},
    {chat_request_received, "qx.status.chat.session.request.received", &images::chat_request},
    {chat_request_canceled, "qx.status.chat.session.request.canceled", &images::chat_end},
    {chat_request_rejected, "qx.status.chat.session.request.rejected", &images::chat_rejected},
    {chat_session_started, "qx.status.chat.session.started", &images::chat_start},
    {chat_session_closed, "qx.status.chat.session.closed", &images::chat_end},
    {chat_vpn_started, "qx.status.chat.vpn.started", &images::chat_vpn},
    {chat_vpn_stopped, "qx.status.chat.vpn.stopped", &images::chat_vpn_off},
};

const status_row_t* status_row(int32_t kind) {
    for (const status_row_t& row : status_rows)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

// `format` with its first two "%s" replaced by `a` and `b`; the texts are
// never read as a format themselves.
base::string_t fill_two(const base::string_t& format, const base::string_t& a,
                        const base::string_t& b) {
    std::string text = format.c_str();
    for (const base::string_t* value : {&a, &b}) {
        const size_t at = text.find("%s");
        if (at == std::string::npos)
            break;
        text.replace(at, 2, value->c_str());
    }
    return base::string_t(text.c_str());
}

// Writes all of `bytes`; false on the first failure.
bool write_all(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

}  // namespace

const char* chat_status_key(int32_t kind) {
    const status_row_t* row = status_row(kind);
    return row ? row->key : nullptr;
}

const embedded_image_t* chat_status_icon(int32_t kind) {
    const status_row_t* row = status_row(kind);
    return row ? row->icon : nullptr;
}

base::string_t chat_cut_text(const base::string_t& text, bool* was_cut) {
    if (was_cut)
        *was_cut = false;
    if (text.length() <= chat_max_text_bytes)
        return text;
    // Back to the first byte of a UTF-8 sequence.
    size_t end = chat_max_text_bytes;
    const char* bytes = text.c_str();
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    if (was_cut)
        *was_cut = true;
    base::string_t cut = text.substr(0, int32_t(end));
    cut += "\xE2\x80\xA6";  // "…"
    return cut;
}

i_chat_observer_t::~i_chat_observer_t() = default;

// ---- chat_log_t

chat_log_t::chat_log_t(const base::config_store_t& config) : config_(config) {}
chat_log_t::~chat_log_t() = default;

base::string_t chat_log_t::log_path(uint32_t client_id) const {
    base::config_value_t mode_value(config_, mode_key);
    const uint32_t mode = *mode_value.load_u32();
    if (mode == 0)
        return base::string_t();
    const base::string_t file = base::string_t::format("%u.txt", client_id);
    if (mode == 2) {
        base::string_t folder;
        (void)config_.get_from(base::config_store_t::all_layers, base::string_t(folder_key), folder,
                               nullptr, nullptr);
        if (folder.empty())
            return base::string_t();
        return base::path_append(folder, file);
    }
    base::string_t base = documents_.empty() ? base::documents_folder() : documents_;
    base::path_append(base, "Quenlix");
    (void)base::make_directory(base);
    base::string_t folder = base;
    base::path_append(folder, "chat");
    if (base::make_directory(folder) != base::io_ok) {
        logger_.info("the chat folder %s cannot be made: the chat is not logged", folder.c_str());
        return base::string_t();
    }
    return base::path_append(folder, file);
}

void chat_log_t::append_line(uint32_t client_id, const base::string_t& name,
                             const base::string_t& text) {
    const bool first = transcript_.empty();
    if (!first)
        transcript_ += "\n";
    base::string_t line = name;
    line += ": ";
    line += text;
    const base::string_t path = log_path(client_id);
    if (!path.empty()) {
        // Never through a link planted in the log folder.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                              S_IRUSR | S_IWUSR);
        if (fd < 0) {
            logger_.warning("the chat log %s cannot be opened (errno %d)", path.c_str(), errno);
        } else {
            bool ok = true;
            if (first) {
                const base::string_t header = base::string_t::format(
                    "\n------ %s ------\n", base::format_local_datetime().c_str());
                ok = write_all(fd, header.c_str(), header.length());
            }
            ok = ok && write_all(fd, line.c_str(), line.length()) && write_all(fd, "\n", 1);
            if (!ok)
                logger_.warning("the chat log %s cannot be written (errno %d)", path.c_str(),
                                errno);
            ::close(fd);
        }
    }
    transcript_ += line;
}

// ---- chat_model_t

// The backend session of an incoming-session record as the chat's source.
// The record unbinds from its backend's threads: the session is let go at
// once, the source itself is replaced on the GUI thread.
class chat_model_t::backend_source_t : public ::session::i_chat_source_t {
public:
    explicit backend_source_t(service::backend_session_t& session) : session_(&session) {}
    void clear() { session_.store(nullptr); }
    ::session::chat_peer_t peer_info() const override {
        ::session::chat_peer_t peer;
        service::backend_session_t* session = session_.load();
        if (!session)
            return peer;  // client ID 0: no line
        const service::peer_identity_t identity = session->peer_identity();
        peer.client_id = identity.client_id;
        peer.alias = identity.address;
        peer.user_name = identity.user_name;
        peer.picture = identity.picture;
        return peer;
    }
    uint64_t running_time() const override {
        service::backend_session_t* session = session_.load();
        return session ? session->elapsed_time(0, 0) : 0;
    }
    base::string_t vpn_local_address() const override { return base::string_t(); }
    base::string_t vpn_remote_address() const override { return base::string_t(); }

private:
    std::atomic<service::backend_session_t*> session_;
};

chat_model_t::chat_model_t(gui_app_t& app, ::session::i_chat_sender_t* sender)
    : app_(app), sender_(sender), log_(app.config()) {
    ui_dispatcher_init(dispatcher_, app.executor(), this);
}

chat_model_t::~chat_model_t() {
    ui_dispatcher_detach(dispatcher_);
    const std::vector<i_chat_observer_t*> observers = observers_;
    observers_.clear();
    for (i_chat_observer_t* observer : observers)
        observer->model_detached();
}

bool chat_model_t::on_gui() const { return app_.is_gui_thread(); }

void chat_model_t::set_source(::session::i_chat_source_t* source) { source_ = source; }

void chat_model_t::attach() { (void)ui_dispatcher_attach(dispatcher_); }

void chat_model_t::detach() {
    if (on_gui()) {
        ui_dispatcher_detach(dispatcher_);
        return;
    }
    // A detach waits for the GUI thread, which may be waiting for the
    // caller (a backend thread ending the session): it is queued behind
    // the calls posted before it instead.
    (void)app_.executor().post(base::closure_t([this] { ui_dispatcher_detach(dispatcher_); }),
                               this);
}

void chat_model_t::bind(service::backend_session_t* session) {
    auto apply = [this, session] {
        std::unique_ptr<backend_source_t> next;
        if (session)
            next = std::make_unique<backend_source_t>(*session);
        set_source(next.get());
        std::lock_guard<std::mutex> lock(bind_mutex_);
        backend_source_ = std::move(next);
    };
    if (on_gui()) {
        apply();
        return;
    }
    // Never waits for the GUI thread, which may be waiting for the caller.
    if (!session) {
        std::lock_guard<std::mutex> lock(bind_mutex_);
        if (backend_source_)
            backend_source_->clear();
    }
    (void)app_.executor().post(base::closure_t(apply), this);
}

base::string_t chat_model_t::my_name() const { return translate(app_, "qx.chat.myself"); }

void chat_model_t::add_line(int32_t kind, uint32_t client_id, const base::string_t& name,
                            const base::string_t& text, bool remote,
                            const embedded_image_t* picture) {
    if (client_id == 0)
        return;
    auto line = std::make_unique<chat_line_t>();
    line->kind = kind;
    line->time = base::format_clock();
    line->name = name;
    line->text = text;
    line->remote = remote;
    line->picture = picture;
    const chat_line_t& added = *line;
    lines_.push_back(std::move(line));
    if (kind == 0)
        log_.append_line(client_id, name, text);
    // An observer may remove itself (or another) while it is told.
    const std::vector<i_chat_observer_t*> observers = observers_;
    for (i_chat_observer_t* observer : observers) {
        if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
            continue;
        observer->line_added(added);
        if (kind == 0 && remote)
            observer->attention();
    }
}

void chat_model_t::receive_text(const base::string_t& text) {
    if (!on_gui()) {
        ui_dispatcher_post(dispatcher_, base::closure_t([this, text] { receive_text(text); }),
                           this);
        return;
    }
    if (!source_)
        return;
    bool was_cut = false;
    const base::string_t kept = chat_cut_text(text, &was_cut);
    const ::session::chat_peer_t peer = source_->peer_info();
    if (was_cut)
        logger_.info("a chat text of %u bytes from %u was cut", text.length(), peer.client_id);
    add_line(0, peer.client_id, ::session::chat_display_name(peer), kept, true, nullptr);
}

void chat_model_t::send_text(const base::string_t& text) {
    if (!on_gui()) {
        ui_dispatcher_post(dispatcher_, base::closure_t([this, text] { send_text(text); }), this);
        return;
    }
    if (!source_ || !sender_ || text.empty())
        return;
    const base::string_t kept = chat_cut_text(text);
    sender_->send_text(kept);
    add_own_line(kept);
}

void chat_model_t::add_sent(const base::string_t& text) {
    if (!on_gui()) {
        ui_dispatcher_post(dispatcher_, base::closure_t([this, text] { add_sent(text); }), this);
        return;
    }
    if (!source_ || text.empty())
        return;
    add_own_line(chat_cut_text(text));
}

void chat_model_t::add_own_line(const base::string_t& text) {
    add_line(0, source_->peer_info().client_id, my_name(), text, false, nullptr);
}

void chat_model_t::add_status(int32_t kind, uint32_t client_id, const base::string_t& name,
                              bool remote) {
    if (!on_gui()) {
        ui_dispatcher_post(dispatcher_, base::closure_t([this, kind, client_id, name, remote] {
                               add_status(kind, client_id, name, remote);
                           }),
                           this);
        return;
    }
    const char* key = chat_status_key(kind);
    if (!key)
        return;
    base::string_t text = translate(app_, key);
    if (kind == chat_session_closed) {
        if (!source_)
            return;
        text = base::string_t::format("%s (%s)", text.c_str(),
                                      base::format_duration(source_->running_time(), true).c_str());
    } else if (kind == chat_vpn_started) {
        if (!source_)
            return;
        text = fill_two(text, source_->vpn_local_address(), source_->vpn_remote_address());
    }
    add_line(kind, client_id, name, text, remote, chat_status_icon(kind));
}

void chat_model_t::add_status_line(uint32_t code, uint32_t client_id,
                                   const base::string_t& display_name, bool flag) {
    add_status(int32_t(code), client_id, display_name, flag);
}

void chat_model_t::add_observer(i_chat_observer_t* observer) {
    if (!on_gui()) {
        ui_dispatcher_post(dispatcher_,
                           base::closure_t([this, observer] { add_observer(observer); }), this);
        return;
    }
    if (!observer)
        return;
    observers_.push_back(observer);
    for (const auto& line : lines_)
        observer->line_added(*line);
}

void chat_model_t::remove_observer(i_chat_observer_t* observer) {
    if (!on_gui()) {
        ui_dispatcher_post(dispatcher_,
                           base::closure_t([this, observer] { remove_observer(observer); }), this);
        return;
    }
    auto it = std::find(observers_.begin(), observers_.end(), observer);
    if (it != observers_.end())
        observers_.erase(it);
    if (observer)
        observer->model_detached();
}

void chat_model_t::open_log() {
    if (!source_)
        return;
    const base::string_t path = log_.log_path(source_->peer_info().client_id);
    if (path.empty())
        return;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        ::close(fd);
    (void)app_.launch_uri(base::string_t("file://") + path);
}

base::string_t chat_model_t::transcript() const { return log_.transcript(); }

std::vector<chat_model_t::entry_t> chat_model_t::entries() const {
    std::vector<entry_t> out;
    out.reserve(lines_.size());
    for (const auto& line : lines_) {
        entry_t e;
        if (line->kind != 0) {
            e.kind = kind_t::status;
            e.code = uint32_t(line->kind);
        } else {
            e.kind = line->remote ? kind_t::received : kind_t::sent;
            e.own = !line->remote;
        }
        e.text = line->text;
        e.name = line->name;
        out.push_back(std::move(e));
    }
    return out;
}

uint32_t chat_model_t::item_count() const { return uint32_t(lines_.size()); }

}  // namespace ui::session
