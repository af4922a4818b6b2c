// Both sides of the local IPC in two processes: the pool channel in a
// helper program against the fiber stream and socket here, and the other
// way round; byte-for-byte agreement, close and death reports.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/ipc_socket.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/ipc/test_packets.h"

namespace ipc {
namespace {

using test::blob_packet_t;
using test::helper_t;
using test::name_scope_t;
using test::self_handle;
using clock_type = std::chrono::steady_clock;

// The service side on a fiber: a listener, an accepted stream, a socket
// whose blob handler records what arrives.
struct service_t {
    ipc_stream_ref_t listener{new ipc_stream_t(vexnet::framing_raw)};
    ipc_stream_ref_t stream;
    ipc_socket_ref_t socket;
    std::vector<uint32_t> seqs;
    std::string fault;
    std::string report;

    // Waits for one request and accepts it.
    bool accept_one(const name_scope_t& names) {
        if (!test::wait_for_msg<accept_msg_t>(10000))
            return false;
        stream = new ipc_stream_t(vexnet::framing_u32);
        stream->accept(names.prefix(), *listener);
        socket = new ipc_socket_t(stream.get(), true);
        socket->set_handler(blob_packet_t::type_code, &base::prot::decode_packet<blob_packet_t>,
                            [this](ipc_socket_t&, prot::packet_t& p) -> fiber::msg_ref_t {
                                auto& b = static_cast<blob_packet_t&>(p);
                                if (b.seq == 0xffffffffu) {
                                    report = b.body;
                                } else {
                                    if (b.seq != seqs.size() && fault.empty())
                                        fault = "seq " + std::to_string(b.seq) + " out of order";
                                    else if (b.body != test::mixed_body(b.seq) &&
                                             b.body != "hello" && fault.empty())
                                        fault = "body of seq " + std::to_string(b.seq) + " differs";
                                    seqs.push_back(b.seq);
                                }
                                return nullptr;
                            });
        return true;
    }
    // Passes messages to the socket until `done` holds or a close arrives;
    // returns the close result ({0, 0} and `closed` false when none came).
    result_t run_until(const std::function<bool()>& done, uint32_t timeout_ms, bool& closed) {
        closed = false;
        auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        while (!done() && clock_type::now() < end) {
            fiber::msg_ref_t m = test::next_msg(200);
            if (!m)
                continue;
            if (m->is<vexnet::close_msg_t>() &&
                static_cast<vexnet::close_msg_t*>(m.get())->stream() == stream.get()) {
                closed = true;
                return static_cast<vexnet::close_msg_t*>(m.get())->result();
            }
            socket->on_message(m);
        }
        return result_t();
    }
    void close() {
        if (stream)
            stream->close();
        listener->close();
    }
};

TEST(ipc_socket_t, interoperates_with_a_pool_channel_over_1000_mixed_packets) {
    name_scope_t names;
    const uint32_t count = 1000;
    int helper_status = -2;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        service_t service;
        service.listener->listen(names.prefix(), self_handle(1));
        helper_t helper("channel-echo", names, 2, 1, count);
        ASSERT_GT(helper.pid(), 0);
        ASSERT_TRUE(service.accept_one(names));
        EXPECT_EQ(service.stream->peer().pid, helper.pid());
        EXPECT_EQ(service.stream->peer().tag, 2u);
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(service.socket->send(blob_packet_t(i, test::mixed_body(i))), result_success);
        bool closed = false;
        EXPECT_EQ(service.run_until([&] { return !service.report.empty(); }, 60000, closed),
                  result_t())
            << "no close before the report";
        EXPECT_FALSE(closed);
        EXPECT_EQ(service.report, "ok");
        EXPECT_EQ(service.seqs.size(), count);
        EXPECT_EQ(service.fault, "");
        // The helper stops its channel: a normal close.
        result_t r = service.run_until([] { return false; }, 10000, closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(r, result_unknown);
        helper_status = helper.wait_exit();
        service.close();
    });
    EXPECT_EQ(helper_status, 0);
}

TEST(ipc_stream_t, killed_channel_process_ends_the_stream_as_an_ipc_error) {
    name_scope_t names;
    test::run_in_fiber([&](fiber::scheduler_t&) {
        service_t service;
        service.listener->listen(names.prefix(), self_handle(1));
        helper_t helper("channel-hold", names, 2, 1);
        ASSERT_TRUE(service.accept_one(names));
        bool closed = false;
        // A close here would leave seqs empty, which the next line reports.
        (void)service.run_until([&] { return !service.seqs.empty(); }, 10000, closed);
        ASSERT_EQ(service.seqs, std::vector<uint32_t>{1});
        helper.kill_now();
        auto start = clock_type::now();
        result_t r = service.run_until([] { return false; }, 8000, closed);
        auto waited = clock_type::now() - start;
        EXPECT_TRUE(closed);
        EXPECT_EQ(r, desk_rt_ipc_error);
        // The process watch polls every 2 s.
        EXPECT_LT(waited, std::chrono::milliseconds(6000));
        // Exactly one close report.
        EXPECT_FALSE(test::wait_for_msg<vexnet::close_msg_t>(300));
        service.close();
    });
}

}  // namespace
}  // namespace ipc
