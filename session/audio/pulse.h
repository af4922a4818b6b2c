// session/audio/pulse.h: PulseAudio through run-time loading. libpulse and
// libpulse-simple are opened with dlopen, never linked, so a machine
// without them still runs everything but sound; `pulse_api_t` holds their
// entry points (a missing one does nothing and returns 0). One
// `pulse_context_t` connection enumerates the server: its defaults, sinks
// and sources, each wait bounded so a server that never answers cannot
// hold its caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/system/dynamic_library.h"
#include "base/text/string.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_server_info;
struct pa_sink_info;
struct pa_source_info;

namespace audio {

// The names each library is tried by, in order (null ends a list).
struct pulse_library_names_t {
    const char* pulse[3] = {"libpulse.so", "libpulse.so.0", "libpulse.so.0.20.0"};
    const char* simple[3] = {"libpulse-simple.so", "libpulse-simple.so.0",
                             "libpulse-simple.so.0.1.0"};
};
// Replaces the names every later load tries, for the whole process (tests
// name libraries that do not exist); null puts the usual ones back.
void set_pulse_library_names(const pulse_library_names_t* names);

// The entry points of both libraries; each is the library's symbol or a
// stand-in that does nothing and returns 0.
struct pulse_api_t {
    pulse_api_t();
    pulse_api_t(const pulse_api_t&) = delete;
    pulse_api_t& operator=(const pulse_api_t&) = delete;
    ~pulse_api_t();

    // Opens both libraries (each by its candidate names in order) and
    // fills every entry point. Never fails: `present` tells.
    void load();
    // libpulse-simple first, then libpulse; the entry points go back to
    // their stand-ins.
    void unload();
    // Both libraries open.
    bool present() const {
        return libpulse.handle() != nullptr && libpulse_simple.handle() != nullptr;
    }

    base::dynamic_library_t libpulse;
    base::dynamic_library_t libpulse_simple;

#define QX_PULSE_ENTRY(name) void* name##_symbol = nullptr;
#include "session/audio/pulse_entries.inc"
#undef QX_PULSE_ENTRY
};

// The probe the settings use: load, test both libraries, unload.
bool pulse_libraries_present();

// One sink or source as the server reported it.
struct pulse_device_info_t {
    base::string_t name;         // stored in the configuration
    base::string_t description;  // shown to the user
    uint32_t index = 0;
    uint32_t format = 0;
    uint32_t rate = 0;
    uint32_t channels = 0;
    // A sink's monitor source; for a source, the sink it monitors (invalid
    // index and empty name when it is no monitor).
    uint32_t monitor_index = 0xffffffff;
    base::string_t monitor_name;
};

// One connection to the default server (PULSE_SERVER or the user's). Any
// thread; one caller at a time.
class pulse_context_t {
public:
    static constexpr const char* missing_text =
        "Audio cannot be enabled. Please install libpulse and libpulse-simple.";

    pulse_context_t();  // loads the libraries
    pulse_context_t(const pulse_context_t&) = delete;
    pulse_context_t& operator=(const pulse_context_t&) = delete;
    ~pulse_context_t();  // disconnects, then unloads

    // Throws base::exception_t with missing_text when a library is absent.
    // False when the connection could not even start; true otherwise,
    // with ready() telling whether the server answered within `timeout_ms`.
    bool connect(uint32_t timeout_ms);
    bool ready() const;
    // Server information, then sinks, then sources, all within
    // `timeout_ms`; a list that ends with an error keeps what came. True
    // when the server information arrived.
    bool query(uint32_t timeout_ms);
    void disconnect();

    // Copies; empty until their answer came.
    base::string_t default_sink_name() const;
    base::string_t default_source_name() const;
    std::vector<pulse_device_info_t> sinks() const;
    std::vector<pulse_device_info_t> sources() const;

    // Lookups in the lists of the last query; false while a list is not
    // complete. Names compare byte for byte.
    bool has_sink(const base::string_t& name) const;
    bool has_source(const base::string_t& name) const;
    // The monitor source of the first sink of that name that has one.
    bool monitor_of_sink(const base::string_t& sink, base::string_t& monitor) const;

    // For streams made on this connection: the context, and the main
    // loop's lock that every call from another thread holds.
    pa_context* context() const { return context_; }
    void lock_loop();
    void unlock_loop();

private:
    enum class step_t { connecting, ready, failed };
    static void on_state(pa_context* context, void* self);
    static void on_server(pa_context* context, const pa_server_info* info, void* self);
    static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void on_source(pa_context* context, const pa_source_info* info, int eol, void* self);
    // One device list as the server reports it: the entries so far, and
    // the finished list once its last entry came.
    struct device_list_t {
        std::vector<pulse_device_info_t> pending, shown;
        bool done = false;
    };
    // A device of `list`, or its end (null).
    void list_step(device_list_t& list, pulse_device_info_t* device);
    template <typename F>
    bool wait_for(F done, int64_t deadline_ns);

    pulse_api_t api_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool connected_ = false;
    bool started_ = false;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    step_t step_ = step_t::connecting;
    bool server_done_ = false;
    base::string_t default_sink_, default_source_;
    device_list_t sinks_, sources_;
};

}  // namespace audio
