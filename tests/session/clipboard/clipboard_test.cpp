// The clipboard monitor over a port the test plays: the owner-change
// throttle and loop guard, targets to text or file list, the text's
// travelling form, file-list texts, permission bits, and the watch started
// and stopped from worker threads.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/zlib_stream.h"
#include "session/clipboard/clipboard.h"
#include "tests/support/manual_clock.h"

namespace clipboard {
namespace {

using window_t = clipboard_port_t::window_t;

// A desktop clipboard played by the test. The test's thread is the GUI
// thread unless `gui_elsewhere` is set: then posted work waits in a queue
// the test runs, and invoked work runs on a thread of its own.
class fake_port_t final : public clipboard_port_t {
public:
    bool is_gui_thread() const override { return !gui_elsewhere; }
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(work));
    }
    void invoke(std::function<void()> work) override {
        std::thread gui([&] { work(); });
        gui.join();
    }
    void connect_owner_change(owner_handler_t handler) override {
        std::lock_guard lock(mutex);
        owner_handler = std::move(handler);
        ++connects;
    }
    void disconnect_owner_change() override {
        std::lock_guard lock(mutex);
        owner_handler = nullptr;
    }
    std::optional<window_t> own_window() const override { return own; }
    void request_targets(targets_handler_t handler) override {
        ++target_requests;
        if (defer_targets) {
            pending_targets = std::move(handler);
            return;
        }
        const std::vector<std::string>* t = targets_null ? nullptr : &targets;
        handler(t);
    }
    void request_text(text_handler_t handler) override {
        ++text_requests;
        handler(text_null ? nullptr : text.c_str());
    }
    void request_contents(const std::string& target, text_handler_t handler) override {
        contents_asked.push_back(target);
        const auto it = contents.find(target);
        handler(it == contents.end() ? nullptr : it->second.c_str());
    }
    void set_text(const std::string& utf8) override { text = utf8; }

    void run_posted() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex);
            work.swap(posted);
        }
        for (auto& w : work)
            w();
    }
    bool connected() {
        std::lock_guard lock(mutex);
        return owner_handler != nullptr;
    }
    void owner_change(const window_t& owner) {
        owner_handler_t handler;
        {
            std::lock_guard lock(mutex);
            handler = owner_handler;
        }
        ASSERT_TRUE(handler);
        handler(owner);
    }

    std::mutex mutex;
    bool gui_elsewhere = false;
    std::deque<std::function<void()>> posted;
    owner_handler_t owner_handler;
    int connects = 0;
    std::optional<window_t> own = window_t{true, true, 0x100};
    std::vector<std::string> targets{"UTF8_STRING", "TEXT"};
    bool targets_null = false;
    std::string text;
    bool text_null = false;
    int target_requests = 0;
    int text_requests = 0;
    std::map<std::string, std::string> contents;
    std::vector<std::string> contents_asked;
    bool defer_targets = false;  // kept for the test to answer
    targets_handler_t pending_targets;
};

struct recorder_t final : clipboard_listener_t {
    void on_text(const clipboard_content_t& content) override {
        texts.push_back({content.format, content.size, decoded(content)});
    }
    void on_files(const std::vector<base::string_t>& paths) override {
        std::vector<std::string> out;
        for (const base::string_t& p : paths)
            out.emplace_back(p.c_str(), p.length());
        files.push_back(out);
    }
    static std::u16string decoded(const clipboard_content_t& content) {
        base::prot::byte_buffer_t input;
        input.append(content.data.read_pointer(), content.data.readable());
        base::inflate_stream_t inflate(&input);
        std::u16string units(content.size / 2, u'\0');
        const uint32_t got = inflate.inflate_into(units.data(), content.size);
        units.resize(got / 2);
        return units;
    }
    struct text_t {
        uint8_t format;
        uint32_t size;
        std::u16string units;
    };
    std::vector<text_t> texts;
    std::vector<std::vector<std::string>> files;
};

const window_t other_owner{true, true, 0x200};

// A watching monitor past its construction gap.
struct fixture_t {
    fixture_t() {
        monitor.add_listener(&listener);
        clock.advance_ms(30);
    }
    ~fixture_t() { monitor.remove_listener(&listener); }
    ::test::manual_clock_t clock;
    fake_port_t port;
    clipboard_t monitor{port, 3, &clock};
    recorder_t listener;
};

TEST(clipboard_t, owner_changes_closer_than_25_ms_are_dropped) {
    fixture_t f;
    f.port.owner_change(other_owner);
    EXPECT_EQ(f.port.target_requests, 1);
    f.clock.advance_ms(10);
    f.port.owner_change(other_owner);
    EXPECT_EQ(f.port.target_requests, 1);
    f.clock.advance_ms(30);
    f.port.owner_change(other_owner);
    EXPECT_EQ(f.port.target_requests, 2);

    // Right after construction too.
    ::test::manual_clock_t clock;
    fake_port_t port;
    clipboard_t fresh(port, 3, &clock);
    recorder_t listener;
    fresh.add_listener(&listener);
    clock.advance_ms(24);
    port.owner_change(other_owner);
    EXPECT_EQ(port.target_requests, 0);
    fresh.remove_listener(&listener);
}

TEST(clipboard_t, the_owner_decides_whether_targets_are_asked) {
    struct case_t {
        const char* name;
        std::optional<window_t> own;
        window_t owner;
        int requests;
    } cases[] = {
        {"set by this process", window_t{true, true, 0x100}, window_t{true, true, 0x100}, 0},
        {"another owner", window_t{true, true, 0x100}, other_owner, 1},
        {"no widget of its own", std::nullopt, other_owner, 1},
        {"no owner", window_t{true, true, 0x100}, window_t{}, 0},
        {"owner not an X11 window", window_t{true, true, 0x100}, window_t{true, false, 7}, 0},
        {"widget without a window", window_t{}, other_owner, 0},
    };
    for (const case_t& c : cases) {
        fixture_t f;
        f.port.own = c.own;
        f.port.owner_change(c.owner);
        EXPECT_EQ(f.port.target_requests, c.requests) << c.name;
    }
}

TEST(clipboard_t, a_copied_text_travels_as_utf16_with_its_zero_unit) {
    fixture_t f;
    f.port.text =
        "Gr\xc3\xbc\xc3\x9f"
        "e";  // five letters, two of them outside ASCII
    f.port.owner_change(other_owner);
    ASSERT_EQ(f.listener.texts.size(), 1u);
    EXPECT_EQ(f.listener.texts[0].format, clipboard_content_t::format_utf16);
    EXPECT_EQ(f.listener.texts[0].size, 12u);
    EXPECT_EQ(f.listener.texts[0].units, std::u16string(u"Gr\u00fc\u00dfe") + u'\0');

    // A letter outside the BMP takes two units.
    f.clock.advance_ms(30);
    f.port.text = "\xf0\x9f\x98\x80";
    f.port.owner_change(other_owner);
    ASSERT_EQ(f.listener.texts.size(), 2u);
    EXPECT_EQ(f.listener.texts[1].size, 6u);
}

TEST(clipboard_t, texts_that_give_nothing) {
    struct case_t {
        const char* name;
        std::vector<std::string> targets;
        std::string text;
        bool text_null;
    } cases[] = {
        {"empty text", {"UTF8_STRING"}, "", false},
        {"no text at all", {}, "", true},
        {"not UTF-8", {"UTF8_STRING"}, "a\xff", false},
        {"file list without paths", {"text/uri-list"}, "sftp://host/x\n", false},
    };
    for (const case_t& c : cases) {
        fixture_t f;
        f.port.targets = c.targets;
        f.port.text = c.text;
        f.port.text_null = c.text_null;
        f.port.owner_change(other_owner);
        EXPECT_EQ(f.port.text_requests, 1) << c.name;
        EXPECT_TRUE(f.listener.texts.empty()) << c.name;
        EXPECT_TRUE(f.listener.files.empty()) << c.name;
    }
    fixture_t f;
    f.port.targets_null = true;
    f.port.owner_change(other_owner);
    EXPECT_EQ(f.port.text_requests, 0);
}

TEST(clipboard_t, a_text_above_16_mib_is_not_sent) {
    fixture_t f;
    f.port.text.assign(max_text_bytes / 2, 'a');  // one unit too many with the zero
    f.port.owner_change(other_owner);
    EXPECT_TRUE(f.listener.texts.empty());
    f.clock.advance_ms(30);
    f.port.text.assign(max_text_bytes / 2 - 1, 'a');
    f.port.owner_change(other_owner);
    ASSERT_EQ(f.listener.texts.size(), 1u);
    EXPECT_EQ(f.listener.texts[0].size, max_text_bytes);
}

TEST(clipboard_t, file_list_targets_give_paths) {
    for (const char* target : {"x-special/gnome-copied-files", "text/uri-list"}) {
        fixture_t f;
        f.port.targets = {"TARGETS", target};
        f.port.text = "file:///home/u/a.txt\n";
        f.port.owner_change(other_owner);
        ASSERT_EQ(f.listener.files.size(), 1u) << target;
        EXPECT_EQ(f.listener.files[0], std::vector<std::string>{"/home/u/a.txt"});
        EXPECT_TRUE(f.listener.texts.empty());
    }
}

// A program that offers a file list only as its own target, without a
// text form: the list is read from that target.
TEST(clipboard_t, file_lists_without_a_text_form) {
    struct case_t {
        std::vector<std::string> targets;
        std::string target;
        std::string bytes;
    } cases[] = {
        {{"TARGETS", "text/uri-list"}, "text/uri-list", "file:///a%20b\n"},
        {{"x-special/gnome-copied-files"}, "x-special/gnome-copied-files", "copy\nfile:///a%20b"},
    };
    for (const case_t& c : cases) {
        fixture_t f;
        f.port.targets = c.targets;
        f.port.text_null = true;
        f.port.contents[c.target] = c.bytes;
        f.port.owner_change(other_owner);
        EXPECT_EQ(f.port.contents_asked, std::vector<std::string>{c.target});
        ASSERT_EQ(f.listener.files.size(), 1u) << c.target;
        EXPECT_EQ(f.listener.files[0], std::vector<std::string>{"/a b"});
    }
    // A plain text is never read from another target.
    fixture_t f;
    f.port.text_null = true;
    f.port.owner_change(other_owner);
    EXPECT_TRUE(f.port.contents_asked.empty());
}

TEST(parse_file_list, texts_of_copied_files) {
    using list_t = std::vector<std::string>;
    struct case_t {
        const char* name;
        std::string text;
        list_t paths;
    } cases[] = {
        {"nautilus header, operation and two URIs",
         "x-special/nautilus-clipboard\ncopy\nfile:///home/u/my%20file\nfile:///home/u/b\n",
         {"/home/u/my file", "/home/u/b"}},
        {"plain path and another scheme", "/home/u/plain\nsftp://host/x\n", {"/home/u/plain"}},
        {"a '/' before ://", "/a/b://c\n", {"/a/b://c"}},
        {"CRLF keeps the carriage return", "file:///a\r\nfile:///b\r\n", {"/a\r", "/b\r"}},
        {"empty lines and a last line without a line feed",
         "\n\nfile:///a\n\nfile:///b",
         {"/a", "/b"}},
        {"broken escapes and an escaped NUL",
         "file:///a%2\nfile:///b%zz\nfile:///c%00d\n/e\n",
         {"/e"}},
        {"nothing", "", {}},
    };
    for (const case_t& c : cases) {
        list_t got;
        for (const base::string_t& p : parse_file_list(c.text))
            got.emplace_back(p.c_str(), p.length());
        EXPECT_EQ(got, c.paths) << c.name;
    }
}

TEST(utf8_to_utf16, valid_and_refused_forms) {
    EXPECT_EQ(utf8_to_utf16("a\xc3\xa9\xe2\x82\xac"), std::u16string(u"a\u00e9\u20ac"));
    EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x98\x80"), std::u16string(u"\U0001F600"));
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80",
                            "\xf8\x88\x80\x80\x80"})
        EXPECT_FALSE(utf8_to_utf16(bad)) << bad;
}

TEST(clipboard_t, permission_bits) {
    struct case_t {
        uint32_t flags;
        const char* text;
        bool text_ok, files_ok, both_ok;
    } cases[] = {
        {0, "", false, false, false},
        {1, "text", true, false, false},
        {2, "files", false, true, false},
        {3, "text files", true, true, true},
    };
    fake_port_t port;
    clipboard_t monitor(port, 3);
    for (const case_t& c : cases) {
        EXPECT_EQ(clipboard_flags_text(c.flags), c.text);
        monitor.set_flags(c.flags);
        EXPECT_EQ(monitor.flags(), c.flags);
        EXPECT_EQ(monitor.allows(clipboard_text), c.text_ok) << c.flags;
        EXPECT_EQ(monitor.allows(clipboard_files), c.files_ok) << c.flags;
        EXPECT_EQ(monitor.allows(3), c.both_ok) << c.flags;
    }
}

TEST(clipboard_t, watch_follows_the_first_and_last_listener_from_a_worker) {
    fake_port_t port;
    port.gui_elsewhere = true;
    clipboard_t monitor(port, 3);
    recorder_t a, b;
    std::thread([&] { monitor.add_listener(&a); }).join();
    // Posted: the worker did not wait for the GUI thread.
    EXPECT_FALSE(port.connected());
    port.run_posted();
    EXPECT_TRUE(port.connected());
    std::thread([&] { monitor.add_listener(&b); }).join();
    port.run_posted();
    EXPECT_EQ(port.connects, 1);
    std::thread([&] { monitor.remove_listener(&a); }).join();
    EXPECT_TRUE(port.connected());
    // The last one waits until the handler is gone.
    std::thread([&] { monitor.remove_listener(&b); }).join();
    EXPECT_FALSE(port.connected());

    // A listener that came and went before the posted watch ran: nothing
    // is connected.
    std::thread([&] {
        monitor.add_listener(&a);
        monitor.remove_listener(&a);
    }).join();
    port.run_posted();
    EXPECT_FALSE(port.connected());
}

TEST(clipboard_t, posted_work_of_a_destroyed_monitor_does_nothing) {
    fake_port_t port;
    port.gui_elsewhere = true;
    recorder_t a;
    {
        clipboard_t monitor(port, 3);
        std::thread([&] { monitor.add_listener(&a); }).join();
        port.gui_elsewhere = false;
        monitor.remove_listener(&a);
    }
    port.run_posted();
    EXPECT_FALSE(port.connected());
}

TEST(clipboard_t, an_answer_after_the_monitor_went_finds_it_gone) {
    fake_port_t port;
    port.defer_targets = true;
    {
        ::test::manual_clock_t clock;
        clipboard_t monitor(port, 3, &clock);
        recorder_t listener;
        monitor.add_listener(&listener);
        clock.advance_ms(30);
        port.owner_change(other_owner);
        monitor.remove_listener(&listener);
    }
    ASSERT_TRUE(port.pending_targets);
    port.pending_targets(&port.targets);
    EXPECT_EQ(port.text_requests, 0);
}

}  // namespace
}  // namespace clipboard
