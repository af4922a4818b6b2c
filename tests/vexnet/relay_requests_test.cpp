#include "vexnet/relay_requests.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "tests/vexnet/wire_text.h"

namespace vexnet {
namespace {

using test::bytes_t;
using test::hex;
using test::wire_of;

template <typename P, typename F>
prot::packet_ref_t built(P* p, F fill) {
    fill(*p);
    return prot::packet_ref_t(p);
}

TEST(relay_requests, golden_bytes) {
    const std::array<uint8_t, 16> device = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    struct case_t {
        const char* name;
        prot::packet_ref_t packet;
        bytes_t wire;
    };
    const case_t cases[] = {
        {"wake peer", built(new relay_pkt_15_t(0x42), [](auto& p) { p.request_id = 3; }),
         hex("15 00 00000003 00000000 00000042")},
        {"woa device list request", new relay_pkt_18_t(1), hex("18 00 00000000 01 00000000")},
        {"woa device report", new relay_pkt_18_t(2, device, {{1, 2, 3, 4, 5, 6}}),
         hex("18 00 00000000 02 00000000 000102030405060708090a0b0c0d0e0f 00000001 010203040506")},
        {"online states",
         built(new relay_pkt_1d_t(),
               [](auto& p) {
                   p.client_ids = {7, 8};
               }),
         hex("1d 00 00000000 00000000 00000002 00000007 00000008")},
        {"transfer info writes flag 0 before the name", new relay_pkt_1f_t(1, "f", 0),
         hex("1f 00 00000000 01 00000000 00000001 'f'")},
        {"transfer chunk", new relay_pkt_1f_t(3, 9, 4), hex("1f 00 00000000 03 00000009 00000004")},
        {"transfer close writes only the handle", new relay_pkt_1f_t(4, 9),
         hex("1f 00 00000000 04 00000009")},
        {"update check", new relay_pkt_21_t(1, 2, "q"),
         hex("21 00 00000000 01 00000000 02 00000001 'q'")},
        {"wol kind 1",
         built(new relay_pkt_32_t(1),
               [](auto& p) {
                   p.macs = {{1, 2, 3, 4, 5, 6}};
               }),
         hex("32 00 00000000 01 00000000 00000001 010203040506")},
        {"wol kind 2 nothing more", new relay_pkt_32_t(2), hex("32 00 00000000 02 00000000")},
        {"wol kind 3", built(new relay_pkt_32_t(3), [](auto& p) { p.client_ids = {5}; }),
         hex("32 00 00000000 03 00000000 00000001 00000005")},
        {"wol kind 4", built(new relay_pkt_32_t(4), [](auto& p) { p.number_value = 6; }),
         hex("32 00 00000000 04 00000000 00000006")},
        {"wol kind 6 one byte", built(new relay_pkt_32_t(6), [](auto& p) { p.flag_value = true; }),
         hex("32 00 00000000 06 00000000 01")},
        {"wol kind 8 small value", new relay_pkt_32_t(8), hex("32 00 00000000 08 00000000 01")},
        {"value get is 18 bytes", new relay_pkt_23_t(1, 0x0102030405060708),
         hex("23 00 00000000 01 00000000 0102030405060708")},
        {"value set", new relay_pkt_23_t(2, 1, "t"),
         hex("23 00 00000000 02 00000000 0000000000000001 00000001 't'")},
        {"list request", new relay_pkt_25_t(), hex("25 00 00000000 00")},
        {"request 0x27", new relay_pkt_27_t(0xff), hex("27 00 00000000 00000000000000ff")},
        {"value query by number", new relay_pkt_2c_t(0, 1u),
         hex("2c 01 00000000 00000000 01 00000001")},
        {"value query by name", new relay_pkt_2c_t(0, base::string_t("n")),
         hex("2c 01 00000000 00000000 00 00000001 'n'")},
        {"0x2f long form: 32-bit before 16-bit",
         new relay_pkt_2f_t("a", "b", 0x1111, 0x22222222, 0, 9),
         hex("2f 03 00000000 0000000000000000 00000001 'a' 00000001 'b' 22222222 1111")},
        {"0x2f short form", new relay_pkt_2f_t("a", "b", 0x1111, 0x22222222, 2, 9),
         hex("2f 03 00000000 0000000000000002 00000001 'a' 0000000000000009")},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wire_of(*c.packet), c.wire);
    }
}

}  // namespace
}  // namespace vexnet
