// discovery/wol/wol.h: Wake-on-LAN on this machine's networks: magic
// packets to the broadcast destination of every interface address, the
// MAC list the relay learns and its hash, and the text form of the list of
// client IDs allowed to wake this machine ("17;4711").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/text/string.h"
#include "base/time/clock.h"
#include "vexnet/host_identity.h"
#include "vexnet/ip_address.h"

namespace discovery {

inline constexpr uint32_t magic_packet_size = 102;
inline constexpr uint16_t wol_port = 9;
// A wake message from the relay names at most this many MACs: each costs
// a datagram per local destination.
inline constexpr size_t max_wake_macs = 16;

// Where one magic packet goes: an address, and for a link-local IPv6
// address the index of the interface it leaves by (0 otherwise: without
// it the kernel cannot pick the link and refuses the send).
struct wol_target_t {
    vexnet::ip_address_t address;
    uint32_t scope_id = 0;

    bool operator==(const wol_target_t& other) const {
        return address == other.address && scope_id == other.scope_id;
    }
    // "10.9.0.255", "ff02:...:1%3".
    std::string to_string() const;
};

// Six 0xff bytes, then the MAC sixteen times.
std::vector<uint8_t> wol_magic_packet(const vexnet::mac_address_t& mac);
// One datagram to `destination` port 9 from a fresh broadcast-enabled
// socket, through interface `scope_id` when not 0 (a link-local IPv6
// destination needs it); false when it was not sent (logged). In a fiber.
bool wol_send_magic_packet(const vexnet::ip_address_t& destination,
                           const vexnet::mac_address_t& mac, uint32_t scope_id = 0);
// Where a magic packet for an interface address goes: IPv4 address OR NOT
// netmask, IPv6 ff02::1, mixed families 0.0.0.0.
vexnet::ip_address_t wol_destination(const vexnet::ip_address_t& address,
                                     const vexnet::ip_address_t& netmask);
// The destinations of one wake, each once: the IPv4 destination of every
// IPv4 record, and ff02::1 once through each interface that is up, can
// multicast and has an IPv6 link-local address (other IPv6 records add
// nothing).
std::vector<wol_target_t> wol_targets(const std::vector<vexnet::net_interface_t>& records);
// When each MAC last went to each destination: a waker sends a MAC's magic
// packet at most once per interval per destination (ff02::1 through each
// interface a destination of its own) however often the relay asks, so it cannot be made an amplifier onto its own LAN. One
// owner (the waking fiber): not locked.
class wol_pacer_t {
public:
    static constexpr int64_t interval_us = 60 * 1000000LL;
    // Pairs remembered; when full of pairs sent within the interval, a new
    // pair is not sent either.
    static constexpr size_t max_pairs = 1024;

    // `clock` is borrowed for the pacer's life; null reads the system's
    // monotonic clock.
    explicit wol_pacer_t(const base::clock_source_t* clock = nullptr);
    // True, and the time noted, when `mac` may go to `destination` now.
    [[nodiscard]] bool take(const vexnet::mac_address_t& mac, const wol_target_t& destination);

private:
    int64_t now_us() const;

    const base::clock_source_t* clock_;
    std::map<std::string, int64_t> last_us_;  // "MAC destination"
};

// The magic packet of `mac` to each of wol_targets of this machine's
// interfaces, with a pacer only to the destinations it lets through. Returns the datagrams sent. In a fiber.
uint32_t wol_wake(const vexnet::mac_address_t& mac, wol_pacer_t* pacer = nullptr);
// Each record's MAC in enumeration order (an interface with several
// addresses repeats); empty when the enumeration fails.
std::vector<vexnet::mac_address_t> wol_local_macs();
// SHA-1 of the MACs, with `salted` also the 8-byte little-endian week
// number shifted by a machine-specific minute, as 40 lower-case hex
// digits. `now_us`: the wall clock.
base::string_t wol_mac_hash(const std::vector<vexnet::mac_address_t>& macs, bool salted,
                            uint64_t now_us = base::now_us());
base::string_t wol_id_list_to_text(const std::vector<uint32_t>& ids);
// Pieces between ";" (empty ones skipped), each decimal or "#" and hex.
// False on any other piece; `out` then holds the IDs before it.
bool wol_parse_id_list(const base::string_t& text, std::vector<uint32_t>& out);

}  // namespace discovery
