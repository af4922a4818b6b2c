// ui/settings/settings_host.h: what the pages of the user's settings ask of
// the process that shows them (the settings role or the front end): the
// machine's settings window, whether the machine's settings are read-only
// here, a restart of the front end. The machine's own window has no host.
#pragma once

#include <cstdint>

namespace settings {

class settings_host_t {
public:
    settings_host_t();
    settings_host_t(const settings_host_t&) = delete;
    settings_host_t& operator=(const settings_host_t&) = delete;
    virtual ~settings_host_t();

    // Asks for the machine's settings window at `page` (3: the security
    // page with its set-password dialog) with administrator rights; true
    // when a start was initiated.
    virtual bool unlock(uint32_t page) = 0;
    // The settings of an installed system can be changed by root only.
    virtual bool read_only() const = 0;
    // Starts a new front end and ends this one.
    virtual void restart() = 0;
};

}  // namespace settings
