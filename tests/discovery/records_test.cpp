#include <gtest/gtest.h>

#include <vector>

#include "abook/abook_entry.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "discovery/announcement.h"
#include "discovery/engine.h"
#include "tests/abook/abook_wire.h"
#include "tests/support/trace_capture.h"

namespace discovery {
namespace {

using abook::abook_entry_t;
using abook::test::bytes_t;
using abook::test::cat;
using abook::test::str;
using abook::test::u16;
using abook::test::u32;
using abook::test::u64;
using abook::test::u8;

base::shared_buffer_t buffer(const bytes_t& b) {
    return base::shared_buffer_t::from_bytes(b.data(), uint32_t(b.size()));
}

bytes_t bytes_of(const base::shared_buffer_t& b) { return bytes_t(b.data(), b.data() + b.size()); }

bytes_t write_entry(const abook_entry_t& e) {
    base::prot::byte_buffer_t out;
    base::prot::data_writer_be_t writer(out);
    abook::discovery_record_write(e, writer);
    return bytes_t(out.read_pointer(), out.read_pointer() + out.readable());
}

abook_entry_t read_entry(const bytes_t& b, bool* failed = nullptr) {
    abook_entry_t e;
    base::prot::data_reader_be_t reader(b.data(), uint32_t(b.size()));
    abook::discovery_peer_read(e, reader);
    if (failed)
        *failed = reader.failed();
    return e;
}

abook_entry_t sample_entry() {
    abook_entry_t e;
    e.item.item_id = 9;
    e.item.client_id = 123456789;
    e.item.alias = "desk";
    e.item.name = "Ada";
    e.data = base::shared_buffer_t::from_bytes("\x89PNG", 4);
    e.word2 = abook::discovery_os_linux;
    e.text1 = "lab-pc";
    e.text2 = "qx";
    return e;
}

// The entry's bytes field by field, as a peer built by another program
// would send them.
bytes_t entry_wire(uint32_t reserved, uint64_t item_id, const char* user, uint32_t id,
                   const char* alias, const char* host, const bytes_t& picture, uint8_t os,
                   const char* computer, const char* prefix) {
    return cat({u32(reserved), u64(item_id), str(user), u32(id), str(alias), str(host),
                u32(uint32_t(picture.size())), picture, u8(os), str(computer), str(prefix)});
}

TEST(discovery_record, entry_bytes_follow_the_field_order_and_read_back) {
    const abook_entry_t e = sample_entry();
    const bytes_t expected =
        entry_wire(0, 9, "Ada", 123456789, "desk", "", {0x89, 'P', 'N', 'G'}, 2, "lab-pc", "qx");
    EXPECT_EQ(write_entry(e), expected);

    bool failed = true;
    const abook_entry_t back = read_entry(expected, &failed);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(abook::discovery_peer_equal(back, e));
    EXPECT_EQ(back.item.item_id, 9u);

    // A reserved word and an unknown platform from another program survive.
    abook_entry_t odd = e;
    odd.word1 = 0xdeadbeef;
    odd.word2 = 9;
    const bytes_t odd_bytes = write_entry(odd);
    EXPECT_EQ(odd_bytes[0], 0xde);
    const abook_entry_t odd_back = read_entry(odd_bytes);
    EXPECT_EQ(odd_back.word1, 0xdeadbeefu);
    EXPECT_EQ(odd_back.word2, 9u);
    EXPECT_NE(abook::discovery_peer_to_string(odd_back).find("os: Unknown"), std::string::npos);
}

TEST(discovery_record, host_field_with_a_suffix) {
    struct case_t {
        const char* label;
        uint32_t id;
        const char* alias;
        uint32_t want_id;
        const char* want_host;
        const char* want_suffix;
    };
    const case_t cases[] = {
        // A client ID keeps the host and splits the suffix off at "/".
        {"client id kept", 123, "", 123, "12345", "/files"},
        // Without ID and alias the field is an address of its own.
        {"parsed as address", 0, "", 12345, "", "/files"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        const abook_entry_t e =
            read_entry(entry_wire(0, 0, "u", c.id, c.alias, "12345/files", {}, 2, "pc", "qx"));
        EXPECT_EQ(e.item.client_id, c.want_id);
        EXPECT_STREQ(e.item.host.c_str(), c.want_host);
        EXPECT_STREQ(e.item.suffix.c_str(), c.want_suffix);
        EXPECT_STREQ(e.text1.c_str(), "pc") << "the fields after the host are still read";
    }
}

TEST(discovery_record, cut_short_keeps_the_fields_before_the_cut) {
    const bytes_t whole = entry_wire(0, 1, "Ada", 77, "desk", "", {1, 2}, 2, "pc", "qx");
    // Cut inside the alias: 4 + 8 + (4 + 3) + 4 + 4 bytes of its length + 2.
    const bytes_t cut(whole.begin(), whole.begin() + 4 + 8 + 7 + 4 + 4 + 2);
    bool failed = false;
    const abook_entry_t e = read_entry(cut, &failed);
    EXPECT_TRUE(failed);
    EXPECT_STREQ(e.item.name.c_str(), "Ada");
    EXPECT_EQ(e.item.client_id, 77u);
    EXPECT_TRUE(e.item.alias.empty());
    EXPECT_EQ(e.data.size(), 0u);
    EXPECT_EQ(e.word2, 0u);
    EXPECT_TRUE(e.text1.empty());
    EXPECT_TRUE(e.text2.empty());

    // A picture length far beyond the bytes fails before any allocation.
    bytes_t huge = cat({u32(0), u64(0), str(""), u32(1), str(""), str(""), u32(0xfffffff0)});
    EXPECT_NO_THROW(read_entry(huge, &failed));
    EXPECT_TRUE(failed);
}

TEST(discovery_record, text_marks_are_dropped_on_read) {
    const bytes_t bom_name =
        cat({u32(0), u64(0), u32(6), bytes_t{0xef, 0xbb, 0xbf, 'A', 'd', 'a'}, u32(1), str(""),
             str(""), u32(0), u8(2), u32(3), bytes_t{'p', 'c', 0}, str("qx")});
    const abook_entry_t e = read_entry(bom_name);
    EXPECT_STREQ(e.item.name.c_str(), "Ada");
    EXPECT_STREQ(e.text1.c_str(), "pc");
}

TEST(discovery_record, equality_ignores_addressing_extras_only) {
    using mutate_t = void (*)(abook_entry_t&);
    struct case_t {
        const char* label;
        mutate_t change;
        bool equal;
    };
    const case_t cases[] = {
        {"host", [](abook_entry_t& e) { e.item.host = "10.0.0.2"; }, true},
        {"item id", [](abook_entry_t& e) { e.item.item_id = 99; }, true},
        {"suffix", [](abook_entry_t& e) { e.item.suffix = "/x"; }, true},
        {"extra text", [](abook_entry_t& e) { e.item.extra_text = "x"; }, true},
        {"client id", [](abook_entry_t& e) { e.item.client_id = 1; }, false},
        {"user name", [](abook_entry_t& e) { e.item.name = "Bob"; }, false},
        {"alias", [](abook_entry_t& e) { e.item.alias = "Desk"; }, false},
        {"computer", [](abook_entry_t& e) { e.text1 = "lab-pc2"; }, false},
        {"prefix", [](abook_entry_t& e) { e.text2 = "qy"; }, false},
        {"platform", [](abook_entry_t& e) { e.word2 = 1; }, false},
        {"reserved", [](abook_entry_t& e) { e.word1 = 1; }, false},
        {"one picture byte",
         [](abook_entry_t& e) { e.data = base::shared_buffer_t::from_bytes("\x89PNH", 4); }, false},
        {"no picture", [](abook_entry_t& e) { e.data = base::shared_buffer_t(); }, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        abook_entry_t changed = sample_entry();
        c.change(changed);
        EXPECT_EQ(abook::discovery_peer_equal(sample_entry(), changed), c.equal);
        EXPECT_EQ(abook::discovery_peer_differs(sample_entry(), changed), !c.equal);
    }
    // An entry without a picture equals its own copy read from the wire,
    // whose empty picture has storage.
    abook_entry_t bare = sample_entry();
    bare.data = base::shared_buffer_t();
    EXPECT_TRUE(abook::discovery_peer_equal(bare, read_entry(write_entry(bare))));
}

TEST(discovery_record, entry_log_text) {
    abook_entry_t e = sample_entry();
    e.data = base::shared_buffer_t();
    EXPECT_STREQ(abook::discovery_peer_to_string(e).c_str(),
                 "cid: 123456789, alias: desk, os: Linux, comp_name: lab-pc, user_name: Ada, "
                 "prefix: qx, picture size: 0");
    const char* names[] = {"Unknown", "Windows", "Linux", "FreeBSD", "macOS",
                           "iOS",     "Android", "tvOS",  "Unknown"};
    for (uint32_t os = 0; os < 9; ++os)
        EXPECT_STREQ(abook::discovery_os_name(os), names[os]) << os;
}

TEST(discovery_announcement, minimal_record_is_65_bytes) {
    discovery_announcement_t a;
    a.version = base::version_t::construct(1, 2, 3, 0, nullptr, nullptr, nullptr, "");
    const bytes_t b = bytes_of(a.to_bytes());
    ASSERT_EQ(b.size(), 65u);
    const bytes_t header = cat({u16(0), u32(0), u32(1), u32(2), u32(3), u16(0)});
    EXPECT_EQ(bytes_t(b.begin(), b.begin() + 20), header);

    a.flags = 3;
    a.port = 50002;
    a.network_id = "office";
    a.entry = sample_entry();
    const discovery_announcement_t back = discovery_announcement_t::from_bytes(a.to_bytes());
    EXPECT_EQ(back.flags, 3u);
    EXPECT_EQ(back.port, 50002u);
    EXPECT_EQ(back.version.major, 1u);
    EXPECT_EQ(back.version.patch, 3u);
    EXPECT_STREQ(back.network_id.c_str(), "office");
    EXPECT_TRUE(abook::discovery_peer_equal(back.entry, a.entry));
}

TEST(discovery_announcement, short_and_long_input) {
    discovery_announcement_t a;
    a.version = base::version_t::construct(4, 5, 6, 0, nullptr, nullptr, nullptr, "");
    a.port = 50001;
    a.entry = sample_entry();
    bytes_t b = bytes_of(a.to_bytes());

    // Bytes after the record change nothing.
    bytes_t longer = b;
    longer.insert(longer.end(), {1, 2, 3});
    EXPECT_TRUE(abook::discovery_peer_equal(
        discovery_announcement_t::from_bytes(buffer(longer)).entry, a.entry));

    // Cut inside the version: the rest stays empty, the version all zero.
    const discovery_announcement_t cut =
        discovery_announcement_t::from_bytes(buffer(bytes_t(b.begin(), b.begin() + 12)));
    EXPECT_EQ(cut.version.major, 4u);
    EXPECT_EQ(cut.version.minor, 0u);
    EXPECT_EQ(cut.port, 0u);
    EXPECT_EQ(cut.entry.item.client_id, 0u);

    const discovery_announcement_t none = discovery_announcement_t::from_bytes({});
    EXPECT_EQ(none.version.major, 0u);
    EXPECT_FALSE(none.version.is_set());
}

TEST(discovery_announcement, flags_and_header_text) {
    struct case_t {
        uint32_t flags;
        const char* words;
    };
    const case_t cases[] = {
        {0, ""},    {1, "hidden"}, {2, "response_needed"}, {3, "hidden, response_needed"},
        {0xfc, ""},  // bits the format does not know
    };
    for (const case_t& c : cases) {
        discovery_announcement_t a;
        a.version = base::version_t::construct(1, 2, 3, 0, nullptr, nullptr, nullptr, "");
        a.flags = c.flags;
        a.port = 50003;
        a.network_id = "office";
        EXPECT_EQ(discovery_announcement_to_string(a),
                  base::string_t::format("Revision 0, flags [%s], Quenlix v1.2.3, port: 50003, "
                                         "network ID: office",
                                         c.words))
            << c.flags;
    }
    discovery_announcement_t a;
    a.flags = 0x10;
    a.set_hidden(true);
    EXPECT_EQ(a.set_response_needed(true), 0x13u);
    EXPECT_EQ(a.set_response_needed(false), 0x11u);
    a.set_hidden(false);
    EXPECT_EQ(a.flags, 0x10u);
    EXPECT_FALSE(a.is_hidden());
}

TEST(discovery_announcement, acceptance_check) {
    struct case_t {
        const char* label;
        const char* ours;
        const char* theirs;
        uint16_t revision;
        uint32_t flags;
        bool accepted;
        const char* logged;
    };
    const case_t cases[] = {
        {"same network", "office", "office", 0, 0, true, ""},
        {"we have none", "", "office", 0, 2, true, ""},
        {"revision 1", "office", "office", 1, 0, false, "revision 1"},
        {"case differs", "office", "Office", 0, 0, false, "Office"},
        {"they have none", "office", "", 0, 0, false, "network"},
        {"hidden and asking", "", "", 0, 3, false, "hidden"},
        {"other bits", "", "", 0, 0xfffffffc, true, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        test::trace_capture_t log;
        discovery_t engine;
        engine.set_network_id(c.ours);
        discovery_announcement_t a;
        a.revision = c.revision;
        a.flags = c.flags;
        a.network_id = c.theirs;
        EXPECT_EQ(engine.validate_announcement(a), c.accepted);
        if (*c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << log.contents();
        }
    }
}

}  // namespace
}  // namespace discovery
