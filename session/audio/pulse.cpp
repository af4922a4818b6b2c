// session/audio/pulse.cpp
#include "session/audio/pulse.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <type_traits>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "session/audio/pulse_call.h"

namespace audio {
namespace {

const base::logger_t& pulse_logger() {
    static const base::logger_t log("pulse");
    return log;
}

base::string_t pulse_text(const char* text) { return base::string_t(text ? text : ""); }

int64_t pulse_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::mutex& pulse_names_mutex() {
    static std::mutex mutex;
    return mutex;
}

pulse_library_names_t& pulse_names() {
    static pulse_library_names_t names;
    return names;
}

}  // namespace

void set_pulse_library_names(const pulse_library_names_t* names) {
    std::lock_guard lock(pulse_names_mutex());
    pulse_names() = names ? *names : pulse_library_names_t{};
}

pulse_api_t::pulse_api_t() = default;
pulse_api_t::~pulse_api_t() { unload(); }

void pulse_api_t::load() {
    pulse_library_names_t names;
    {
        std::lock_guard lock(pulse_names_mutex());
        names = pulse_names();
    }
    (void)libpulse.load(names.pulse[0], names.pulse[1], names.pulse[2]);
    (void)libpulse_simple.load(names.simple[0], names.simple[1], names.simple[2]);
#define QX_PULSE_ENTRY(name)                                                                \
    {                                                                                       \
        const base::dynamic_library_t& lib =                                                \
            std::string_view(#name).starts_with("pa_simple_") ? libpulse_simple : libpulse; \
        name##_symbol = lib.handle() ? lib.symbol(#name) : nullptr;                         \
    }
#include "session/audio/pulse_entries.inc"
#undef QX_PULSE_ENTRY
}

void pulse_api_t::unload() {
#define QX_PULSE_ENTRY(name) name##_symbol = nullptr;
#include "session/audio/pulse_entries.inc"
#undef QX_PULSE_ENTRY
    if (libpulse_simple.handle())
        libpulse_simple.unload();
    if (libpulse.handle())
        libpulse.unload();
}

bool pulse_libraries_present() {
    pulse_api_t api;
    api.load();
    const bool present = api.present();
    api.unload();
    return present;
}

pulse_context_t::pulse_context_t() { api_.load(); }

pulse_context_t::~pulse_context_t() {
    disconnect();
    api_.unload();
}

template <typename F>
bool pulse_context_t::wait_for(F done, int64_t deadline_ns) {
    std::unique_lock lock(mutex_);
    while (!done()) {
        const int64_t left = deadline_ns - pulse_now_ns();
        if (left <= 0)
            return false;
        changed_.wait_for(lock, std::chrono::nanoseconds(left));
    }
    return true;
}

bool pulse_context_t::connect(uint32_t timeout_ms) {
    if (!api_.present())
        throw base::exception_t(base::string_t(missing_text));
    const int64_t deadline = pulse_now_ns() + int64_t(timeout_ms) * 1000000;
    {
        // A connection made again after a failed one waits for its own answer.
        std::lock_guard lock(mutex_);
        step_ = step_t::connecting;
    }
    loop_ = QX_PA(api_, pa_threaded_mainloop_new);
    if (loop_ == nullptr)
        return false;
    QX_PA(api_, pa_threaded_mainloop_set_name, loop_, "pa");
    context_ =
        QX_PA(api_, pa_context_new, QX_PA(api_, pa_threaded_mainloop_get_api, loop_), "Quenlix");
    if (context_ == nullptr) {
        disconnect();
        return false;
    }
    QX_PA(api_, pa_context_set_state_callback, context_, &pulse_context_t::on_state, this);
    if (QX_PA(api_, pa_context_connect, context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        disconnect();
        return false;
    }
    connected_ = true;
    if (QX_PA(api_, pa_threaded_mainloop_start, loop_) < 0) {
        disconnect();
        return false;
    }
    started_ = true;
    if (!wait_for([this] { return step_ != step_t::connecting; }, deadline))
        pulse_logger().warning("the sound server did not answer within %u ms", timeout_ms);
    return true;
}

bool pulse_context_t::ready() const {
    std::lock_guard lock(mutex_);
    return step_ == step_t::ready;
}

void pulse_context_t::on_state(pa_context* context, void* self) {
    auto* me = static_cast<pulse_context_t*>(self);
    const pa_context_state_t state = QX_PA(me->api_, pa_context_get_state, context);
    step_t step = step_t::connecting;
    if (state == PA_CONTEXT_READY) {
        step = step_t::ready;
    } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        if (state == PA_CONTEXT_FAILED) {
            const int error = QX_PA(me->api_, pa_context_errno, context);
            const char* text = QX_PA(me->api_, pa_strerror, error);
            pulse_logger().error("Connection to PulseAudio server failed with Error %d (\"%s\")",
                                 error, text ? text : "");
        }
        step = step_t::failed;
    } else {
        return;
    }
    std::lock_guard lock(me->mutex_);
    me->step_ = step;
    me->changed_.notify_all();
}

void pulse_context_t::on_server(pa_context*, const pa_server_info* info, void* self) {
    auto* me = static_cast<pulse_context_t*>(self);
    std::lock_guard lock(me->mutex_);
    if (info != nullptr) {
        me->default_sink_ = pulse_text(info->default_sink_name);
        me->default_source_ = pulse_text(info->default_source_name);
    }
    me->server_done_ = true;
    me->changed_.notify_all();
}

namespace {

// A sink or a source as the lists hold it; only the monitor's fields are
// named apart in the two records.
template <typename Info>
pulse_device_info_t device_of(const Info& info, uint32_t monitor_index, const char* monitor_name) {
    pulse_device_info_t d;
    d.name = pulse_text(info.name);
    d.description = pulse_text(info.description);
    d.index = info.index;
    d.format = uint32_t(info.sample_spec.format);
    d.rate = info.sample_spec.rate;
    d.channels = info.sample_spec.channels;
    d.monitor_index = monitor_index;
    d.monitor_name = pulse_text(monitor_name);
    return d;
}

}  // namespace

void pulse_context_t::list_step(device_list_t& list, pulse_device_info_t* device) {
    std::lock_guard lock(mutex_);
    if (device == nullptr) {
        list.shown = std::move(list.pending);
        list.pending.clear();
        list.done = true;
        changed_.notify_all();
        return;
    }
    list.pending.push_back(std::move(*device));
}

void pulse_context_t::on_sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* me = static_cast<pulse_context_t*>(self);
    if (eol != 0 || info == nullptr)
        return me->list_step(me->sinks_, nullptr);
    pulse_device_info_t d = device_of(*info, info->monitor_source, info->monitor_source_name);
    me->list_step(me->sinks_, &d);
}

void pulse_context_t::on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* me = static_cast<pulse_context_t*>(self);
    if (eol != 0 || info == nullptr)
        return me->list_step(me->sources_, nullptr);
    pulse_device_info_t d = device_of(*info, info->monitor_of_sink, info->monitor_of_sink_name);
    me->list_step(me->sources_, &d);
}

bool pulse_context_t::query(uint32_t timeout_ms) {
    if (!ready())
        return false;
    const int64_t deadline = pulse_now_ns() + int64_t(timeout_ms) * 1000000;
    {
        std::lock_guard lock(mutex_);
        server_done_ = sinks_.done = sources_.done = false;
        sinks_.shown.clear();
        sources_.shown.clear();
    }
    // Requests go out under the loop's lock: its thread runs beside us.
    QX_PA(api_, pa_threaded_mainloop_lock, loop_);
    pa_operation* ops[3] = {
        QX_PA(api_, pa_context_get_server_info, context_, &pulse_context_t::on_server, this),
        QX_PA(api_, pa_context_get_sink_info_list, context_, &pulse_context_t::on_sink, this),
        QX_PA(api_, pa_context_get_source_info_list, context_, &pulse_context_t::on_source, this),
    };
    QX_PA(api_, pa_threaded_mainloop_unlock, loop_);
    bool all = ops[0] != nullptr;
    if (all) {
        all = wait_for([this] { return server_done_ && sinks_.done && sources_.done; }, deadline);
        if (!all)
            pulse_logger().warning("the sound server's lists did not come within %u ms",
                                   timeout_ms);
    }
    QX_PA(api_, pa_threaded_mainloop_lock, loop_);
    for (pa_operation* op : ops)
        if (op != nullptr)
            QX_PA(api_, pa_operation_unref, op);
    QX_PA(api_, pa_threaded_mainloop_unlock, loop_);
    std::lock_guard lock(mutex_);
    return server_done_;
}

void pulse_context_t::disconnect() {
    if (context_ != nullptr) {
        if (started_)
            QX_PA(api_, pa_threaded_mainloop_lock, loop_);
        QX_PA(api_, pa_context_set_state_callback, context_, nullptr, nullptr);
        if (connected_)
            QX_PA(api_, pa_context_disconnect, context_);
        QX_PA(api_, pa_context_unref, context_);
        if (started_)
            QX_PA(api_, pa_threaded_mainloop_unlock, loop_);
        context_ = nullptr;
    }
    if (loop_ != nullptr) {
        if (started_)
            QX_PA(api_, pa_threaded_mainloop_stop, loop_);
        QX_PA(api_, pa_threaded_mainloop_free, loop_);
        loop_ = nullptr;
    }
    connected_ = started_ = false;
    std::lock_guard lock(mutex_);
    if (step_ == step_t::ready)
        step_ = step_t::failed;
    changed_.notify_all();
}

base::string_t pulse_context_t::default_sink_name() const {
    std::lock_guard lock(mutex_);
    return default_sink_;
}

base::string_t pulse_context_t::default_source_name() const {
    std::lock_guard lock(mutex_);
    return default_source_;
}

std::vector<pulse_device_info_t> pulse_context_t::sinks() const {
    std::lock_guard lock(mutex_);
    return sinks_.done ? sinks_.shown : std::vector<pulse_device_info_t>();
}

std::vector<pulse_device_info_t> pulse_context_t::sources() const {
    std::lock_guard lock(mutex_);
    return sources_.done ? sources_.shown : std::vector<pulse_device_info_t>();
}

namespace {

bool lists_name(const std::vector<pulse_device_info_t>& list, const base::string_t& name) {
    for (const pulse_device_info_t& d : list)
        if (d.name == name)
            return true;
    return false;
}

}  // namespace

bool pulse_context_t::has_sink(const base::string_t& name) const {
    std::lock_guard lock(mutex_);
    return sinks_.done && lists_name(sinks_.shown, name);
}

bool pulse_context_t::has_source(const base::string_t& name) const {
    std::lock_guard lock(mutex_);
    return sources_.done && lists_name(sources_.shown, name);
}

bool pulse_context_t::monitor_of_sink(const base::string_t& sink, base::string_t& monitor) const {
    std::lock_guard lock(mutex_);
    if (!sinks_.done)
        return false;
    for (const pulse_device_info_t& d : sinks_.shown) {
        if (d.name == sink && !d.monitor_name.empty()) {
            monitor = d.monitor_name;
            return true;
        }
    }
    return false;
}

void pulse_context_t::lock_loop() {
    if (started_)
        QX_PA(api_, pa_threaded_mainloop_lock, loop_);
}

void pulse_context_t::unlock_loop() {
    if (started_)
        QX_PA(api_, pa_threaded_mainloop_unlock, loop_);
}

}  // namespace audio
