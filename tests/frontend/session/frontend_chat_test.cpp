// tests/frontend/session/frontend_chat_test.cpp: the session's chat and transcript (frontend_chat_t)
// through the controller.
#include <gtest/gtest.h>

#include "tests/frontend/session/frontend_fixture.h"

namespace session {
namespace {

using frontend_chat_test = frontend_session_test;

// The user's chat texts reach the peer as chat records (an empty one
// sends nothing; the usage event once) and the peer's reach the session's
// chat; the chat names the peer by its client ID and alias.
TEST_F(frontend_chat_test, chat_texts_cross_in_both_directions) {
    running();
    controller->chat_link().send_text("hello B");
    controller->chat_link().send_text("");
    controller->chat_link().send_text("again");
    ASSERT_TRUE(journal.wait_for("peer chat again"));
    EXPECT_EQ(journal.count("peer chat "), 2u);
    EXPECT_EQ(journal.count("peer chat hello B"), 1u);
    EXPECT_EQ(journal.count("usage 259 chat"), 1u);

    service->send_to_session(prot::sess_chat_pkt_t("hello A"));
    ASSERT_TRUE(journal.wait_for("chat heard hello A"));
    const session::chat_peer_t peer = controller->chat_link().peer_info();
    EXPECT_EQ(peer.client_id, 7u);
    EXPECT_EQ(std::string(peer.alias.c_str()), "qxb");
    EXPECT_GT(controller->chat_link().running_time(), 0u);
    EXPECT_TRUE(controller->chat_link().vpn_local_address().empty()) << "no VPN runs";
}

// The transcript's status lines: the request with this side's identity,
// the start and the end with the peer's name (alias, else client ID, else
// "-"), "rejected" only for a rejection, and the user's close.
TEST_F(frontend_chat_test, the_transcript_follows_the_session) {
    running();
    ASSERT_TRUE(journal.wait_for("listener session"));
    std::vector<std::string> chat;
    for (const std::string& l : journal.lines())
        if (l.rfind("chat ", 0) == 0)
            chat.push_back(l);
    EXPECT_EQ(chat, (std::vector<std::string>{"chat 5 111 qxa", "chat 9 7 qxb"}));
    service->send(ipc::ipc_result_pkt_t(desk_rt_rejected));
    ASSERT_TRUE(journal.wait_for("chat 8 7 qxb"));
    service->send(ipc::ipc_result_pkt_t(result_t{5, 3}));
    ASSERT_TRUE(journal.wait_for("chat 10 7 qxb"));
    journal.clear();
    controller->disconnect(false, false);
    ASSERT_TRUE(::test::wait_until(
        [&] { return controller->session_state() == frontend_session_t::state_closed; }));
    EXPECT_EQ(journal.count("chat 10 7 qxb"), 1u);
    destroy();

    const struct {
        const char* alias;
        uint32_t client;
        const char* line;
    } peers[] = {
        {"-", 7, "chat 9 7 7"}, {"-", 0, "chat 9 0 -"}, {"Ada's desk", 0, "chat 9 0 Ada's desk"}};
    for (const auto& n : peers) {
        SCOPED_TRACE(n.line);
        journal.clear();
        make(request());
        start();
        ipc::ipc_session_features_pkt_t info;
        info.identity.number = n.client;
        info.identity.name = n.alias;
        service->send(info);
        service->send(ipc::ipc_session_info_pkt_t());
        ASSERT_TRUE(journal.wait_for("chat 9 "));
        EXPECT_EQ(journal.count(n.line), 1u) << ::testing::PrintToString(journal.lines());
        destroy();
    }
}

}  // namespace
}  // namespace session
