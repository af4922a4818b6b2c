// The tunnel set: built from rule lists, looked up, compared, and its IPC
// form written, read back and cut short.
#include "session/tunnel/tcp_tunnel_set.h"

#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "session/tunnel/tcp_tunnel_rules.h"

namespace tunnel {
namespace {

// Settings holding one forward and one backward list of client 42.
class lists_store_t final : public base::config_store_t {
public:
    lists_store_t(const char* forward, const char* backward) {
        values["qx.session.tcp_tunneling.fwd.local.42"] = forward;
        values["qx.session.tcp_tunneling.bwd.local.42"] = backward;
    }
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        const auto it = values.find(key.c_str());
        if (it == values.end())
            return false;
        value = it->second.c_str();
        return true;
    }
    std::map<std::string, std::string> values;
};

tcp_tunnel_set_t set_of(const char* forward, const char* backward) {
    const lists_store_t store(forward, backward);
    return tcp_tunnel_set_t(tcp_tunnel_rules_t(store, tcp_tunnel_rules_t::forward, 42, ""),
                            tcp_tunnel_rules_t(store, tcp_tunnel_rules_t::backward, 42, ""));
}

TEST(tcp_tunnel_set, built_from_usable_rules_only) {
    const tcp_tunnel_set_t none = set_of(",junk,80@a:x,80@a:1,80@b:1", "@:,");
    EXPECT_TRUE(none.listen_map().empty());  // the last two conflict
    EXPECT_TRUE(none.connect_map().empty());
    EXPECT_FALSE(none.has_listeners());
    EXPECT_FALSE(none.has_connects());

    const tcp_tunnel_set_t set =
        set_of("8080@localhost:80,8080@localhost:80,22@srv:22", "5900@b:5900");
    EXPECT_EQ(set.listen_map().size(), 2u);  // one entry for the same rule twice
    EXPECT_EQ(set.listen_ports(), (std::vector<uint16_t>{22, 8080}));
    EXPECT_EQ(set.target_for_port(8080), tcp_tunnel_target_t("localhost", 80));
    EXPECT_EQ(set.target_for_port(9), tcp_tunnel_target_t());
    EXPECT_TRUE(set.has_listeners());
    EXPECT_TRUE(set.allows_connect("b", 5900));
    EXPECT_FALSE(set.allows_connect("B", 5900));  // hosts byte for byte
    EXPECT_FALSE(set.allows_connect("b", 5901));
    // The connect check goes by target, never by the peer's listen port.
    EXPECT_FALSE(set.allows_connect("localhost", 80));
}

TEST(tcp_tunnel_set, flags_switch_use_and_count_in_comparison) {
    tcp_tunnel_set_t set = set_of("8080@localhost:80", "5900@b:5900");
    const tcp_tunnel_set_t same = set_of("8080@localhost:80", "5900@b:5900");
    EXPECT_TRUE(set.equals(same));
    set.set_listen_enabled(false);
    EXPECT_TRUE(set.listen_ports().empty());
    EXPECT_FALSE(set.has_listeners());
    // The lookup of a port does not look at the flag.
    EXPECT_EQ(set.target_for_port(8080), tcp_tunnel_target_t("localhost", 80));
    EXPECT_TRUE(set.differs(same));
    set.set_listen_enabled(true);
    set.set_connect_enabled(false);
    EXPECT_FALSE(set.allows_connect("b", 5900));
    EXPECT_TRUE(set.differs(same));
    set.set_connect_enabled(true);
    EXPECT_TRUE(set.equals(same));

    // Equal entries in other maps, or another target, differ.
    EXPECT_TRUE(set_of("8080@localhost:80", "").differs(set_of("", "8080@localhost:80")));
    EXPECT_TRUE(set_of("8080@localhost:80", "").differs(set_of("8080@localhost:81", "")));
    EXPECT_TRUE(set_of("8080@localhost:80", "").differs(set_of("8080@localhost:80,1@a:1", "")));

    tcp_tunnel_set_t other;
    other.swap(set);
    EXPECT_TRUE(other.equals(same));
    EXPECT_TRUE(set.equals(tcp_tunnel_set_t()));
}

TEST(tcp_tunnel_set, ipc_form_round_trip_and_cuts) {
    tcp_tunnel_set_t set({{8080, {"localhost", 80}}}, {{5900, {"b", 0x1234}}});
    set.set_connect_enabled(false);
    base::prot::byte_buffer_t bytes;
    {
        base::prot::data_writer_be_t writer(bytes);
        set.write_ipc(writer);
    }
    const uint8_t expected[] = {0,   0,    0,    1,   0x1f, 0x90, 0,   0,   0,    9,   'l', 'o',
                                'c', 'a',  'l',  'h', 'o',  's',  't', 0,   80,   0,   0,   0,
                                1,   0x17, 0x0c, 0,   0,    0,    1,   'b', 0x12, 0x34};
    ASSERT_EQ(bytes.readable(), sizeof expected);
    EXPECT_EQ(std::memcmp(bytes.read_pointer(), expected, sizeof expected), 0);

    base::prot::data_reader_be_t reader(expected, sizeof expected);
    const tcp_tunnel_set_t back(reader);
    EXPECT_FALSE(reader.failed());
    set.set_connect_enabled(true);  // flags are not carried: both set
    EXPECT_TRUE(back.equals(set));

    for (uint32_t cut = 0; cut < sizeof expected; ++cut) {
        base::prot::data_reader_be_t short_reader(expected, cut);
        const tcp_tunnel_set_t part(short_reader);
        EXPECT_TRUE(short_reader.failed()) << cut;
    }

    // A repeated port: the later entry stays. A count far beyond the bytes
    // fails without taking memory for it.
    const uint8_t repeated[] = {0, 0, 0, 2, 0, 7, 0,   0, 0, 1, 'a', 0, 1,
                                0, 7, 0, 0, 0, 1, 'b', 0, 2, 0, 0,   0, 0};
    base::prot::data_reader_be_t again(repeated, sizeof repeated);
    const tcp_tunnel_set_t replaced(again);
    EXPECT_FALSE(again.failed());
    EXPECT_EQ(replaced.target_for_port(7), tcp_tunnel_target_t("b", 2));
    const uint8_t huge[] = {0xff, 0xff, 0xff, 0xff, 0, 7};
    base::prot::data_reader_be_t bomb(huge, sizeof huge);
    const tcp_tunnel_set_t nothing(bomb);
    EXPECT_TRUE(bomb.failed());
    EXPECT_TRUE(nothing.listen_map().empty());
}

}  // namespace
}  // namespace tunnel
