#include "app/frontend/uri_launch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/uri.h"

namespace app {
namespace {

// Records what would be opened, for the life of the object.
class recorder_t : public uri_opener_t {
public:
    recorder_t() : previous_(set_uri_opener(this)) {}
    ~recorder_t() override { set_uri_opener(previous_); }
    void open(const base::string_t& uri) override { opened.push_back(uri.c_str()); }
    std::vector<std::string> opened;

private:
    uri_opener_t* previous_;
};

TEST(launch_uri, opens_only_web_mail_and_file_links) {
    struct case_t {
        const char* uri;
        bool opened;
    };
    const case_t cases[] = {
        {"https://example.org/help?a=1#top", true},
        {"http://example.org", true},
        {"HTTPS://example.org", true},
        {"file:///home/me/a.txt", true},
        {"mailto:me@example.org", true},
        // Handlers that run things or reach further than a page.
        {"javascript:alert(1)", false},
        {"ftp://example.org/x", false},
        {"smb://host/share", false},
        {"x-scheme-handler://run", false},
        {"data:text/html,<b>", false},
        {"/home/me/a.txt", false},
        {"-https://example.org", false},
        {"http:example.org", false},
        {"mailto:", false},
        {"", false},
        // A link must be one word of printable text.
        {"https://example.org/a b", false},
        {"https://example.org/\nfile:///etc/passwd", false},
        {"https://example.org/\x7f", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.uri);
        recorder_t recorder;
        EXPECT_EQ(launch_uri(base::string_t(c.uri)), c.opened);
        EXPECT_EQ(recorder.opened,
                  c.opened ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
    }
}

TEST(launch_uri, uri_records_are_printed_then_checked) {
    recorder_t recorder;
    EXPECT_TRUE(launch_uri(base::uri_t("https://example.org/a/b")));
    EXPECT_FALSE(launch_uri(base::uri_t()));
    EXPECT_EQ(recorder.opened, std::vector<std::string>{"https://example.org/a/b"});
}

TEST(launch_mailto, texts_cannot_add_fields_to_the_mail) {
    recorder_t recorder;
    EXPECT_TRUE(launch_mailto("support@example.org", "Help & more?", "line 1\nline 2&cc=x@evil#"));
    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.opened[0],
              "mailto:support@example.org?subject=Help%20%26%20more%3F&body=line%201%0Aline%202%"
              "26cc%3Dx%40evil%23");
}

TEST(open_file_uri, paths_become_encoded_file_links) {
    struct case_t {
        const char* name;
        bool (*open)(const base::string_t&);
        const char* path;
        const char* uri;  // null: refused
    };
    const case_t cases[] = {
        {"file", open_file_uri, "/home/me/a.txt", "file:///home/me/a.txt"},
        {"folder", open_folder_uri, "/home/me/My Videos", "file:///home/me/My%20Videos"},
        {"default app", open_with_default_app, "/tmp/a#b?c%d", "file:///tmp/a%23b%3Fc%25d"},
        {"non-ASCII", open_file_uri, "/tmp/\xc3\xa9t\xc3\xa9", "file:///tmp/%C3%A9t%C3%A9"},
        {"relative", open_file_uri, "docs/a.txt", nullptr},
        {"empty", open_folder_uri, "", nullptr},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_t recorder;
        EXPECT_EQ(c.open(c.path), c.uri != nullptr);
        EXPECT_EQ(recorder.opened,
                  c.uri ? std::vector<std::string>{c.uri} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace app
