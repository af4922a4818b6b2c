// The relay's value store (0x23) against identities minted by the hundred:
// budgets per owner, per address and in all, and the values of owners
// that went away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/prot/data_reader.h"
#include "relay/relay_services.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/manual_clock.h"
#include "vexnet/relay_requests.h"

namespace relay {
namespace {

constexpr size_t value_size = 65000;

class store_rig_t {
public:
    store_rig_t() : desk_([](uint32_t) { return true; }, "") {
        desk_.set_clock([this] { return uint64_t(clock.now_us() / 1000); });
    }
    // The answer's result code; -1 when there was none.
    int set(uint32_t owner, uint64_t key, size_t bytes = value_size) {
        return ask(owner, vexnet::relay_pkt_23_t(vexnet::relay_pkt_23_t::kind_set, key,
                                                 std::string(bytes, 'v').c_str()));
    }
    // Sets until one is refused; the number taken.
    size_t fill(uint32_t owner, size_t at_most = 100) {
        size_t taken = 0;
        while (taken < at_most && set(owner, taken) == ok)
            ++taken;
        return taken;
    }
    int ask(uint32_t owner, const vexnet::relay_pkt_23_t& request) {
        const std::vector<uint8_t> wire = ::test::wire_of(request);
        base::prot::data_reader_be_t reader(wire.data() + 1, uint32_t(wire.size() - 1));
        base::shared_buffer_t answer;
        EXPECT_TRUE(desk_.answer(1, owner, vexnet::relay_pkt_23_t::type_code, reader, answer));
        if (answer.size() < 9)
            return -1;
        return answer.data()[8];
    }
    service_desk_t& desk() { return desk_; }

    static constexpr int ok = int(vexnet_success.code());
    static constexpr int full = int(vexnet_client_limit.code());
    ::test::manual_clock_t clock;

private:
    service_desk_t desk_;
};

// Owners behind one address share its budget; another address has its own.
TEST(relay_value_store, owners_behind_one_address_share_its_budget) {
    store_rig_t rig;
    for (uint32_t owner = 1; owner <= 20; ++owner) {
        rig.desk().owner_online(owner, "10.1.0.1");
        rig.fill(owner);
    }
    size_t behind = 0;
    for (uint32_t owner = 1; owner <= 20; ++owner) {
        EXPECT_LE(rig.desk().value_bytes(owner), service_desk_t::max_owner_value_bytes);
        behind += rig.desk().value_bytes(owner);
    }
    EXPECT_LE(behind, service_desk_t::max_address_value_bytes);
    EXPECT_GT(behind, service_desk_t::max_address_value_bytes - 2 * value_size);
    EXPECT_EQ(rig.set(20, 999), store_rig_t::full);

    rig.desk().owner_online(30, "10.2.0.1");
    EXPECT_EQ(rig.set(30, 1), store_rig_t::ok);
}

// An owner whose links all closed keeps its values for a while, then
// loses them; coming back in time keeps them.
TEST(relay_value_store, values_of_an_offline_owner_go_after_an_age) {
    store_rig_t rig;
    rig.desk().owner_online(1, "10.1.0.1");
    rig.desk().owner_online(2, "10.1.0.2");
    ASSERT_EQ(rig.set(1, 7), store_rig_t::ok);
    const size_t held = rig.desk().value_bytes(1);
    rig.desk().owner_offline(1);
    rig.clock.advance_ms(int64_t(service_desk_t::offline_value_keep_ms) - 1);
    ASSERT_EQ(rig.set(2, 1), store_rig_t::ok);
    EXPECT_EQ(rig.desk().value_bytes(1), held) << "kept within the age";

    rig.desk().owner_online(1, "10.1.0.1");
    rig.clock.advance_ms(int64_t(service_desk_t::offline_value_keep_ms));
    ASSERT_EQ(rig.set(2, 2), store_rig_t::ok);
    EXPECT_EQ(rig.desk().value_bytes(1), held) << "online again: kept";

    rig.desk().owner_offline(1);
    rig.clock.advance_ms(int64_t(service_desk_t::offline_value_keep_ms));
    ASSERT_EQ(rig.set(2, 3), store_rig_t::ok);
    EXPECT_EQ(rig.desk().value_bytes(1), 0u);
    EXPECT_EQ(rig.desk().total_value_bytes(), rig.desk().value_bytes(2));
}

// The budget over all owners: full with online owners, a set is refused;
// an owner that went offline makes room at once, the oldest first.
TEST(relay_value_store, the_total_budget_takes_room_from_offline_owners_first) {
    store_rig_t rig;
    uint32_t owner = 1;
    for (; rig.desk().total_value_bytes() + value_size < service_desk_t::max_total_value_bytes;
         ++owner) {
        rig.desk().owner_online(owner, "10.3.0." + std::to_string(owner));
        rig.fill(owner);
    }
    EXPECT_LE(rig.desk().total_value_bytes(), service_desk_t::max_total_value_bytes);
    rig.desk().owner_online(owner, "10.4.0.1");
    rig.fill(owner);
    EXPECT_EQ(rig.set(owner, 500), store_rig_t::full) << "every other owner is online";

    rig.desk().owner_offline(2);
    rig.clock.advance_ms(1);
    rig.desk().owner_offline(1);
    const size_t held_by_1 = rig.desk().value_bytes(1);
    EXPECT_EQ(rig.set(owner, 500), store_rig_t::ok);
    EXPECT_EQ(rig.desk().value_bytes(2), 0u) << "the oldest offline owner goes first";
    EXPECT_EQ(rig.desk().value_bytes(1), held_by_1);
}

}  // namespace
}  // namespace relay
