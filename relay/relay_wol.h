// relay/relay_wol.h: the relay's Wake-on-LAN registry. Per client ID it
// keeps the MAC addresses the client registered, its mode (0 off, 1 anyone
// may wake it, 2 only the allowed IDs), the IDs allowed to wake it (at most
// 25) and the IP address the relay last saw it connect from. A wake
// request for a client picks online clients of the same LAN (same last
// seen address) as wakers. Stored in one file (mode 0600), replaced whole.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace relay {

using wol_mac_t = std::array<uint8_t, 6>;

struct wol_client_record_t {
    std::vector<wol_mac_t> macs;
    uint8_t mode = 1;
    std::vector<uint32_t> allowed;
    std::string last_ip;
};

// What to do about one wake request.
struct wol_wake_plan_t {
    static constexpr uint32_t result_refused = 18;
    static constexpr uint32_t result_unreachable = 23;

    uint32_t result = 0;           // 0: push the MACs to the wakers
    std::vector<uint32_t> wakers;  // at most max_wakers
    std::vector<wol_mac_t> macs;   // at most max_wake_macs, each once
};

class wol_registry_t {
public:
    static constexpr uint32_t max_allowed = 25;
    static constexpr uint32_t max_wakers = 3;
    // Each MAC costs a datagram per waker interface: a wake message
    // carries no more.
    static constexpr uint32_t max_wake_macs = 16;

    // An empty path keeps the registry in memory only.
    explicit wol_registry_t(std::string path = {});

    // Reads the file; a missing file is an empty registry. False when the
    // file exists but cannot be read.
    bool load();

    // Each change is stored at once; false when storing failed (the change
    // stays in memory).
    bool set_macs(uint32_t client, std::vector<wol_mac_t> macs);
    bool set_mode(uint32_t client, uint8_t mode);
    // False without a change for more than max_allowed IDs or an ID of 0.
    bool set_allowed(uint32_t client, const std::vector<uint32_t>& ids);
    bool seen(uint32_t client, const std::string& ip);

    // `online` tells whether a client is connected now.
    wol_wake_plan_t plan_wake(uint32_t requester, uint32_t target,
                              const std::function<bool(uint32_t)>& online) const;

    const wol_client_record_t* find(uint32_t client) const;
    const std::string& path() const { return path_; }

private:
    bool save() const;

    std::string path_;
    std::map<uint32_t, wol_client_record_t> clients_;
};

}  // namespace relay
