#include "relay/relay_wol.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "base/prot/data_reader.h"
#include "relay/relay_services.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"
#include "vexnet/relay_requests.h"

namespace relay {
namespace {

const wol_mac_t mac_a = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const wol_mac_t mac_b = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// Target 10 on the LAN 10.9.0.1 with clients 11, 12 and 13 beside it.
wol_registry_t lan(uint8_t target_mode) {
    wol_registry_t r;
    EXPECT_TRUE(r.set_macs(10, {mac_a, mac_b}));
    EXPECT_TRUE(r.set_mode(10, target_mode));
    EXPECT_TRUE(r.set_allowed(10, {11}));
    for (uint32_t id : {10u, 11u, 12u, 13u, 14u})
        EXPECT_TRUE(r.seen(id, "10.9.0.1"));
    EXPECT_TRUE(r.seen(20, "192.0.2.7"));
    return r;
}

TEST(wol_registry, wake_requests) {
    const auto everyone = [](uint32_t) { return true; };
    struct case_t {
        const char* label;
        uint8_t mode;
        uint32_t requester;
        uint32_t target;
        std::set<uint32_t> online;
        uint32_t result;
        size_t wakers;
    };
    const case_t cases[] = {
        {"unknown target", 1, 11, 99, {11, 12}, 23, 0},
        {"mode 0", 0, 11, 10, {11, 12}, 18, 0},
        {"mode 2, allowed", 2, 11, 10, {11, 12}, 0, 2},
        {"mode 2, not allowed", 2, 12, 10, {11, 12}, 18, 0},
        {"nobody of its LAN online", 1, 20, 10, {20}, 23, 0},
        {"three wakers at most", 1, 20, 10, {11, 12, 13, 14, 20}, 0, 3},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        const wol_registry_t r = lan(c.mode);
        const wol_wake_plan_t plan = r.plan_wake(
            c.requester, c.target, [&](uint32_t id) { return c.online.count(id) != 0; });
        EXPECT_EQ(plan.result, c.result);
        EXPECT_EQ(plan.wakers.size(), c.wakers);
        for (uint32_t w : plan.wakers) {
            EXPECT_NE(w, c.target);
            EXPECT_NE(w, 20u) << "another LAN";
        }
        if (c.result == 0) {
            EXPECT_EQ(plan.macs, (std::vector<wol_mac_t>{mac_a, mac_b}));
        }
    }

    // A target without MACs cannot be woken; a waker in mode 0 does not wake.
    wol_registry_t r = lan(1);
    EXPECT_TRUE(r.set_macs(10, {}));
    EXPECT_EQ(r.plan_wake(11, 10, everyone).result, 23u);
    r = lan(1);
    for (uint32_t id : {11u, 12u, 13u, 14u})
        EXPECT_TRUE(r.set_mode(id, 0));
    EXPECT_EQ(r.plan_wake(20, 10, everyone).result, 23u);
}

TEST(wol_registry, a_wake_message_carries_at_most_sixteen_macs) {
    wol_registry_t r = lan(1);
    std::vector<wol_mac_t> many;
    for (uint8_t i = 0; i < 40; ++i)
        many.push_back({2, 0, 0, 0, 0, i});
    EXPECT_TRUE(r.set_macs(10, many));
    const wol_wake_plan_t plan = r.plan_wake(11, 10, [](uint32_t) { return true; });
    ASSERT_EQ(plan.macs.size(), size_t(wol_registry_t::max_wake_macs));
    EXPECT_EQ(plan.macs[15][5], 15);
}

TEST(wol_registry, allowed_lists_are_checked) {
    wol_registry_t r;
    std::vector<uint32_t> ids;
    for (uint32_t i = 1; i <= 25; ++i)
        ids.push_back(i);
    EXPECT_TRUE(r.set_allowed(5, ids));
    ids.push_back(26);
    EXPECT_FALSE(r.set_allowed(5, ids));
    EXPECT_FALSE(r.set_allowed(5, {3, 0}));
    ASSERT_TRUE(r.find(5));
    EXPECT_EQ(r.find(5)->allowed.size(), 25u) << "a refused list changes nothing";
}

TEST(wol_registry, stored_privately_and_read_back) {
    test::temp_dir_t dir;
    const std::string path = dir.file("wol");
    {
        wol_registry_t r(path);
        ASSERT_TRUE(r.load()) << "no file yet: empty";
        ASSERT_TRUE(r.set_macs(10, {mac_a}));
        ASSERT_TRUE(r.set_mode(10, 2));
        ASSERT_TRUE(r.set_allowed(10, {11, 4000000000u}));
        ASSERT_TRUE(r.seen(10, "10.9.0.1"));
        ASSERT_TRUE(r.seen(11, "10.9.0.1"));
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        std::ofstream extra(path, std::ios::app);
        extra << "garbage line\n0 1 - - -\n12 1 10.9.0.1 zz,001a2b3c4d5e x,7\n";
    }
    wol_registry_t back(path);
    ASSERT_TRUE(back.load());
    const wol_client_record_t* t = back.find(10);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->macs, std::vector<wol_mac_t>{mac_a});
    EXPECT_EQ(t->mode, 2);
    EXPECT_EQ(t->allowed, (std::vector<uint32_t>{11, 4000000000u}));
    EXPECT_EQ(t->last_ip, "10.9.0.1");
    ASSERT_TRUE(back.find(12)) << "a damaged field loses only itself";
    EXPECT_EQ(back.find(12)->macs, std::vector<wol_mac_t>{mac_a});
    EXPECT_EQ(back.find(12)->allowed, std::vector<uint32_t>{7});
    EXPECT_FALSE(back.find(0));
    EXPECT_EQ(back.plan_wake(11, 10, [](uint32_t) { return true; }).result, 0u);
}

// The relay's desk: 0x32 requests fill the registry of the sender, and a
// wake request pushes 0x34 with the target's MACs to the wakers.
class desk_rig_t {
public:
    desk_rig_t() : desk_([this](uint32_t id) { return online.count(id) != 0; }, "") {
        desk_.set_clock([this] { return uint64_t(clock.now_us() / 1000); });
        desk_.set_wol(&registry, [this](uint32_t client, const base::shared_buffer_t& frame) {
            pushed.push_back(
                {client, std::vector<uint8_t>(frame.data(), frame.data() + frame.size())});
        });
    }
    // The answer's result code (after stream, type, revision and id);
    // -1 when there was no answer.
    int ask(uint32_t owner, const vexnet::relay_pkt_32_t& request) {
        const std::vector<uint8_t> wire = ::test::wire_of(request);
        base::prot::data_reader_be_t reader(wire.data() + 1, uint32_t(wire.size() - 1));
        base::shared_buffer_t answer;
        EXPECT_TRUE(desk_.answer(1, owner, 0x32, reader, answer));
        EXPECT_FALSE(reader.failed());
        if (answer.size() < 9 || answer.data()[2] != 0x33)
            return -1;
        return answer.data()[8];
    }

    std::set<uint32_t> online;
    ::test::manual_clock_t clock;
    wol_registry_t registry;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pushed;

private:
    service_desk_t desk_;
};

vexnet::relay_pkt_32_t request(uint32_t kind) {
    vexnet::relay_pkt_32_t p(kind);
    p.request_id = 5;
    return p;
}

TEST(wol_registry, requests_reach_the_registry_and_wakes_are_pushed) {
    const int ok = int(vexnet_success.code());
    desk_rig_t rig;
    vexnet::relay_pkt_32_t macs = request(vexnet::relay_pkt_32_t::kind_macs);
    macs.macs = {mac_a, mac_b};
    EXPECT_EQ(rig.ask(10, macs), ok);
    vexnet::relay_pkt_32_t mode = request(vexnet::relay_pkt_32_t::kind_byte);
    mode.small_value = 2;
    EXPECT_EQ(rig.ask(10, mode), ok);
    vexnet::relay_pkt_32_t allowed = request(vexnet::relay_pkt_32_t::kind_client_ids);
    allowed.client_ids = {11};
    EXPECT_EQ(rig.ask(10, allowed), ok);
    const wol_client_record_t* target = rig.registry.find(10);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->macs, (std::vector<wol_mac_t>{mac_a, mac_b}));
    EXPECT_EQ(target->mode, 2);
    EXPECT_EQ(target->allowed, std::vector<uint32_t>{11});
    for (uint32_t id : {10u, 11u, 12u})
        EXPECT_TRUE(rig.registry.seen(id, "10.9.0.1"));
    rig.online = {11, 12};

    vexnet::relay_pkt_32_t wake = request(vexnet::relay_pkt_32_t::kind_number);
    wake.number_value = 10;
    EXPECT_EQ(rig.ask(12, wake), 18) << "12 is not allowed";
    EXPECT_TRUE(rig.pushed.empty());
    EXPECT_EQ(rig.ask(11, wake), ok);
    // The wakers: online clients of the target's LAN, the requester too.
    std::set<uint32_t> wakers;
    for (const auto& [client, frame] : rig.pushed) {
        wakers.insert(client);
        const std::vector<uint8_t> expected = {0,    0,    0x34, 0,    0,    0,    0,    0,
                                               0,    0,    0,    2,    0x00, 0x1a, 0x2b, 0x3c,
                                               0x4d, 0x5e, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
        EXPECT_EQ(frame, expected);
    }
    EXPECT_EQ(wakers, (std::set<uint32_t>{11, 12}));
    wake.number_value = 99;
    EXPECT_EQ(rig.ask(11, wake), 23) << "unknown target";
}

// A MAC registered once per interface address goes into a wake once.
TEST(wol_registry, a_wake_names_each_mac_once) {
    wol_registry_t r = lan(1);
    EXPECT_TRUE(r.set_macs(10, {mac_a, mac_b, mac_a, mac_a, mac_b}));
    const wol_wake_plan_t plan = r.plan_wake(20, 10, [](uint32_t) { return true; });
    EXPECT_EQ(plan.result, 0u);
    EXPECT_EQ(plan.macs, (std::vector<wol_mac_t>{mac_a, mac_b}));
}

// A stranger's flood of wake requests: the requester gets a few per
// window, the target a few over all requesters, and each waker one push
// of the target's MACs per window.
TEST(wol_registry, wake_requests_are_limited_per_requester_target_and_waker) {
    const int ok = int(vexnet_success.code());
    const int overload = int(vexnet_overload.code());
    desk_rig_t rig;
    for (uint32_t id : {10u, 11u, 12u, 13u})
        EXPECT_TRUE(rig.registry.seen(id, "10.9.0.1"));
    EXPECT_TRUE(rig.registry.set_macs(10, {mac_a, mac_b}));
    rig.online = {11, 12, 13};
    vexnet::relay_pkt_32_t wake = request(vexnet::relay_pkt_32_t::kind_number);
    wake.number_value = 10;

    std::map<int, int> answers;
    for (int i = 0; i < 1000; ++i)
        ++answers[rig.ask(500, wake)];
    EXPECT_EQ(answers[ok], int(service_desk_t::max_wakes_per_requester));
    EXPECT_EQ(answers[overload], 1000 - int(service_desk_t::max_wakes_per_requester));
    EXPECT_EQ(rig.pushed.size(), 3u) << "one push per waker however often it is asked";

    // Other requesters share the target's budget: 5 in all per window.
    for (uint32_t requester = 600; requester < 620; ++requester)
        ++answers[rig.ask(requester, wake)];
    EXPECT_EQ(answers[ok], int(service_desk_t::max_wakes_per_target));
    EXPECT_EQ(rig.pushed.size(), 3u);

    // The next window wakes again, once per waker.
    rig.clock.advance_ms(int64_t(service_desk_t::wake_window_ms));
    EXPECT_EQ(rig.ask(500, wake), ok);
    EXPECT_EQ(rig.ask(500, wake), ok);
    EXPECT_EQ(rig.pushed.size(), 6u);
}

// Refused wake requests do not use up the target's budget for its allowed
// clients.
TEST(wol_registry, refused_wakes_leave_the_target_budget_alone) {
    desk_rig_t rig;
    for (uint32_t id : {10u, 11u})
        EXPECT_TRUE(rig.registry.seen(id, "10.9.0.1"));
    EXPECT_TRUE(rig.registry.set_macs(10, {mac_a}));
    EXPECT_TRUE(rig.registry.set_mode(10, 2));
    EXPECT_TRUE(rig.registry.set_allowed(10, {11}));
    rig.online = {11};
    vexnet::relay_pkt_32_t wake = request(vexnet::relay_pkt_32_t::kind_number);
    wake.number_value = 10;
    for (uint32_t stranger = 700; stranger < 750; ++stranger)
        EXPECT_EQ(rig.ask(stranger, wake), 18);
    EXPECT_EQ(rig.ask(11, wake), int(vexnet_success.code()));
    EXPECT_EQ(rig.pushed.size(), 1u);
}

}  // namespace
}  // namespace relay
