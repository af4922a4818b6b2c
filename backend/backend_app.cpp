#include "backend/backend_app.h"

#include <algorithm>

#include "backend/backend_session.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/threads/executor.h"
#include "codec/image.h"
#include "prot/controller_packets.h"
#include "service/platform/sys_info.h"
#include "x11/monitors.h"

namespace session {

audio_devices_t::~audio_devices_t() = default;
invitation_service_t::~invitation_service_t() = default;
screen_capture_t::~screen_capture_t() = default;

backend_app_t::backend_app_t() = default;

base::ref_ptr_t<codec::image_t> backend_app_t::wallpaper() { return nullptr; }

bool backend_app_t::system_info(prot::sysinfo_record_t& record) {
    service::sys_info_t info;
    info.collect();
    info.fill(record);
    return true;
}

backend_app_t::~backend_app_t() {
    // A session uses the derived parts, which are gone here.
    if (!sessions_.empty())
        base::logger_t("backend_app")
            .explode("%zu sessions outlive their application", sessions_.size());
}

void backend_app_t::destroy_sessions() {
    std::vector<std::unique_ptr<backend_session_t>> left;
    {
        base::mutex_guard_t lock(list_lock_);
        left.swap(sessions_);
    }
    // On the GUI thread, where an end routine of one of them may be running:
    // a session is never destroyed under its own end routine.
    gui_executor().invoke([&left] { left.clear(); });
    left.clear();
}

void backend_app_t::add_session(std::unique_ptr<backend_session_t> session) {
    if (!session)
        throw base::invalid_argument_exception_t("index");
    base::mutex_guard_t lock(list_lock_);
    sessions_.push_back(std::move(session));
}

std::unique_ptr<backend_session_t> backend_app_t::take_session(const backend_session_t& session) {
    std::unique_ptr<backend_session_t> taken;
    bool empty = false;
    {
        base::mutex_guard_t lock(list_lock_);
        auto it = std::find_if(sessions_.begin(), sessions_.end(),
                               [&](const auto& s) { return s.get() == &session; });
        if (it == sessions_.end())
            return nullptr;
        taken = std::move(*it);
        sessions_.erase(it);
        empty = sessions_.empty();
    }
    if (empty)
        on_sessions_empty();
    return taken;
}

void backend_app_t::monitors_changed(std::unique_ptr<base::monitor_list_t>) {}

void backend_app_t::for_each_session(const std::function<void(backend_session_t&)>& visit) {
    base::mutex_guard_t lock(list_lock_);
    for (const std::unique_ptr<backend_session_t>& s : sessions_)
        visit(*s);
}

uint32_t backend_app_t::session_count() const {
    base::mutex_guard_t lock(list_lock_);
    return uint32_t(sessions_.size());
}

std::vector<backend_session_t*> backend_app_t::sessions() const {
    std::vector<backend_session_t*> out;
    base::mutex_guard_t lock(list_lock_);
    for (const std::unique_ptr<backend_session_t>& s : sessions_)
        out.push_back(s.get());
    return out;
}

}  // namespace session
