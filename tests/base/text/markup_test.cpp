#include "base/text/markup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

std::string flags(const markup_node_t& e) {
    return std::string(e.bold ? " b" : "") + (e.italic ? " i" : "");
}

std::string quote(const string_t& s) {
    std::string quoted("'");
    quoted.append(s.c_str(), s.length()) += '\'';
    return quoted;
}

// One line per element, joined with " | ".
std::string describe(const std::string& text) {
    markup_parser_t parser(string_view_t::from_data(text.data(), uint32_t(text.size())));
    std::string out;
    for (; parser.has_element(); parser.next()) {
        ref_ptr_t<markup_node_t> e = parser.element();
        if (!out.empty())
            out += " | ";
        switch (e->kind) {
        case markup_text: out += "text " + quote(e->text); break;
        case markup_link: {
            const markup_link_t* l = e->as_link();
            out +=
                "link " + quote(l->text) + " -> " + quote(l->address) + " title " + quote(l->title);
            if (l->tracked)
                out += " campaign " + quote(l->campaign);
            break;
        }
        case markup_placeholder:
            out.append("{").append(e->as_placeholder()->name.c_str()).append("}");
            break;
        case markup_skipped: out += "skip"; break;
        default:
            out += "invalid";
            EXPECT_TRUE(e->text.empty());
            break;
        }
        out += flags(*e);
    }
    return out;
}

TEST(markup_parser_t, yields_the_elements_of_each_text) {
    struct case_t {
        const char* text;
        const char* elements;
    };
    const case_t cases[] = {
        {"", ""},
        {"**", ""},
        {"plain words", "text 'plain words'"},
        {"*a*b", "text 'a' i | text 'b'"},
        {"**Bold words.**", "text 'Bold words.' b"},
        {"**b** n", "text 'b' b | text ' n'"},
        {"a*b*c", "text 'a' | text 'b' i | text 'c'"},
        {"a\\[b", "text 'a[b'"},
        {"\\*x", "text '*x'"},
        {"a\\", "text 'a'"},
        {"[x]", "invalid"},
        {"[x](y", "invalid"},
        {"[x](y)z", "link 'x' -> 'y' title 'y' | text 'z'"},
        {"[x](a b)", "link 'x' -> 'ab' title 'ab'"},
        {"[x](y)(c)", "link 'x' -> 'y' title 'y' campaign 'c'"},
        {"[x](y)(c", "invalid"},
        {"[x\\]](y)", "link 'x]' -> 'y' title 'y'"},
        {"[x](a*b)", "link 'x' -> 'a*b' title 'a*b'"},
        {"[a*b](u)", "invalid"},
        {"[t](#TOKEN# \"\")", "link 't' -> '#TOKEN#' title ''"},
        {"[t](u \"My \\\"title\\\"\")", "link 't' -> 'u' title 'My \"title\"'"},
        {"[t](u \"a\"b\")", "invalid"},
        {"[t](u \"x\")(camp)", "link 't' -> 'u' title 'x' campaign 'camp'"},
        {"[t](u \"x\"){n}", "link 't' -> 'u' title 'x' | {n}"},
        {"See [the guide](https://h/p){name}.",
         "text 'See ' | link 'the guide' -> 'https://h/p' title 'https://h/p' | {name} | text '.'"},
        {"{n}", "{n}"},
        {"{a\\}b}", "{a}b}"},
        {"{open", "invalid"},
        {"<b>t", "skip | text 't'"},
        {"<b", "invalid"},
        {"<a\\>b>c", "skip | text 'c'"},
        {"x_y", "text 'x' | invalid"},
        {"x#y#z", "text 'x' | skip | text 'z'"},
        {"ok [x", "text 'ok ' | invalid"},
        {"[x](y) [z] tail", "link 'x' -> 'y' title 'y' | text ' ' | invalid"},
        // A construct left open keeps the emphasis; a broken link does not.
        {"*<b", "invalid i"},
        {"*[x]", "invalid"},
        {"**[x](y)** *{n}*", "link 'x' -> 'y' title 'y' b | text ' ' | {n} i"},
    };
    for (const case_t& c : cases)
        EXPECT_EQ(describe(c.text), c.elements) << "text: " << c.text;
}

TEST(markup_parser_t, element_outlives_the_parser) {
    ref_ptr_t<markup_node_t> kept;
    {
        std::string text = "[x](y)z";
        markup_parser_t parser(string_view_t::from_data(text.data(), uint32_t(text.size())));
        kept = parser.element();
        parser.next();
        parser.next();
        EXPECT_FALSE(parser.has_element());
        EXPECT_FALSE(parser.element());
    }
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->ref_count(), 1);
    EXPECT_EQ(kept->as_link()->address, "y");
    EXPECT_EQ(kept->as_placeholder(), nullptr);
}

TEST(markup_parser_t, cuts_input_over_one_mebibyte_with_a_warning) {
    test::temp_dir_t dir;
    string_t saved = log_sink_path();
    std::string trace = dir.file("markup.trace");
    log_sink_set_path(string_t(trace.c_str()));

    std::string text(markup_parser_t::max_input_bytes + 10, 'a');
    text[markup_parser_t::max_input_bytes] = '[';  // would be an invalid link
    markup_parser_t parser(string_view_t::from_data(text.data(), uint32_t(text.size())));
    log_sink_set_path(saved);

    ASSERT_TRUE(parser.has_element());
    EXPECT_EQ(parser.element()->kind, uint32_t(markup_text));
    EXPECT_EQ(parser.element()->text.length(), markup_parser_t::max_input_bytes);
    parser.next();
    EXPECT_FALSE(parser.has_element());
    EXPECT_NE(test::read_file(trace).find("cut to 1048576"), std::string::npos);
}

}  // namespace
}  // namespace base
