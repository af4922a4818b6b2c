// tests/service/routing_sessions.h: session records of an in-process hub
// whose fibers only record what the hub posts them, and connection entries
// of other desktop sessions played by recording fibers, for the routing
// rows.
#pragma once

#include <memory>
#include <vector>

#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "prot/session_frame.h"
#include "service/hub/service.h"
#include "service/sessions/service_session.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/service/peer_fibers.h"

namespace service::test {

// IPC 0x03 carrying `inner` for `session`.
inline prot::packet_ref_t session_item(uint32_t session, const prot::packet_t& inner) {
    auto* item = new prot::session_frame_pkt_t;
    prot::packet_ref_t ref(item);
    item->set_packet(inner);
    item->channel = session;
    return ref;
}

class recorded_sessions_t {
public:
    explicit recorded_sessions_t(local_hub_t& hub) : hub_(hub) {}
    ~recorded_sessions_t() { clear(); }

    // A session record of desktop session `desktop_session` with these
    // clipboard gates; its fiber id.
    uint32_t add_session(uint32_t desktop_session, uint32_t gates = 0) {
        uint32_t id = 0;
        hub_.on_scheduler([&] {
            service_t& s = hub_.hub();
            base::ref_ptr_t<service_session_t> record(new service_session_t(s, {}, 0));
            record->desktop_session = desktop_session;
            record->features().clipboard_gates = gates;
            fiber::fiber_t* f = peers_.add(*fiber::current_scheduler());
            record->set_session_fiber(f);
            s.sessions.push_back(record);
            id = fiber::id(f);
        });
        return id;
    }
    // A connection entry of `kind` in `desktop_session`; its fiber id.
    uint32_t add_connection(uint32_t kind, uint32_t desktop_session) {
        uint32_t id = 0;
        hub_.on_scheduler([&] {
            fiber::fiber_t* f = peers_.add(*fiber::current_scheduler());
            process_identity_t identity;
            identity.label = "recorded";
            identity.handle.pid = 1;
            identity.handle.tag = uint64_t(900000 + peers_.fibers.size());
            identity.kind = kind;
            identity.session = desktop_session;
            hub_.hub().add_connection(f, identity);
            id = fiber::id(f);
        });
        return id;
    }
    // What reached the fiber of `id` so far.
    std::vector<fiber::msg_ref_t> got(uint32_t id) {
        std::vector<fiber::msg_ref_t> out;
        hub_.on_scheduler([&] {
            peers_.settle();
            for (const fiber::fiber_ref_t& f : peers_.fibers)
                if (fiber::id(f.get()) == id)
                    out = peers_.got[f.get()];
        });
        return out;
    }
    // The packets of the messages of class M that reached `id`.
    template <typename M>
    std::vector<prot::packet_ref_t> packets(uint32_t id) {
        std::vector<prot::packet_ref_t> out;
        for (const fiber::msg_ref_t& m : got(id))
            if (auto* message = fiber::msg_as<M>(m))
                out.push_back(message->packet.load());
        return out;
    }
    // The record of the session of `id` (on the scheduler thread only).
    service_session_t* record(uint32_t id) {
        return dynamic_cast<service_session_t*>(hub_.hub().find_session(id));
    }
    // Before the hub stops; once.
    void clear() {
        if (peers_.fibers.empty())
            return;
        hub_.on_scheduler([&] {
            service_t& s = hub_.hub();
            s.sessions.clear();
            for (const fiber::fiber_ref_t& f : peers_.fibers)
                s.remove_connection(f.get());
            peers_.finish();
            peers_.fibers.clear();
        });
    }

private:
    local_hub_t& hub_;
    peers_t peers_;
};

}  // namespace service::test
