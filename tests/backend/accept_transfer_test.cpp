// Transfer events of the peer's file manager reach the accept page through
// the session's accept-window entry; the file manager's other answers do
// not.
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend_session.h"
#include "prot/option_packets.h"
#include "prot/transfer_packets.h"
#include "session/file_transfer/elements.h"
#include "tests/backend/session_fixture.h"

namespace session {
namespace {

// Counts what the accept page would be told.
struct transfer_listener_t final : test::quiet_entry_listener_t {
    void on_chat_changed(service::accept_item_t&, bool) override { ++chat_lines; }
    void on_transfer_added(service::accept_item_t&, const prot::packet_ref_t& packet,
                           uint64_t) override {
        auto* response = dynamic_cast<prot::sess_file_response_pkt_t*>(packet.get());
        if (file_transfer::file_transfer_t* record =
                response ? file_transfer::record_of(response->entry.get()) : nullptr)
            transfer_ids.push_back(record->id());
        ++packets;
    }

    std::atomic<int> chat_lines{0};
    std::atomic<int> packets{0};
    std::vector<int32_t> transfer_ids;  // read once the packets are counted
};

struct accept_transfer_test : ::testing::Test {
    void SetUp() override { file_transfer::register_elements(); }
    ::test::name_scope_t names{"qxt"};
};

TEST_F(accept_transfer_test, only_a_transfer_record_reaches_the_accept_entry) {
    test::described_t t(names);
    ASSERT_TRUE(t.open());
    base::ref_ptr_t<service::accept_item_t> entry = t.session->accept_entry();
    ASSERT_TRUE(entry);
    transfer_listener_t listener;
    entry->set_listener(&listener);

    // Not for the page: a kind-0 answer without a record, a kind-6 one.
    prot::sess_file_response_pkt_t empty(1, prot::sess_file_response_pkt_t::response_event);
    t.svc.send_to_session(empty);
    prot::sess_file_response_pkt_t answer(2, 6);
    answer.flag = true;
    t.svc.send_to_session(answer);
    // The chat line after them shows they were handled.
    t.svc.send_to_session(prot::sess_chat_pkt_t("after"));
    ASSERT_TRUE(t.wait_for([&] { return listener.chat_lines == 1; }));
    EXPECT_EQ(listener.packets, 0);

    base::ref_ptr_t<file_transfer::file_transfer_t> record(
        new file_transfer::file_transfer_t(file_transfer::job_download));
    record->set_id(7);
    prot::sess_file_response_pkt_t event(3, prot::sess_file_response_pkt_t::response_event);
    event.entry = std::make_shared<file_transfer::transfer_record_element_t>(record);
    t.svc.send_to_session(event);
    ASSERT_TRUE(t.wait_for([&] { return listener.packets == 1; }));
    EXPECT_EQ(listener.transfer_ids, std::vector<int32_t>{7});
    entry->set_listener(nullptr);
}

}  // namespace
}  // namespace session
