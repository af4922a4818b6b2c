// Outgoing session set-up, from the front end's session request (IPC 0x00)
// to the service's announcement (IPC 0x01): the benchmark's own process
// plays the front end of service A, which dials service B (access
// password, the stand-in backend started and attached) by IP on loopback,
// and the same through an in-process relay by client ID. The ratio of the
// two is the relay road's cost.
#include <unistd.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/service_session_fixture.h"
#include "fiber/timer.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "service/admission/access_password.h"
#include "service/admission/session_auth.h"
#include "service/hub/packet_msg.h"
#include "tests/relay/relay_fixture.h"

namespace {

using bench_session::bench_service_t;

// The front end of `a`: one session request up to its announcement.
class frontend_t {
public:
    explicit frontend_t(bench_service_t& a) : prefix_(a.prefix()) {
        if (!space_.open_existing(prefix_.c_str(), false))
            return;
        service_ = space_.find_service(prefix_.c_str());
        own_.pid = getpid();
        own_.tag = 4343;
        ready_ = space_.open_existing(prefix_.c_str(), false) &&
                 space_.register_self(ipc::process_kind_t::frontend, own_);
    }
    ~frontend_t() { space_.unregister_self(); }

    // True once IPC 0x01 came.
    bool session(const vexnet::address_t& to) {
        if (!ready_)
            return false;
        ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
        try {
            stream->connect(space_, own_, service_);
        } catch (const std::exception&) {
            return false;
        }
        ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
        service::install_wrappers<ipc::ipc_auth_request_pkt_t, ipc::ipc_session_info_pkt_t,
                                  ipc::ipc_result_pkt_t>(*socket);
        ipc::ipc_session_request_pkt_t request;
        request.kind = 1;
        request.value = 61;
        request.address = to;
        // A lost socket shows as the session that never starts.
        (void)socket->send(request);
        bool announced = false;
        fiber::timer_t limit;
        limit.start(20000);
        while (fiber::msg_ref_t m = fiber::receive(false)) {
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit) ||
                fiber::msg_as_from<vexnet::close_msg_t>(m, stream.get()))
                break;
            if (!fiber::msg_as_from<vexnet::data_msg_t>(m, stream.get()))
                continue;
            fiber::msg_ref_t p = socket->on_message(m);
            if (auto challenge =
                    service::packet_from<ipc::ipc_auth_request_pkt_t>(socket.get(), p)) {
                const base::shared_buffer_t digest = service::password_digest(
                    bench_session::password,
                    base::shared_buffer_t::from_bytes(challenge->block_c.data(), 16));
                const base::shared_buffer_t client_nonce =
                    base::shared_buffer_t::from_bytes("01234567", 8);
                // A lost socket shows as the session that never starts.
                (void)socket->send(ipc::ipc_password_answer_pkt_t(
                    client_nonce, service::password_proof(digest, challenge->block_b, client_nonce),
                    false));
            } else if (service::packet_from<ipc::ipc_session_info_pkt_t>(socket.get(), p)) {
                // Ready, so that both sides run and end the session normally.
                (void)socket->send(ipc::ipc_recording_outgoing_pkt_t(false, ""));
                announced = true;
                break;
            } else if (service::packet_from<ipc::ipc_result_pkt_t>(socket.get(), p)) {
                break;
            }
        }
        socket->unbind();
        stream->close();
        return announced;
    }

private:
    std::string prefix_;
    ipc::ipc_namespace_t space_;
    base::process_handle_t service_;
    base::process_handle_t own_;
    bool ready_ = false;
};

void run_sessions(benchmark::State& state, bench_service_t& a, const vexnet::address_t& to) {
    bench::in_fiber([&] {
        frontend_t fe(a);
        for (auto _ : state) {
            if (!fe.session(to)) {
                state.SkipWithError("no session");
                break;
            }
            // B's session ends before the next request (not timed).
            state.PauseTiming();
            fiber::timer_t settle;
            settle.start(50);
            while (fiber::msg_ref_t m = fiber::receive(false))
                if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &settle))
                    break;
            state.ResumeTiming();
        }
    });
}

void BM_outgoing_setup_by_ip(benchmark::State& state) {
    bench_service_t b;
    bench_service_t a({}, 0, false);
    run_sessions(state, a,
                 vexnet::address_t::from_ip(vexnet::ip_address_t::v4(127, 0, 0, 1), b.port()));
}
BENCHMARK(BM_outgoing_setup_by_ip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_outgoing_setup_relay(benchmark::State& state) {
    relay::test::relay_runner_t relay;
    const bench::relay_settings_t settings{relay.port(), relay::test::shared_identity().ca_pem};
    bench_service_t b(settings);
    bench_service_t a(settings, 0, false);
    // The session stays on the relay's tunnel.
    a.set("qx.vexnet.direct", "false");
    const uint32_t id = b.client_id();
    if (!id || !a.client_id()) {
        state.SkipWithError("not online");
        return;
    }
    run_sessions(state, a, vexnet::address_t::from_client_id(id));
}
BENCHMARK(BM_outgoing_setup_relay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
