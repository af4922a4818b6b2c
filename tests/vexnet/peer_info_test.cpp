#include "vexnet/peer_info.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace vexnet {
namespace {

using bytes_t = std::vector<uint8_t>;

bytes_t wire_of(const peer_info_t& p) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    p.write(writer);
    return bytes_t(buffer.read_pointer(), buffer.read_pointer() + buffer.readable());
}

bytes_t cat(std::initializer_list<bytes_t> parts) {
    bytes_t out;
    for (const bytes_t& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

peer_info_t read_back(const bytes_t& wire, bool* failed = nullptr) {
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    peer_info_t p;
    p.read(reader);
    if (failed)
        *failed = reader.failed();
    else
        EXPECT_FALSE(reader.failed());
    return p;
}

const uint8_t fe80_1[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

TEST(peer_info_t, wire_forms_and_round_trips) {
    peer_info_t offline;
    offline.client_id = 42;
    EXPECT_EQ(wire_of(offline), (bytes_t{0, 0, 0, 0, 0, 0, 0, 42, 0, 0, 0, 0, 0, 0, 0, 0}));
    peer_info_t back = read_back(wire_of(offline));
    EXPECT_FALSE(back.address.is_valid());
    EXPECT_TRUE(back.relay_info.candidates.empty());

    peer_info_t online;
    online.flags = peer_info_t::flag_online | peer_info_t::flag_same_machine;
    online.client_id = 7;
    online.name = "pc";
    online.fingerprint = base::shared_buffer_t::from_bytes("\xab\xcd", 2);
    online.relay_info.name = "r1";
    ip_endpoint_t candidate;
    candidate.kind = 2;
    candidate.address = ip_address_t::v4(192, 168, 0, 9);
    candidate.port = 443;
    online.relay_info.candidates.push_back(candidate);
    online.address = address_t::from_ip(ip_address_t::v4(10, 0, 0, 1), 7070);
    const bytes_t location = {0, 0, 0, 2, 'r', '1', 0, 0, 0,    1,   0,
                              0, 0, 2, 0, 192, 168, 0, 9, 0x01, 0xbb};
    EXPECT_EQ(wire_of(online),
              cat({{0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0, 2, 'p', 'c', 0, 0, 0, 2, 0xab, 0xcd},
                   location,
                   {0x0a, 0, 0, 1, 0x1b, 0x9e}}));
    back = read_back(wire_of(online));
    EXPECT_EQ(back.address.to_string(), "10.0.0.1:7070");
    EXPECT_EQ(back.relay_info.name, "r1");
    ASSERT_EQ(back.relay_info.candidates.size(), 1u);
    EXPECT_TRUE(back.relay_info.candidates[0] == candidate);
    EXPECT_EQ(wire_of(back), wire_of(online));

    peer_info_t v6 = online;
    v6.flags = peer_info_t::flag_online | peer_info_t::flag_ipv6;
    v6.address = address_t::from_ip(ip_address_t::v6(fe80_1), 22);
    const bytes_t v6_wire = wire_of(v6);
    EXPECT_EQ(bytes_t(v6_wire.end() - 22, v6_wire.end()),
              cat({{0, 0, 0, 0, 0, 22}, bytes_t(fe80_1, fe80_1 + 16)}));
    back = read_back(v6_wire);
    EXPECT_EQ(back.address.to_string(), "[fe80:0:0:0:0:0:0:1]:22");

    // The flag follows the address, so a reader is never misled.
    peer_info_t unflagged = v6;
    unflagged.flags = peer_info_t::flag_online;
    EXPECT_EQ(wire_of(unflagged), v6_wire);
}

TEST(peer_info_t, hostile_counts_fail_the_reader) {
    const bytes_t head = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    struct case_t {
        const char* label;
        bytes_t wire;
    };
    const case_t cases[] = {
        {"candidate count beyond the bytes",
         cat({head, {0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}})},
        {"unknown candidate family",
         cat({head, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 9, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0}})},
        {"fingerprint beyond the bytes", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0}},
        {"address cut short", cat({head, {0, 0, 0, 0, 0, 0, 0, 0, 10, 0}})},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        bool failed = false;
        (void)read_back(c.wire, &failed);
        EXPECT_TRUE(failed);
    }
}

TEST(peer_info_t, text) {
    struct case_t {
        uint32_t id;
        const char* name;
        bytes_t fingerprint;
        bool storage;
        const char* expected;
    };
    const case_t cases[] = {
        {42,
         "Office",
         {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67},
         true,
         "42 (Office) (FPR: abcdef012345)"},
        {5, "", {}, false, "5 (FPR: --)"},
        {6, "", {1, 2, 3, 4}, true, "6 (FPR: 01020304)"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.expected);
        peer_info_t p;
        p.client_id = c.id;
        p.name = c.name;
        if (c.storage)
            p.fingerprint = base::shared_buffer_t::from_bytes(c.fingerprint.data(),
                                                              uint32_t(c.fingerprint.size()));
        EXPECT_EQ(p.to_string(), c.expected);
    }
}

}  // namespace
}  // namespace vexnet
