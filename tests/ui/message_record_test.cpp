// The in-app message record: its tests and its one-line text form, read
// back field by field, with the malformed texts a damaged settings file
// could hold.
#include "ui/message_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"

namespace ui {
namespace {

inapp_message_t plain(uint32_t kind) {
    inapp_message_t m;
    m.channel = 7;
    m.id = "m1";
    m.language = "en";
    m.kind = kind;
    return m;
}

base::string_list_t list_of(const std::vector<std::string>& items) {
    base::string_list_t out;
    for (const std::string& s : items)
        out.append(base::string_t(s.c_str()));
    return out;
}

std::string thrown_by(const std::string& text) {
    try {
        (void)inapp_message_t::from_text(text.c_str());
    } catch (const base::exception_t& e) {
        return e.message().c_str();
    }
    return "";
}

TEST(inapp_message_t, text_form_fields_follow_the_kind) {
    const struct {
        uint32_t kind;
        const char* text;
    } cases[] = {
        {1, "7,m1,en,0,1,00,0,0,0,0,0,0,0,,00"},
        {0, "7,m1,en,0,0,00,00,0,0,0,00,0,0,0,0,0,0,0,,00"},
        {2, "7,m1,en,0,2,00,00,0,0,00,0,0,0,0,0,0,0,,00"},
        {9, "7,m1,en,0,9,00,0,0,0,0,0,0,0,,00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(plain(c.kind).to_text(), c.text);
        EXPECT_TRUE(inapp_message_t::from_text(c.text).same_text_form(plain(c.kind)));
    }
}

// The exact bytes, not only a round trip: a writer and a reader that
// agreed on a wrong form (upper-case digits, a sign, a lost high bit) would
// still round-trip.
TEST(inapp_message_t, text_form_writes_lower_hex_bytes_and_full_decimal_numbers) {
    inapp_message_t m = plain(1);
    m.link = "A\xc3\xbc\x7f";
    m.expiry = 18446744073709551615ull;
    m.display_flags = 4294967295u;
    m.tracking_id = "t";
    EXPECT_EQ(std::string(m.to_text().c_str()),
              "7,m1,en,0,1,41c3bc7f00,18446744073709551615,4294967295,0,0,0,0,0,t,00");
}

TEST(inapp_message_t, every_field_survives_its_text_form) {
    for (uint32_t kind : {0u, 1u, 2u}) {
        SCOPED_TRACE(kind);
        inapp_message_t m = plain(kind);
        m.value0 = 65535;
        m.title = "Grüße, \"friends\";";
        m.text = "line one\nline two";
        m.title_color = 0xff00ff00;
        m.text_color = 1;
        m.extra_color = 0xffffffff;
        m.link = "https://example.org/a?b=c,d";
        m.expiry = 18446744073709551614ull;
        m.display_flags = 8;
        m.report_flags = 7;
        m.value1 = 42;
        m.delay_s = 30;
        m.width = 320;
        m.height = 200;
        m.tracking_id = "trk-9";
        (void)m.parameters.insert("a", "1=2");
        (void)m.parameters.insert("b", "");
        m.image_name = "pic.png";
        m.picture = base::shared_buffer_t::from_bytes("png", 3);
        m.fresh = true;
        const inapp_message_t back = inapp_message_t::from_text(m.to_text());
        if (kind == 0) {
            EXPECT_TRUE(back.same_text_form(m)) << m.to_text().c_str();
        } else {
            // Texts and colours travel only with the kinds that show them.
            inapp_message_t expected = m;
            if (kind == 1) {
                expected.title = expected.text = base::string_t();
                expected.title_color = expected.text_color = 0;
            }
            expected.extra_color = 0;
            EXPECT_TRUE(back.same_text_form(expected)) << m.to_text().c_str();
        }
        EXPECT_TRUE(back.image_name.empty());
        EXPECT_EQ(back.picture.size(), 0u);
        EXPECT_FALSE(back.fresh);
    }
}

TEST(inapp_message_t, malformed_texts_throw_what_they_lack) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"7,m1,en,0,1", "unexpected end of data"},
        {"", "String conversion error: \"\" -> uint32_t"},
        {"7,m1,en,70000,1,00,0,0,0,0,0,0,0,,00", "String conversion error: \"70000\" -> uint16_t"},
        {"7,m1,en,#10000,1,00,0,0,0,0,0,0,0,,00",
         "String conversion error: \"#10000\" -> uint16_t"},
        {"x7,m1,en,0,1,00,0,0,0,0,0,0,0,,00", "String conversion error: \"x7\" -> uint32_t"},
        {"#,m1,en,0,1,00,0,0,0,0,0,0,0,,00", "String conversion error: \"#\" -> uint32_t"},
        {"7,m1,en,0,1,00,#5,0,0,0,0,0,0,0,,00", "String conversion error: \"#5\" -> uint64_t"},
        {"7,m1,en,0,1,00,18446744073709551615,0,0,0,0,0,0,0,,00",
         "String conversion error: \"18446744073709551615\" -> uint64_t"},
        {"7,m1,en,0,1,00,99999999999999999999,0,0,0,0,0,0,0,,00",
         "String conversion error: \"99999999999999999999\" -> uint64_t"},
        {"7,m1,en,0,1,00,0,0,0,0,0,0,-1,,00", "String conversion error: \"-1\" -> uint16_t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(thrown_by(c.text), c.error);
    }
}

TEST(inapp_message_t, numbers_read_in_decimal_or_hash_hex) {
    const inapp_message_t m = inapp_message_t::from_text(
        "#7,m1,en,#ffff,2,4869,00,#ff00FF,4294967297,00,0000,0,0,0,0,"
        "0,0,,00,extra,fields");
    EXPECT_EQ(m.channel, 7u);
    EXPECT_EQ(m.value0, 65535u);
    EXPECT_EQ(m.title, "Hi") << "no trailing zero byte is needed";
    EXPECT_EQ(m.title_color, 16711935u);
    EXPECT_EQ(m.text_color, 1u) << "only the low 32 bits count";
    EXPECT_EQ(m.expiry, 0u);
}

TEST(inapp_message_t, hex_fields_and_parameters_decode_leniently) {
    const struct {
        const char* hex;
        const char* text;
    } texts[] = {{"", ""},      {"(null)", ""}, {"414", ""}, {"efbbbf414200", "AB"},
                 {"4100", "A"}, {"41", "A"}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t.hex);
        const std::string line = std::string("7,m1,en,0,1,") + t.hex + ",0,0,0,0,0,0,0,,00";
        EXPECT_EQ(inapp_message_t::from_text(line.c_str()).link, t.text);
    }
    // Zero bytes at the end of a decoded text belong to it (one ends the
    // field): they survive a write and a read.
    const inapp_message_t zeros =
        inapp_message_t::from_text("7,m1,en,0,1,4869000000,0,0,0,0,0,0,0,,00");
    EXPECT_EQ(zeros.link.length(), 4u);
    EXPECT_TRUE(inapp_message_t::from_text(zeros.to_text()).same_text_form(zeros));
    // "=x" and "y" are skipped; the first "k" wins; "v=1=2" keeps its "=".
    const base::string_map_t p = parameters_from_text("=x,y,k=1,k=2,v=1=2,,e=");
    EXPECT_EQ(p.count(), 3u);
    EXPECT_EQ(p.find("k")->value, "1");
    EXPECT_EQ(p.find("v")->value, "1=2");
    EXPECT_EQ(p.find("e")->value, "");
}

TEST(inapp_message_t, completeness_follows_kind_and_channel) {
    const base::shared_buffer_t png = base::shared_buffer_t::from_bytes("png", 3);
    auto message = [&](uint32_t channel, uint32_t kind, bool picture, const char* title,
                       const char* text, uint32_t colours) {
        inapp_message_t m;
        m.channel = channel;
        m.kind = kind;
        if (picture)
            m.picture = png;
        m.title = title;
        m.text = text;
        m.title_color = m.text_color = m.extra_color = colours;
        return m;
    };
    const struct {
        const char* name;
        inapp_message_t m;
        bool complete;
    } cases[] = {
        {"104, picture, no text", message(104, 1, true, "", "", 1), false},
        {"104, text, no picture", message(104, 1, false, "", "t", 0), true},
        {"picture", message(7, 1, true, "", "", 0), true},
        {"picture missing", message(7, 1, false, "t", "t", 1), false},
        {"text", message(7, 0, false, "t", "t", 1), true},
        {"text without colours", message(7, 0, false, "t", "t", 0), false},
        {"text without title", message(7, 0, false, "", "t", 1), false},
        {"picture and text", message(7, 2, true, "t", "t", 1), true},
        {"picture and text, no picture", message(7, 2, false, "t", "t", 1), false},
        {"unknown kind", message(7, 3, true, "t", "t", 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.m.is_complete(), c.complete) << c.name;
}

TEST(inapp_message_t, audience_and_expiry) {
    for (const auto& [flags, shown] : std::vector<std::pair<uint64_t, bool>>{
             {0, true}, {1, true}, {4, false}, {8, true}, {12, true}}) {
        inapp_message_t m;
        m.display_flags = flags;
        EXPECT_EQ(m.is_for_audience(), shown) << flags;
    }
    inapp_message_t m;
    m.expiry = 1000;
    EXPECT_FALSE(m.is_expired(999));
    EXPECT_TRUE(m.is_expired(1000));
    m.expiry = inapp_message_t::expired_and_handled;
    EXPECT_TRUE(m.is_expired(0));
}

TEST(string_list_join, separators_only_between_items) {
    EXPECT_EQ(string_list_join(list_of({"a", "", "b"}), ","), "a,,b");
    EXPECT_EQ(string_list_join(list_of({""}), ","), "");
    EXPECT_EQ(string_list_join(list_of({}), ","), "");
    EXPECT_EQ(string_list_join(list_of({"", ""}), ""), "");
    EXPECT_EQ(string_list_join(list_of({"", ""}), ";"), ";");
    EXPECT_EQ(string_list_join(list_of({"x"}), "--"), "x");
}

}  // namespace
}  // namespace ui
