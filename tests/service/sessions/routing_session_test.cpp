// Session packets of the tray through the hub into a running session and
// out to the peer: on the item's channel byte (its 32-bit field names the
// session), whether the tray names the session or all of its desktop
// session's; clipboard contents only once the peer switched the clipboard
// on.
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "fiber/timer.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "prot/option_packets.h"
#include "prot/session_frame.h"
#include "service/hub/routing_rows.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "vexnet/socket_msgs.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::password;
using viewing::prove;
using viewing::request;
using viewing::same_record;
using viewing::viewer_t;

// IPC 0x03 of the tray: `bytes` for `session` on `channel`.
prot::session_frame_pkt_t* tray_item(const std::vector<uint8_t>& bytes, uint32_t session,
                                     uint8_t channel) {
    auto* item = new prot::session_frame_pkt_t;
    item->payload = base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size()));
    item->send_class = channel;
    item->channel = session;
    return item;
}

TEST(routing_session, the_trays_session_packets_reach_the_peer_on_their_channel) {
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(51)));
        bool accepted = false;
        ASSERT_TRUE(prove(v, password, &accepted));
        ASSERT_TRUE(accepted) << served.trace.contents();
        ASSERT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << "the session runs";
        ASSERT_EQ(served.hub().sessions.size(), 1u);
        fiber::fiber_t* running = served.hub().sessions[0]->session_fiber();
        ASSERT_NE(running, nullptr);
        const uint32_t session = fiber::id(running);

        // This process holds the tray row (tag 4242) of its desktop session.
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(served.prefix(), false));
        base::process_handle_t row;
        row.pid = getpid();
        row.tag = 4242;
        ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
        stream->connect(space, row, space.find_service(served.prefix()));
        ipc::ipc_socket_ref_t tray(new ipc::ipc_socket_t(stream.get(), true));
        // A lost socket shows as a greeting that never ends.
        (void)tray->send(ipc::ipc_hello_pkt_t());
        // The tray's greeting ends with 0x07.
        bool greeted = false;
        {
            fiber::msg_stash_t others(fiber::current());
            fiber::timer_t limit;
            limit.start(10000);
            while (!greeted) {
                fiber::msg_ref_t m = fiber::receive(false);
                if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
                    break;
                auto* data = fiber::msg_as<vexnet::data_msg_t>(m);
                if (data && data->stream() == stream.get())
                    greeted = data->bytes().size() > 0 && data->bytes().data()[0] == 0x07;
                else if (!data)
                    others.stash(m);
            }
            others.flush();
        }
        ASSERT_TRUE(greeted);
        const auto send = [&](prot::session_frame_pkt_t* item) {
            EXPECT_EQ(tray->send(*prot::packet_ref_t(item)), result_success);
        };

        const std::vector<uint8_t> record{0x42, 7, 8, 9};
        send(tray_item(record, session, 6));
        EXPECT_TRUE(same_record(v.next_record(), record, 6)) << served.trace.contents();
        send(tray_item(record, every_own_session, 9));
        EXPECT_TRUE(same_record(v.next_record(), record, 9));

        // Clipboard contents wait for the peer's feature update.
        const std::vector<uint8_t> clip{0x11, 'h', 'i'};
        send(tray_item(clip, every_own_session, 4));
        send(tray_item(record, every_own_session, 9));
        EXPECT_TRUE(same_record(v.next_record(), record, 9)) << "the clipboard packet was dropped";
        v.send(prot::sess_feature_state_pkt_t(3, 11));
        // Taken once the backend's echo of a later record came back.
        v.send_raw(record.data(), uint32_t(record.size()), 5);
        EXPECT_TRUE(same_record(v.next_record(), record, 5));
        send(tray_item(clip, every_own_session, 4));
        EXPECT_TRUE(same_record(v.next_record(), clip, 4));
        tray->unbind();
        stream->close();
    });
}

}  // namespace
}  // namespace service
