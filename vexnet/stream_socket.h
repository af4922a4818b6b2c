// vexnet/stream_socket.h: the stream-socket interface with the default
// bodies that the service's IPC streams and the virtual-socket acceptor
// inherit. The network layer defines the remaining semantics.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"

namespace vexnet {

class address_t;
struct ip_address_t;

// A peer address of kind 3 (an IP address with one port), and back:
// false unless `address` is of that kind.
address_t make_ip_port_address(const ip_address_t& ip, uint16_t port);
bool split_ip_port_address(const address_t& address, ip_address_t& ip, uint16_t& port);

// Something that describes a socket in text (a connection's name, a
// peer's display text), held by reference by the socket.
class text_source_t : public base::ref_counted_t {
public:
    ~text_source_t() override;
    virtual base::string_t text() const = 0;
};

// Not itself reference-counted, so a counted stream class can implement
// it. Used by one thread at a time.
class stream_socket_t {
public:
    stream_socket_t();
    stream_socket_t(const stream_socket_t&) = delete;
    stream_socket_t& operator=(const stream_socket_t&) = delete;
    virtual ~stream_socket_t();

    // Asks to be told when the transport can take bytes again; true when
    // that notification is owed.
    virtual bool request_send_notification() = 0;
    // Default: the empty peer address (kind invalid).
    virtual address_t local_address() const;
    virtual address_t peer_address() const;
    // The two addresses above as IP address and port; false when unknown
    // (not of kind 3).
    bool local_address(ip_address_t& ip, uint16_t& port) const;
    bool remote_address(ip_address_t& ip, uint16_t& port) const;
    // Default: does nothing.
    virtual void configure(uint32_t option, uint64_t value);
    // Default: the text source's text, "" without one.
    virtual base::string_t description() const;
    // Counts taken / read, 0..length.
    virtual uint32_t write(const void* bytes, uint32_t length) = 0;
    virtual uint32_t read(void* buffer, uint32_t length) = 0;

    // One reference is kept; null drops it.
    void set_text_source(text_source_t* source);

private:
    base::ref_ptr_t<text_source_t> text_source_;
};

}  // namespace vexnet
