// The packets the client reports itself with: their exact wire forms, and
// the statistics record's value rules.
#include "vexnet/relay_reports.h"

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "tests/vexnet/sample_stats.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/client_stats.h"

namespace vexnet {
namespace {

using test::bytes_t;
using test::hex;
using test::sample_stats;
using test::wire_of;

base::shared_buffer_t buffer(const bytes_t& b) {
    return base::shared_buffer_t::from_bytes(b.data(), uint32_t(b.size()));
}

TEST(relay_reports, wire_forms) {
    std::vector<network_record_t> records;
    records.emplace_back(buffer({0xaa, 0xbb}), std::array<uint8_t, 3>{1, 2, 3});
    records.emplace_back(buffer({0xcc}), buffer({0xaa, 0xbb}), std::array<uint8_t, 3>{4, 5, 6},
                         base::string_t("t"));
    base::ref_ptr_t<relay_pkt_4e_t> identity(new relay_pkt_4e_t());
    identity->request_id = 9;
    identity->identity_flags = relay_pkt_4e_t::flag_custom_id;
    identity->custom_client_id = "cc";
    identity->identity_map = {{"os", "L"}, {"commit", "c"}, {"installation-id", "i"}};
    base::ref_ptr_t<relay_pkt_4e_t> stored(new relay_pkt_4e_t());
    stored->identity_kind = 1;
    stored->identity_flags = relay_pkt_4e_t::flag_block;
    stored->device_value = 7;

    struct row_t {
        const char* name;
        prot::packet_ref_t packet;
        const char* want;
    } rows[] = {
        {"telemetry", new relay_pkt_31_t(2, "{}"), "31 00 00000002 00000000 00000002 '{}'"},
        {"empty fingerprint", new relay_pkt_35_t(),
         "35 00 00000000 0000000000000000 00000000 00000000"},
        // A record without a parent hash writes a zero length.
        {"fingerprint", new relay_pkt_35_t(0, std::move(records)),
         "35 00 00000000 0000000000000000 00000000 00000002"
         " 0000000000000000 00 00000002 aabb 00000000 00000000 010203"
         " 0000000000000000 00 00000001 cc 00000002 aabb 00000001 't' 040506"},
        {"empty client notification", new relay_pkt_3a_t(),
         "3a 00 00000000 0000000000000000 00000000 ffffffff 00000000"},
        {"client notification", new relay_pkt_3a_t(5, 0x21, buffer({1, 2})),
         "3a 00 00000000 0000000000000000 00000005 00000021 00000002 0102"},
        // The map goes out in key order.
        {"identity map", prot::packet_ref_t(identity.get()),
         "4e 00 00000009 00 02 00000002 'cc' 00000003 00000006 'commit' 00000001 'c'"
         " 0000000f 'installation-id' 00000001 'i' 00000002 'os' 00000001 'L'"},
        // Kind 1 always carries the value and the block.
        {"stored identity", prot::packet_ref_t(stored.get()), "4e 00 00000000 01 01 07 00000000"},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(wire_of(*r.packet), hex(r.want)) << r.name;
}

TEST(relay_reports, statistics_packet_leaves_out_host_and_user) {
    const client_stats_t stats = sample_stats();
    relay_pkt_10_t packet(stats);
    EXPECT_EQ(wire_of(packet),
              hex("10 04 00000003 00000000 00000000 00000001 'D' 40 00000001 'C' 04 00001000"
                  " 00000001 'G' 18 01 01 0780 0438"
                  " 00000000 00000000 00000000 00000000 00000000 00000000 0002"));
}

TEST(relay_reports, client_notification_reads_what_it_writes) {
    relay_pkt_3a_t sent(77, 0x42, buffer({9, 8, 7}));
    sent.request_id = 3;
    sent.origin = 0x1122334455667788ull;
    const bytes_t wire = wire_of(sent);
    base::prot::data_reader_be_t reader(wire.data() + 1, uint32_t(wire.size() - 1));
    relay_pkt_3a_t got;
    got.deserialise(reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(got.request_id, 3u);
    EXPECT_EQ(got.origin, sent.origin);
    EXPECT_EQ(got.target, 77u);
    EXPECT_EQ(got.packet_type, 0x42u);
    EXPECT_EQ(got.packet.size(), 3u);

    base::prot::data_reader_be_t short_reader(wire.data() + 1, 10);
    relay_pkt_3a_t cut;
    cut.deserialise(short_reader);
    EXPECT_TRUE(short_reader.failed());
    const uint8_t bad_revision[] = {0x05, 0, 0, 0, 0};
    base::prot::data_reader_be_t wrong(bad_revision, sizeof bad_revision);
    EXPECT_THROW(cut.deserialise(wrong), base::prot::invalid_revision_t);
}

TEST(client_stats_t, copies_compare_and_hash_by_value) {
    const client_stats_t gathered = sample_stats();
    // Copies drop who and where: the relay never sees them.
    const client_stats_t copy(gathered);
    EXPECT_TRUE(copy.host_name.empty());
    EXPECT_TRUE(copy.user_name.empty());
    EXPECT_EQ(copy, gathered);
    client_stats_t target;
    target.host_name = "mine";
    target = gathered;
    EXPECT_EQ(target.host_name, base::string_t("mine"));

    // Differing only in the host name: equal, yet serialised apart.
    client_stats_t other = sample_stats();
    other.host_name = "elsewhere";
    EXPECT_EQ(other, gathered);
    EXPECT_NE(other.hash_text(), gathered.hash_text());
    EXPECT_EQ(gathered.hash_text().length(), 40u);
    other.monitors[0].width = 1280;
    EXPECT_NE(other, gathered);
}

TEST(client_stats_t, writes_eight_monitors_and_reads_them_back) {
    client_stats_t ten = sample_stats();
    ten.monitors.assign(10, monitor_info_t{0, 800, 600});
    ten.monitors[9].width = 1;
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    ten.write(writer);
    base::prot::data_reader_be_t reader(bytes);
    client_stats_t back;
    back.read(reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(back.monitors.size(), 8u);
    EXPECT_EQ(back.host_name, base::string_t("box"));
    EXPECT_EQ(back.platform, 2u);
    EXPECT_EQ(back.filled, 1u);
    // The text form lists every monitor.
    const std::string text = ten.to_text().c_str();
    EXPECT_EQ(text.rfind("stats report : ", 0), 0u);
    EXPECT_NE(text.find("\"width\":\"1\""), std::string::npos);

    base::prot::data_reader_be_t cut(bytes.read_pointer(), 20);
    client_stats_t partial;
    partial.read(cut);
    EXPECT_TRUE(cut.failed());
}

TEST(client_stats_t, parses_what_the_system_tools_print) {
    EXPECT_EQ(os_desc_from_lsb_line("Description:\tDebian GNU/Linux 12 (bookworm)\n"),
              base::string_t("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(os_desc_from_lsb_line("no colon"), base::string_t(""));
    EXPECT_EQ(gpu_desc_from_lspci("00:00.0 Host bridge: Intel\n"
                                  "00:02.0 VGA compatible controller: Intel Corporation Device "
                                  "3e92\n"),
              base::string_t("Intel Corporation Device 3e92"));
    EXPECT_EQ(gpu_desc_from_lspci("00:00.0 Host bridge: Intel\n"), base::string_t(""));
    EXPECT_EQ(cpu_desc_from_cpuinfo("processor\t: 0\nmodel name\t: Fast CPU @ 3GHz \n"
                                    "model name\t: second\n"),
              base::string_t("Fast CPU @ 3GHz"));

    client_stats_t here;
    here.gather();
    EXPECT_EQ(here.filled, 1u);
    EXPECT_FALSE(here.os_desc.empty());
    EXPECT_FALSE(here.cpu_desc.empty());
    EXPECT_FALSE(here.gpu_desc.empty());
    EXPECT_GT(here.cpu_cores, 0u);
    EXPECT_GT(here.memory_mib, 0u);
}

}  // namespace
}  // namespace vexnet
