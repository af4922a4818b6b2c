// ipc/wol_allowed_list.h: what a GUI process sees of its editor of the
// client IDs allowed to wake this machine. The editor lives with
// Wake-on-LAN; the account manager, which may not depend on it, owns one
// through this interface and hands it to the settings pages.
#pragma once

#include <cstdint>
#include <vector>

namespace prot {
class packet_sink_t;
class packet_source_t;
}  // namespace prot

namespace ipc {

class ipc_wol_reply_pkt_t;

class wol_response_observer_t {
public:
    virtual ~wol_response_observer_t();
    // On the thread that dispatches the link's packets.
    virtual void on_wol_response(const ipc_wol_reply_pkt_t& response) = 0;
};

class i_wol_allowed_list_t {
public:
    virtual ~i_wol_allowed_list_t();

    // Takes the service's answers from `source` and sends requests to
    // `sink`; both borrowed until detach or destruction.
    virtual void attach(prot::packet_source_t& source, prot::packet_sink_t& sink) = 0;
    virtual void detach() = 0;

    // The stored list; empty when its text does not parse.
    virtual std::vector<uint32_t> allowed() const = 0;
    virtual bool is_allowed(uint32_t id) const = 0;
    // Each asks the service to store the changed list; true when a
    // request was sent.
    virtual bool add_allowed(uint32_t id) = 0;
    virtual bool remove_allowed(uint32_t id) = 0;

    // Borrowed until removed.
    virtual void add_observer(wol_response_observer_t* observer) = 0;
    virtual void remove_observer(wol_response_observer_t* observer) = 0;
};

}  // namespace ipc
