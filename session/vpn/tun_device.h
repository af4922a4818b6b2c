// session/vpn/tun_device.h: a Linux TUN interface (layer-3 packets, no
// packet-information header, not persistent: it goes when its descriptor
// closes) watched by the fiber scheduler that was current at construction.
// Every operation but the existence probes runs on that scheduler's
// thread, where the listener's callbacks run too. IPv4 addresses only:
// the address requests of an AF_INET socket take no IPv6 address.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/reactor.h"
#include "vexnet/ip_address.h"

namespace fiber {
class scheduler_t;
}

namespace vpn {

class i_tun_listener_t {
public:
    virtual ~i_tun_listener_t();
    // One IP packet read from the interface.
    virtual void on_packet(const base::shared_buffer_t& packet) = 0;
    // The device failed (`failed` is always true); it stays started until
    // the listener stops it.
    virtual void on_error(bool failed) = 0;
    // One queued packet reached the interface.
    virtual void on_written() = 0;
};

class tun_device_t {
public:
    // One IP packet per read (the kernel never hands more to a TUN
    // reader), as large as an IPv4 packet can be.
    static constexpr uint32_t read_size = 65535;
    // Packets waiting for the interface beyond this many are refused.
    static constexpr uint32_t max_queued = 256;
    // Reads, and writes, per poller event at most.
    static constexpr uint32_t packets_per_event = 64;

    // `listener` is borrowed (may be null) and outlives the device.
    explicit tun_device_t(i_tun_listener_t* listener);
    tun_device_t(const tun_device_t&) = delete;
    tun_device_t& operator=(const tun_device_t&) = delete;
    ~tun_device_t();

    // Whether the TUN driver's node exists (not whether it may be opened).
    static bool exists();
    static bool missing() { return !exists(); }
    // The node the devices open; tests point it elsewhere.
    static const base::string_t& node_path();
    static void set_node_path(const base::string_t& path);

    // Creates the interface (an empty name lets the kernel choose tunN) and
    // the control socket; nothing is left open on failure.
    bool open(const base::string_t& requested_name);
    // Local and peer address and netmask, all IPv4 (false otherwise,
    // without a request); a netmask 0.0.0.0 is not set.
    bool set_addresses(const vexnet::ip_address_t& local, const vexnet::ip_address_t& peer,
                       const vexnet::ip_address_t& netmask);
    // The interface's MTU: at most read_size, so that every packet the
    // kernel routes into the interface fits one read.
    bool set_mtu(uint32_t mtu);
    bool up();
    bool down();
    // down() only while the control socket is open.
    bool down_if_open();
    // Watches the descriptor: reading, and writing while packets wait.
    bool start();
    // Queues one packet; false (nothing queued) when not started or when
    // max_queued packets already wait.
    bool send(const base::shared_buffer_t& packet);
    void pause_reading();
    void resume_reading();
    // Drops the queue and the watch; no callback follows.
    void stop();
    void close();

    bool is_started() const { return started_; }
    bool is_paused() const { return paused_; }
    bool is_open() const { return descriptor_ >= 0; }
    const base::string_t& name() const { return name_; }
    uint32_t queued() const { return uint32_t(queue_.size()); }

private:
    // The watch's handle over the device's descriptor.
    struct handle_t : base::reactor_handler_t {};

    void on_fd_event(uint32_t flags);
    // False when nothing more can be read now.
    bool read_one();
    // False when the interface takes no more now (the packet stays first).
    bool write_one();
    // Error, readable unless paused, writable while packets wait.
    uint32_t interest() const;
    void update_interest();
    bool flags_request(bool set_up);
    void close_descriptors();

    base::logger_t logger_{"tun_device"};
    i_tun_listener_t* listener_;
    fiber::scheduler_t* scheduler_;
    base::string_t name_;
    bool started_ = false;
    bool paused_ = false;
    std::deque<base::shared_buffer_t> queue_;
    // Every read lands here and leaves as a block of its own size, so a
    // small packet does not hold a block of read_size while it travels.
    std::unique_ptr<uint8_t[]> scratch_{new uint8_t[read_size]};
    int descriptor_ = -1;
    int control_ = -1;
    handle_t handle_;
};

}  // namespace vpn
