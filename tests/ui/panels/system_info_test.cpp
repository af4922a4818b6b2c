// The peer's system information: the rows a record gives (order, n/a
// forms, trimming, sizes), hostile texts (markup, huge, only spaces), the
// available and unavailable forms of the section, and the 0x1e body as the
// peer sends it.
#include "ui/panels/system_info.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "tests/prot/packet_wire.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"

namespace ui::panels {
namespace {

prot::sysinfo_record_t sample_record() {
    prot::sysinfo_record_t r;
    r.texts = {"  Board X1 \r\n", "pc-17", "alice", "", "Linux 6.1", "2.4.0", ""};
    r.bit_width = 64;
    r.memory = uint64_t(16) << 30;
    r.processors = {{"CPU A", 4, {}}, {"CPU B", 2, {}}};
    r.monitors = {{" Dell U2415 ", 1920, 1200}};
    r.adapters = {{"eth0", "00:11:22:33:44:55", "10.0.0.5", "255.255.255.0", "10.0.0.1", "10.0.0.1",
                   "10.0.0.1"}};
    return r;
}

std::vector<std::string> rendered(const std::vector<system_info_line_t>& lines) {
    std::vector<std::string> out;
    for (const system_info_line_t& line : lines)
        out.push_back(std::string(line.caption_key) + "=" + line.value.c_str() +
                      (line.icon != info_icon_t::none ? " [icon]" : ""));
    return out;
}

TEST(system_info_lines, a_small_machine_gives_twenty_rows_in_order) {
    EXPECT_EQ(rendered(system_info_lines(sample_record(), false)),
              (std::vector<std::string>{
                  "qx.sys_info.os=Linux 6.1 (64-bit) [icon]",
                  "qx.sys_info.comp_name=pc-17",
                  "qx.sys_info.user_name=alice",
                  "qx.sys_info.domain=",
                  "qx.sys_info.ram_total=16.00 GiB [icon]",
                  "qx.sys_info.mainboard=Board X1",
                  "qx.sys_info.cpu=CPU A (x4)",
                  "qx.sys_info.cpu=CPU B (x2)",
                  "qx.sys_info.graphics_card=",
                  "qx.sys_info.hdd=",
                  "qx.tutorial.monitor.title=Dell U2415 [icon]",
                  "qx.cfg.priv.screen_frame.width=1920",
                  "qx.cfg.priv.screen_frame.height=1200",
                  "qx.sys_info.net.nic=eth0 [icon]",
                  "qx.sys_info.net.mac=00:11:22:33:44:55",
                  "qx.sys_info.net.ip=10.0.0.5",
                  "qx.sys_info.net.netmask=255.255.255.0",
                  "qx.sys_info.net.gateway=10.0.0.1",
                  "qx.sys_info.net.dhcp=10.0.0.1",
                  "qx.sys_info.net.dns=10.0.0.1",
              }));
}

TEST(system_info_lines, sized_entries_and_empty_lists) {
    prot::sysinfo_record_t r;
    r.graphics = {{"GPU", 0}, {" GPU 2 ", 2048}};
    r.disks = {{"disk", 1536}};
    const std::vector<std::string> lines = rendered(system_info_lines(r, true));
    ASSERT_EQ(lines.size(), 6u + 1 + 2 + 1 + 1 + 1);
    EXPECT_EQ(lines[7], "qx.sys_info.graphics_card=GPU");
    EXPECT_EQ(lines[8], "qx.sys_info.graphics_card=GPU 2 (2.00 Kio)");
    EXPECT_EQ(lines[9], "qx.sys_info.hdd=disk (1.50 Kio)");
    EXPECT_EQ(lines[10], "qx.tutorial.monitor.title= [icon]");
    EXPECT_EQ(lines[11], "qx.sys_info.net.nic= [icon]");
}

TEST(system_info_lines, peer_texts_are_trimmed_and_cut) {
    struct case_t {
        std::string text;
        std::string shown;
    };
    const std::string long_text(300, 'x');
    std::string accents;
    for (int i = 0; i < 300; ++i)
        accents += "\xC3\xA9";
    const case_t cases[] = {
        {"   ", ""},
        {"\r\n name \t", "name"},
        {"<b>&amp;</b>", "<b>&amp;</b>"},
        {long_text, std::string(256, 'x') + "\xE2\x80\xA6"},
        {std::string(256, 'y'), std::string(256, 'y')},
        {accents, accents.substr(0, 512) + "\xE2\x80\xA6"},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(
            peer_text(base::string_t::from_bytes(c.text.data(), uint32_t(c.text.size()))).c_str(),
            c.shown)
            << c.text.substr(0, 20);
}

TEST(system_info_lines, thousands_of_adapters_stay_rows_of_bounded_text) {
    prot::sysinfo_record_t r;
    r.texts[1] = base::string_t(std::string(1 << 20, 'n').c_str());
    r.adapters.resize(10000);
    const std::vector<system_info_line_t> lines = system_info_lines(r, false);
    EXPECT_EQ(lines.size(), 6u + 1 + 1 + 1 + 1 + 70000);
    EXPECT_EQ(lines[1].value.length(), 256u + 3);
}

TEST(system_info_lines, only_an_allowed_supported_answer_without_status_bits_shows) {
    struct case_t {
        bool supported, allowed;
        uint32_t flags;
        bool shown;
    };
    const case_t cases[] = {{true, true, 0, true},   {true, true, 1, false},
                            {true, true, 2, false},  {true, true, 4, true},
                            {true, false, 0, false}, {false, true, 0, false}};
    for (const case_t& c : cases)
        EXPECT_EQ(system_info_available(c.supported, c.allowed, c.flags), c.shown)
            << c.supported << c.allowed << c.flags;
}

// The record as it arrives: what the service writes decodes to the same
// rows; a count beyond the bytes fails the packet.
TEST(system_info_lines, the_peer_s_packet_carries_the_rows) {
    prot::sess_sysinfo_pkt_t sent;
    sent.record = std::make_shared<prot::sysinfo_record_t>(sample_record());
    const std::vector<uint8_t> wire = ::test::wire_of(sent);
    base::prot::data_reader_be_t reader(wire.data() + 1, uint32_t(wire.size() - 1));
    prot::packet_ref_t back = base::prot::decode_packet<prot::sess_sysinfo_pkt_t>(reader);
    ASSERT_FALSE(reader.failed());
    const auto& got = static_cast<const prot::sess_sysinfo_pkt_t&>(*back);
    ASSERT_TRUE(got.record);
    EXPECT_EQ(rendered(system_info_lines(*got.record, false)),
              rendered(system_info_lines(sample_record(), false)));

    // Revision 0, then an adapter count far beyond the bytes.
    const std::vector<uint8_t> cut = {0, 0xff, 0xff, 0xff, 0x7f};
    base::prot::data_reader_be_t short_reader(cut.data(), uint32_t(cut.size()));
    (void)base::prot::decode_packet<prot::sess_sysinfo_pkt_t>(short_reader);
    EXPECT_TRUE(short_reader.failed());
}

class system_info_view_test_t : public test::gui_app_test_t {};

TEST_F(system_info_view_test_t, the_section_shows_rows_or_the_unavailable_form) {
    system_info_view_t view(*app_);
    prot::sysinfo_record_t record = sample_record();
    record.texts[1] = "<b>pc</b> & co";
    GtkWidget* window = test::show_in_window(widget_gtk(view), system_info_view_t::width, -1);
    ASSERT_TRUE(view.fill(&record, 0, true, true));
    EXPECT_EQ(view.row_count(), 20u);
    EXPECT_EQ(view.height(), system_info_view_t::available_height);
    EXPECT_STREQ(view.version_text().c_str(), "2.4.0");
    // Markup characters are shown literally.
    EXPECT_STREQ(gtk_label_get_text(label_gtk(view.row(1).value())), "<b>pc</b> & co");
    EXPECT_STREQ(view.row(3).value().text.c_str(), "n/a");
    EXPECT_TRUE(gtk_widget_get_visible(widget_gtk(view)));
    test::pump(20);
    test::expect_golden_screenshot(window, QX_UI_PANELS_GOLDEN_DIR, "system_info_section");

    struct case_t {
        uint32_t flags;
        bool supported, allowed;
    };
    for (const case_t& c : {case_t{1, true, true}, case_t{2, true, true}, case_t{0, true, false},
                            case_t{0, false, true}}) {
        EXPECT_FALSE(view.fill(&record, c.flags, c.supported, c.allowed));
        EXPECT_EQ(view.row_count(), 0u);
        EXPECT_EQ(view.height(), system_info_view_t::unavailable_height);
        EXPECT_STREQ(view.version_text().c_str(), "n/a");
        EXPECT_FALSE(gtk_widget_get_visible(widget_gtk(view)));
    }

    // An empty version reads n/a, one of spaces reads empty.
    record.texts[5] = "";
    view.fill(&record, 0, true, true);
    EXPECT_STREQ(view.version_text().c_str(), "n/a");
    record.texts[5] = "   ";
    view.fill(&record, 0, true, true);
    EXPECT_STREQ(view.version_text().c_str(), "");
    gtk_container_remove(GTK_CONTAINER(window), widget_gtk(view));
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace ui::panels
