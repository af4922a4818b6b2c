// What an incoming session's start and run tell the tray and the backend
// beside the admission itself, against an in-process service.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/encoding.h"
#include "ipc/session_packets.h"
#include "prot/setup_packets.h"
#include "service/raw_packets.h"
#include "service/session_auth.h"
#include "service/session_record.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::prove;
using viewing::request;
using viewing::viewer_t;

// Waits up to two seconds for `needle` in the service's trace.
bool logged(served_t& served, const std::string& needle) {
    for (int i = 0; i < 200 && !served.trace.contains(needle); ++i)
        pause_ms(10);
    return served.trace.contains(needle);
}

// A peer that comes back with its volatile token gets its stored feature
// record back: the backend receives it (IPC 0x2c kind 1) once attached.
TEST(session_start, a_restored_feature_record_reaches_the_backend) {
    served_t served([](app::config_store_t& store) {
        EXPECT_TRUE(
            store.set_text(app::config_layer_system, "qx.security.interactive_access", "2"));
    });
    ipc::ipc_permissions_pkt_t record;
    record.entries = {{0, 11}, {13, 11}, {0, 3}};
    record.profile = base::string_t("_default");
    const base::shared_buffer_t token = base::from_hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    as_viewer([&] {
        viewer_t v(served.port());
        const std::string mine = v.manager()->fingerprint_text().c_str();
        const uint64_t created = base::now_us() - 1000000;
        const base::shared_buffer_t entry = base::shared_buffer_t::concat(
            token, base::shared_buffer_t::from_bytes(&created, sizeof created));
        served.set("qx.vexnet.accept_volatile_tokens", mine + ":" + base::to_hex(entry).c_str(),
                   app::config_layer_service);
        served.set("qx.vexnet.accept_volatile_tokens_info",
                   mine + ":" + base::to_hex(serialise_feature_record(record)).c_str(),
                   app::config_layer_service);
        ASSERT_TRUE(v.open(request(61)));
        ASSERT_TRUE(v.next<prot::sess_pkt_18_t>()) << served.trace.contents();
        v.send(prot::sess_pkt_1a_t(token, token_volatile));
        EXPECT_TRUE(v.next<sess_raw_05_t>()) << served.trace.contents();
        EXPECT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
    });
    // Each index once, in record order.
    EXPECT_TRUE(logged(served,
                       "the restored feature record goes to the backend: 2 entries, "
                       "profile _default"))
        << served.trace.contents();
}

// A password admission restores nothing; the tray of the current desktop
// session is told a session is coming (none runs here, which is logged).
TEST(session_start, a_password_session_restores_nothing_and_tells_the_tray) {
    served_t served(with_password);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(request(62)));
        bool accepted = false;
        ASSERT_TRUE(prove(v, viewing::password, &accepted));
        ASSERT_TRUE(accepted) << served.trace.contents();
        EXPECT_TRUE(v.next<ipc::session_peer_features_pkt_t>()) << served.trace.contents();
    });
    EXPECT_TRUE(logged(served, "for IPC 0x18")) << served.trace.contents();
    EXPECT_FALSE(served.trace.contains("restored feature record"));
}

}  // namespace
}  // namespace service
