#include "vexnet/host_identity.h"

#include <net/if.h>

#include <string>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/folders.h"

namespace vexnet {
namespace {

TEST(host_identity, alias_from_the_host_name) {
    const std::string at = std::string("@") + base::product_prefix().c_str();
    struct row_t {
        const char* host;
        const char* infix;
        const char* suffix;
        std::string alias;
    } rows[] = {
        {"Desk-01", "", "", "desk-01" + at},
        {"desk_2", "-x", "Y", "desk_2-xy" + at},
        {"desk+1", "", "", ""},
        {"b\xc3\xbcro", "", "", ""},
        {"", "", "", at},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(std::string(alias_for_host(r.host, r.infix, r.suffix).c_str()), r.alias)
            << r.host;
    EXPECT_EQ(std::string(host_name().c_str()).find('.'), std::string::npos);
}

TEST(host_identity, mac_address_forms) {
    mac_address_t m = mac_address_t::from_octets(0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e);
    EXPECT_STREQ(m.to_string().c_str(), "00:1a:2b:3c:4d:5e");
    EXPECT_TRUE(m.is_set());
    EXPECT_FALSE(mac_address_t::from_bytes(nullptr).is_set());
    base::prot::byte_buffer_t wire;
    base::prot::data_writer_be_t w(wire);
    m.write(w);
    ASSERT_EQ(wire.readable(), 6u);
    EXPECT_EQ(wire.read_pointer()[1], 0x1a);
    base::prot::data_reader_be_t r(wire);
    mac_address_t back;
    back.read(r);
    EXPECT_STREQ(back.to_string().c_str(), "00:1a:2b:3c:4d:5e");
}

TEST(host_identity, interface_records_leave_out_loopback) {
    std::vector<net_interface_t> list(1);  // replaced, not appended to
    list[0].name = "stale";
    ASSERT_TRUE(enumerate_interfaces(list));
    for (const net_interface_t& i : list) {
        EXPECT_STRNE(i.name.c_str(), "stale");
        EXPECT_FALSE(i.flags & IFF_LOOPBACK) << i.name.c_str();
        EXPECT_EQ(i.index, if_nametoindex(i.name.c_str())) << i.name.c_str();
        EXPECT_FALSE(i.address.is_unspecified()) << i.name.c_str();
        EXPECT_STREQ(i.display_name.c_str(), i.name.c_str());
    }
}

}  // namespace
}  // namespace vexnet
