// service/hub/launcher.h: what the hub asks of the process launcher, which the
// roles layer implements: starting the installation's roles as children,
// and the current desktop session. Also the record a backend is started
// with.
#pragma once

#include <cstdint>
#include <vector>

#include "base/system/process.h"
#include "base/text/string.h"

namespace service {

// What a backend is started with: two texts the hub's process start fills,
// the elevated flag (`kind`) and the launch outcome (`value`, 0 at first;
// 1 after a failed elevated start).
struct backend_launch_options_t {
    base::string_t text_a;
    base::string_t text_b;
    static constexpr uint32_t kind_plain = 0;
    static constexpr uint32_t kind_elevated = 1;
    uint32_t kind = kind_plain;
    uint32_t value = 0;

    void set_texts(const base::string_t& a, const base::string_t& b) {
        text_a = a;
        text_b = b;
    }
    bool has_texts() const { return !text_a.empty() && !text_b.empty(); }
};
using backend_start_request_t = backend_launch_options_t;

class launcher_t {
public:
    launcher_t() = default;
    launcher_t(const launcher_t&) = delete;
    launcher_t& operator=(const launcher_t&) = delete;
    virtual ~launcher_t();

    // Mode 0 a plain front end, 1 "--accept", 2 a file transfer; an
    // invalid handle when the start failed.
    virtual base::process_handle_t launch_frontend_process(uint32_t mode,
                                                           const base::string_t& argument) = 0;
    // The backend's pid, 0 on failure.
    virtual int32_t start_backend(const backend_start_request_t& request) = 0;
    virtual bool start_tray(uint32_t session) = 0;
    virtual bool start_settings(uint32_t page) = 0;
    virtual bool start_admin_settings(uint32_t page) = 0;
    virtual bool start_unblock_input(const std::vector<int32_t>& device_ids) = 0;
    virtual bool start_play(const base::string_t& path) = 0;
    // The active desktop session (a user id); false when none is known.
    [[nodiscard]] virtual bool current_desktop_session(uint32_t& session) const = 0;
};

}  // namespace service
