// What the hub's dispatchers hand a session record: they run on other
// fibers, so every packet is posted to the session fiber and the record's
// own loop acts on it.
#include "fiber/fiber.h"
#include "service/admission/admission_msgs.h"
#include "service/sessions/service_session.h"

namespace service {

namespace {

// False when the session has no fiber (not started, or already ended).
template <typename M>
bool post_to_session(const session_entry_t& session, const prot::packet_ref_t& packet) {
    fiber::fiber_t* target = session.session_fiber();
    if (!target || !packet)
        return false;
    fiber::post(target, fiber::msg_ref_t(new M(packet.get())));
    return true;
}

}  // namespace

void service_session_t::forward_to_session(const prot::packet_ref_t& packet) {
    if (!post_to_session<admission::send_packet_msg_t>(*this, packet))
        log_.info("a packet for a session without its fiber is dropped");
}

void service_session_t::forward_msg_to_session(const prot::packet_ref_t& packet) {
    if (!post_to_session<admission::forward_msg_t>(*this, packet))
        log_.info("an item for a session without its fiber is dropped");
}

bool service_session_t::forward_clipboard(const prot::packet_ref_t& packet) {
    if (!features_.clipboard_passes())
        return false;
    forward_to_session(packet);
    return true;
}

bool service_session_t::forward_clipboard_files(const prot::packet_ref_t& packet) {
    if (!features_.clipboard_files_pass())
        return false;
    forward_to_session(packet);
    return true;
}

bool service_session_t::set_script_process(const base::process_handle_t& process,
                                           uint32_t owner_uid) {
    if (!reported_script_.take(process.pid, owner_uid))
        return false;
    script_process_ = process;
    return true;
}

bool service_session_t::stop_script() {
    if (!reported_script_.held())
        return false;
    const bool stopped = reported_script_.stop();
    log_.info("script process %d %s", reported_script_.pid(),
              stopped ? "asked to stop" : "not signalled");
    reported_script_.clear();
    return stopped;
}

}  // namespace service
