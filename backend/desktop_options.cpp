#include "backend/desktop_options.h"

#include <algorithm>

#include "base/log/log.h"
#include "x11/monitors.h"

namespace session {
namespace {

const base::logger_t& desktop_options_logger() {
    static const base::logger_t log("desktop_options");
    return log;
}

}  // namespace

desktop_options_t::desktop_options_t(monitor_source_t monitors)
    : monitor_source_(std::move(monitors)) {
    for (uint32_t i = 0; i < option_count; ++i) {
        options_[i].saved = read_desktop(i);
        options_[i].current = options_[i].saved;
    }
}

desktop_options_t::desktop_options_t(empty_t) : empty_(true) {}

desktop_options_t::~desktop_options_t() {
    if (empty_)
        return;
    base::mutex_guard_t lock(mutex_);
    for (uint32_t i = option_count; i-- > 0;)
        if (options_[i].applied)
            write_desktop(i, options_[i].saved);
    if (monitors_)
        for (uint32_t i = 0; i < monitors_->count(); ++i)
            monitors_->at(i)->restore_mode();
}

void desktop_options_t::set(uint32_t index, bool value) {
    if (empty_ || index >= option_count)
        return;
    base::mutex_guard_t lock(mutex_);
    options_[index].current = value;
}

void desktop_options_t::set_and_apply(uint32_t index, bool value) {
    if (empty_)
        return;
    set(index, value);
    apply_all();
}

void desktop_options_t::reset(uint32_t index) {
    if (empty_ || index >= option_count)
        return;
    base::mutex_guard_t lock(mutex_);
    options_[index].current = options_[index].saved;
}

void desktop_options_t::apply_all() {
    if (empty_)
        return;
    base::mutex_guard_t lock(mutex_);
    for (uint32_t i = 0; i < option_count; ++i) {
        options_[i].applied = true;
        write_desktop(i, options_[i].current);
    }
}

void desktop_options_t::reset_all() {
    if (empty_)
        return;
    base::mutex_guard_t lock(mutex_);
    for (option_t& o : options_)
        o.current = o.saved;
}

base::monitor_list_t* desktop_options_t::monitors_locked() {
    if (!monitors_)
        monitors_ = monitor_source_ ? monitor_source_() : base::monitor_list_t::query();
    return monitors_.get();
}

bool desktop_options_t::set_monitor_resolution(const base::string_t& monitor,
                                               const base::size_t& size) {
    if (empty_)
        return false;
    base::mutex_guard_t lock(mutex_);
    base::monitor_list_t* list = monitors_locked();
    base::monitor_t* found = list ? list->find(monitor) : nullptr;
    if (!found) {
        desktop_options_logger().warning("no monitor %s to change",
                                         monitor.empty() ? "(primary)" : monitor.c_str());
        return false;
    }
    return found->set_best_mode(size);
}

bool desktop_options_t::resize_monitor(const base::string_t& monitor, const base::size_t& size,
                                       uint32_t session) {
    if (empty_)
        return false;
    base::mutex_guard_t lock(mutex_);
    base::monitor_list_t* list = monitors_locked();
    base::monitor_t* found = list ? list->find(monitor) : nullptr;
    if (!found) {
        desktop_options_logger().warning("no monitor %s to resize",
                                         monitor.empty() ? "(primary)" : monitor.c_str());
        return false;
    }
    bool fitted = false;
    if (!found->set_best_mode(size, &fitted) || !fitted) {
        desktop_options_logger().warning("no mode of %s fits %d x %d", found->name().c_str(),
                                         size.cx, size.cy);
        return false;
    }
    if (std::find(resizing_sessions_.begin(), resizing_sessions_.end(), session) ==
        resizing_sessions_.end())
        resizing_sessions_.push_back(session);
    return true;
}

void desktop_options_t::restore_monitor(const base::string_t& monitor) {
    if (empty_)
        return;
    base::mutex_guard_t lock(mutex_);
    base::monitor_list_t* list = monitors_ ? monitors_.get() : nullptr;
    if (base::monitor_t* found = list ? list->find(monitor) : nullptr)
        found->restore_mode();
}

void desktop_options_t::session_ended(uint32_t session) {
    if (empty_)
        return;
    base::mutex_guard_t lock(mutex_);
    auto at = std::find(resizing_sessions_.begin(), resizing_sessions_.end(), session);
    if (at == resizing_sessions_.end())
        return;
    resizing_sessions_.erase(at);
    if (!resizing_sessions_.empty() || !monitors_)
        return;
    desktop_options_logger().info("the last resizing session ended: modes put back");
    base::monitor_list_t::iterator_t it(*monitors_);
    for (it.begin(); it.valid(); it.next())
        it.get()->restore_mode();
}

bool desktop_options_t::look_up_monitor(const base::string_t& monitor) {
    if (empty_)
        return false;
    base::mutex_guard_t lock(mutex_);
    base::monitor_list_t* list = monitors_locked();
    if (!list || !list->find(monitor)) {
        desktop_options_logger().info("no monitor %s",
                                      monitor.empty() ? "(primary)" : monitor.c_str());
        return false;
    }
    return true;
}

bool desktop_options_t::current(uint32_t index) const {
    base::mutex_guard_t lock(mutex_);
    return index < option_count && options_[index].current;
}

bool desktop_options_t::applied(uint32_t index) const {
    base::mutex_guard_t lock(mutex_);
    return index < option_count && options_[index].applied;
}

uint32_t desktop_options_t::desktop_writes() const {
    base::mutex_guard_t lock(mutex_);
    return desktop_writes_;
}

void desktop_options_t::write_desktop(uint32_t, bool) {
    // X11 has no such desktop settings: the value stays stored only.
}

}  // namespace session
