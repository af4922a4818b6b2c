#include "vexnet/endpoint.h"

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "vexnet/address.h"
#include "vexnet/ip_address.h"
#include "vexnet/stream_socket.h"

namespace vexnet {
namespace {

const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t doc6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xab, 0xcd, 0x01, 0x23};

TEST(ip_address_t, text_with_port) {
    struct case_t {
        const char* name;
        ip_address_t address;
        uint16_t port;
        const char* expected;
    };
    ip_address_t unknown(7);
    const case_t cases[] = {
        {"zero v4", ip_address_t(ip_v4), 0, "0.0.0.0:0"},
        {"loopback v4", ip_address_t::v4(127, 0, 0, 1), 5938, "127.0.0.1:5938"},
        {"high bytes and port", ip_address_t::v4(255, 254, 1, 0), 65535, "255.254.1.0:65535"},
        {"zero v6", ip_address_t(ip_v6), 1, "[0:0:0:0:0:0:0:0]:1"},
        {"loopback v6", ip_address_t::v6(loopback6), 443, "[0:0:0:0:0:0:0:1]:443"},
        {"groups in network order", ip_address_t::v6(doc6), 80, "[2001:db8:0:0:0:0:abcd:123]:80"},
        {"unknown family", unknown, 80, "error"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.address.to_string_with_port(c.port), c.expected);
    }
}

TEST(ip_address_t, equality_by_family_and_bytes) {
    const ip_address_t a = ip_address_t::v4(10, 0, 0, 1);
    ip_address_t v6_same_bytes(ip_v6);
    v6_same_bytes.bytes[0] = 10;
    v6_same_bytes.bytes[3] = 1;
    struct case_t {
        const char* name;
        ip_address_t x, y;
        bool equal;
    };
    const case_t cases[] = {
        {"same v4", a, ip_address_t::v4(10, 0, 0, 1), true},
        {"other v4", a, ip_address_t::v4(10, 0, 0, 2), false},
        {"same bytes, other family", a, v6_same_bytes, false},
        {"unspecified of both families", ip_address_t(ip_v4), ip_address_t(ip_v6), true},
        {"unspecified v6 against loopback", ip_address_t(ip_v6), ip_address_t::v6(loopback6),
         false},
        {"same v6", ip_address_t::v6(doc6), ip_address_t::v6(doc6), true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.x.equals(c.y), c.equal);
        EXPECT_EQ(c.y.equals(c.x), c.equal);
    }
}

TEST(ip_endpoint_t, construction_text_and_equality) {
    const ip_endpoint_t fresh;
    EXPECT_EQ(fresh.kind, 0u);
    EXPECT_EQ(fresh.port, 0);
    EXPECT_EQ(fresh.to_string(), "0.0.0.0:0");

    ip_endpoint_t e;
    e.kind = 3;
    e.address = ip_address_t::v6(loopback6);
    e.port = 5938;
    EXPECT_EQ(e.to_string(), "[0:0:0:0:0:0:0:1]:5938");  // no kind shown

    struct case_t {
        const char* name;
        ip_endpoint_t a, b;
        bool equal;
    };
    ip_endpoint_t other_kind = e;
    other_kind.kind = 4;
    ip_endpoint_t other_port = e;
    other_port.port = 5939;
    ip_endpoint_t zero_v6;
    zero_v6.address = ip_address_t(ip_v6);
    const case_t cases[] = {
        {"same", e, e, true},
        {"kind differs", e, other_kind, false},
        {"port differs", e, other_port, false},
        {"unspecified addresses of both families", fresh, zero_v6, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.equals(c.b), c.equal);
    }
}

class text_t : public text_source_t {
public:
    base::string_t text() const override { return "connection 7"; }
};

class socket_t : public stream_socket_t {
public:
    bool request_send_notification() override { return false; }
    uint32_t write(const void*, uint32_t length) override { return length; }
    uint32_t read(void*, uint32_t) override { return 0; }
};

TEST(stream_socket_t, default_bodies) {
    socket_t socket;
    const address_t peer = socket.peer_address();
    EXPECT_EQ(peer.kind(), address_invalid);
    EXPECT_TRUE(peer.text().empty());
    EXPECT_FALSE(peer.has_ports());
    EXPECT_EQ(peer.ip().family, ip_v4);
    EXPECT_TRUE(peer.ip().is_unspecified());
    EXPECT_EQ(socket.local_address().kind(), address_invalid);
    socket.configure(1, 2);
    EXPECT_EQ(socket.description(), "");

    auto* source = new text_t;
    socket.set_text_source(source);
    EXPECT_EQ(source->ref_count(), 1);
    EXPECT_EQ(socket.description(), "connection 7");
    socket.set_text_source(nullptr);  // releases it
    EXPECT_EQ(socket.description(), "");
}

}  // namespace
}  // namespace vexnet
