// The clipboard monitor over GTK on the test's Xvfb, with xclip as another
// program of the desktop: what xclip copies is reported (texts and file
// lists), what this process sets itself is not, and the watch ends with
// the last listener.
#include "ui/session/clipboard_port.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/zlib_stream.h"
#include "tests/ui/ui_fixture.h"
#include "ui/executor.h"

namespace ui::session {
namespace {

struct recorder_t final : clipboard::clipboard_listener_t {
    void on_text(const clipboard::clipboard_content_t& content) override {
        base::prot::byte_buffer_t input;
        input.append(content.data.read_pointer(), content.data.readable());
        base::inflate_stream_t inflate(&input);
        std::u16string units(content.size / 2, u'\0');
        units.resize(inflate.inflate_into(units.data(), content.size) / 2);
        texts.push_back(units);
    }
    void on_files(const std::vector<base::string_t>& paths) override {
        std::vector<std::string> out;
        for (const base::string_t& p : paths)
            out.emplace_back(p.c_str(), p.length());
        files.push_back(out);
    }
    std::vector<std::u16string> texts;
    std::vector<std::vector<std::string>> files;
};

// xclip owns CLIPBOARD with `text` of `target` until another owner comes
// (it serves from the background).
bool xclip_copy(const std::string& text, const char* target = "UTF8_STRING") {
    const std::string command =
        std::string("xclip -selection clipboard -t ") + target + " -i -loops 0 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe)
        return false;
    (void)std::fwrite(text.data(), 1, text.size(), pipe);
    return ::pclose(pipe) == 0;
}

class clipboard_port_test : public ::testing::Test {
protected:
    void SetUp() override {
        const ::test::gui_environment_t& env = ::test::gui_environment();
        if (env.skip)
            GTEST_SKIP() << env.error;
        ASSERT_TRUE(env.error.empty()) << env.error;
        if (::system("command -v xclip >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xclip is not installed";
    }
};

TEST_F(clipboard_port_test, copies_of_other_programs_are_reported_and_own_texts_not) {
    ui::gui_context_t gui;
    gtk_clipboard_port_t port(gui);
    clipboard::clipboard_t monitor(port, 3);
    recorder_t listener;
    monitor.add_listener(&listener);
    ASSERT_TRUE(monitor.watching());
    // Past the monitor's gap after its construction.
    ::test::pump(40);

    ASSERT_TRUE(
        xclip_copy("Gr\xc3\xbc\xc3\x9f"
                   "e"));
    ASSERT_TRUE(::test::pump_until([&] { return !listener.texts.empty(); }));
    EXPECT_EQ(listener.texts[0], std::u16string(u"Gr\u00fc\u00dfe") + u'\0');

    ::test::pump(40);
    ASSERT_TRUE(xclip_copy("file:///tmp/a%20b\nfile:///tmp/c\n", "text/uri-list"));
    ASSERT_TRUE(::test::pump_until([&] { return !listener.files.empty(); }));
    EXPECT_EQ(listener.files[0], (std::vector<std::string>{"/tmp/a b", "/tmp/c"}));

    // Set by this process (as a received text is): never reported. The
    // owner change of it is seen, then a later copy of xclip's shows that
    // the watch went on.
    ::test::pump(40);
    port.set_text("from the peer");
    ::test::pump(100);
    ::test::pump(40);
    ASSERT_TRUE(xclip_copy("after"));
    ASSERT_TRUE(::test::pump_until([&] { return listener.texts.size() == 2; }));
    EXPECT_EQ(listener.texts[1], std::u16string(u"after") + u'\0');

    monitor.remove_listener(&listener);
    EXPECT_FALSE(monitor.watching());
    ::test::pump(40);
    ASSERT_TRUE(xclip_copy("unwatched"));
    ::test::pump(300);
    EXPECT_EQ(listener.texts.size(), 2u);
}

}  // namespace
}  // namespace ui::session
