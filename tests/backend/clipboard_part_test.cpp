// A backend session's clipboard over real mailboxes, the test playing the
// service and the viewer: texts cross both ways and never come back,
// copied files are offered and served, the viewer's offers appear in the
// accept window and paste into the download folder, and nothing crosses
// where the process, the profile or the viewer's switch says no. A
// hostile viewer's texts, lists and half-sent files stay inside their
// limits and their paste folder.
#include "backend/clipboard_part.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "prot/option_packets.h"
#include "prot/session_codes.h"
#include "prot/transfer_packets.h"
#include "service/admission/permission_names.h"
#include "session/clipboard/clipboard.h"
#include "session/clipboard/clipboard_channel.h"
#include "tests/backend/clipboard_texts.h"
#include "tests/backend/session_fixture.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace session {
namespace {

using test::described_t;
using test::peer_id;
using test::text_of;
using test::viewer_text;

// X window ids the fake desktop reports: this process's clipboard widget
// and another program's window.
constexpr uint64_t own_window = 0x100001;
constexpr uint64_t other_window = 0x200002;
// The channel set without the clipboard: deskrt, chat, audio, input.
constexpr uint32_t channels_without_clipboard = 57;

// The desktop's CLIPBOARD as GTK would report it, on the app's GUI thread.
class fake_port_t final : public clipboard::clipboard_port_t {
public:
    explicit fake_port_t(test::fake_app_t& app) : app_(app) {
        app_.on_gui([this] { gui_ = std::this_thread::get_id(); });
    }

    bool is_gui_thread() const override { return std::this_thread::get_id() == gui_; }
    void post(std::function<void()> work) override {
        (void)app_.gui_executor().post(std::move(work), nullptr);
    }
    void invoke(std::function<void()> work) override { app_.gui_executor().invoke(work); }
    void connect_owner_change(owner_handler_t handler) override { owner_ = std::move(handler); }
    void disconnect_owner_change() override { owner_ = nullptr; }
    std::optional<window_t> own_window() const override {
        return window_t{true, true, session::own_window};
    }
    void request_targets(targets_handler_t handler) override {
        const std::vector<std::string> targets = targets_;
        handler(&targets);
    }
    void request_text(text_handler_t handler) override { handler(text_.c_str()); }
    void request_contents(const std::string&, text_handler_t handler) override {
        handler(text_.c_str());
    }
    void set_text(const std::string& utf8) override {
        {
            std::lock_guard lock(mutex_);
            set_.push_back(utf8);
        }
        targets_ = {"UTF8_STRING"};
        text_ = utf8;
        // The process owns the CLIPBOARD now; GTK tells the monitor so.
        if (owner_)
            owner_(window_t{true, true, session::own_window});
    }

    // The local user copies `text` (offered as `targets`) in another
    // program; true when the monitor was watching.
    bool copy(const std::vector<std::string>& targets, const std::string& text) {
        bool watched = false;
        app_.on_gui([&] {
            targets_ = targets;
            text_ = text;
            watched = owner_ != nullptr;
            if (owner_)
                owner_(window_t{true, true, other_window});
        });
        return watched;
    }
    std::vector<std::string> texts_set() const {
        std::lock_guard lock(mutex_);
        return set_;
    }

private:
    test::fake_app_t& app_;
    std::thread::id gui_;
    // GUI thread only.
    owner_handler_t owner_;
    std::vector<std::string> targets_;
    std::string text_;
    mutable std::mutex mutex_;
    std::vector<std::string> set_;
};

struct fake_clipboard_t final : clipboard_host_t {
    fake_clipboard_t(test::fake_app_t& app, const std::string& downloads)
        : desktop(app),
          watcher(desktop, clipboard::clipboard_text | clipboard::clipboard_files, &time),
          folder(downloads) {}

    clipboard::clipboard_port_t& port() override { return desktop; }
    clipboard::clipboard_t& monitor() override { return watcher; }
    clipboard::clip_file_sink_t::hooks_t paste_hooks() override {
        clipboard::clip_file_sink_t::hooks_t hooks;
        hooks.download_folder = folder.c_str();
        hooks.open_uri = [this](const base::string_t& uri) {
            std::lock_guard lock(mutex);
            opened.push_back(uri.c_str());
        };
        return hooks;
    }
    const base::clock_source_t* clock() override { return &time; }
    // Past the monitor's and the setter's quiet times.
    void later() { time.advance_ms(30); }
    std::vector<std::string> opened_now() {
        std::lock_guard lock(mutex);
        return opened;
    }

    ::test::manual_clock_t time;
    fake_port_t desktop;
    clipboard::clipboard_t watcher;
    std::string folder;
    std::mutex mutex;
    std::vector<std::string> opened;
};

// The accept window's session tab: what it hears of the viewer's offers.
struct offer_row_t final : test::quiet_entry_listener_t {
    void on_clipboard_files(service::accept_item_t&, bool offered, uint64_t handle) override {
        add((offered ? "offered " : "withdrawn ") + std::to_string(handle));
    }
    void on_transfer_progress(service::accept_item_t&, uint32_t value, uint64_t handle) override {
        add("progress " + std::to_string(handle) + " " + std::to_string(value));
    }
    void add(const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    }
    bool heard(const std::string& line) {
        return ::test::wait_until([&] {
            std::lock_guard lock(mutex);
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

prot::clip_file_entry_t wire_entry(const std::string& path, uint64_t size, bool folder) {
    prot::clip_file_entry_t e;
    e.name = path.c_str();
    e.size = size;
    e.attributes = folder ? 0x02 : 0;
    return e;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below `folder`, as paths relative to it.
void list_files(const std::string& folder, const std::string& prefix,
                std::vector<std::string>& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            list_files(path, prefix + name + "/", out);
        else
            out.push_back(prefix + name);
    }
    ::closedir(dir);
}

std::vector<std::string> files_below(const std::string& folder) {
    std::vector<std::string> out;
    list_files(folder, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

// A running session whose process has the fake clipboard; downloads go
// to a folder of the test's own.
struct clipboard_session_t {
    explicit clipboard_session_t(uint32_t channels = 61, bool with_clipboard = true)
        : d(names), host(d.app, downloads.file("downloads")) {
        if (with_clipboard)
            d.app.clipboard_host = &host;
        d.app.entry_listener = &row;
        opened = d.open(peer_id, channels);
        if (opened) {
            d.svc.admit(test::grant_user, {}, 1, channels);
            opened = d.svc.wait_for("0f") >= 0;
            d.app.on_gui([] {});
        }
        host.later();
    }
    // The session ends while the clipboard it uses still stands.
    ~clipboard_session_t() {
        d.svc.stop();
        EXPECT_TRUE(d.app.wait_empty());
    }

    void from_viewer(const prot::packet_t& packet) { d.svc.send_to_session(packet); }
    bool running() {
        d.app.on_gui([] {});
        return d.session->clipboard_running();
    }
    // The viewer offers `offer`, the local user accepts it in the accept
    // window, the viewer answers the list request with `entries`, and
    // the backend asks for entry `index`: its transfer key, -1 when the
    // request did not come.
    int64_t paste(uint64_t offer, std::vector<prot::clip_file_entry_t> entries, uint32_t index) {
        const std::string id = std::to_string(offer);
        from_viewer(prot::sess_clip_file_list_pkt_t(1, offer));
        if (!row.heard("offered " + id))
            return -1;
        d.app.on_gui([&] { d.session->start_clipboard_transfer(offer); });
        if (d.svc.wait_for("17 2 " + id) < 0)
            return -1;
        prot::sess_clip_file_list_pkt_t list(3, offer);
        list.entries = std::move(entries);
        from_viewer(list);
        const int asked = d.svc.wait_for("19 " + id + " " + std::to_string(index) + " ");
        if (asked < 0)
            return -1;
        const std::string request = d.svc.events()[size_t(asked)];
        return int64_t(std::stoul(request.substr(request.rfind(' ') + 1)));
    }

    ::test::name_scope_t names{"qxc"};
    ::test::temp_dir_t downloads;
    described_t d;
    fake_clipboard_t host;
    offer_row_t row;
    bool opened = false;
};

TEST(clipboard_part_t, texts_cross_both_ways_once_and_the_clipboard_empties_at_the_end) {
    clipboard_session_t t;
    ASSERT_TRUE(t.opened);
    ASSERT_TRUE(t.running());
    // Copied on B: the viewer gets it.
    ASSERT_TRUE(t.host.desktop.copy({"UTF8_STRING", "TARGETS"}, "Grüße von B"));
    ASSERT_GE(t.d.svc.wait_for("11 "), 0);
    EXPECT_EQ(text_of(t.d.svc.clip_texts_now().at(0)), "Grüße von B");
    // The viewer's text lands in B's CLIPBOARD, once, and is not sent back.
    t.from_viewer(prot::sess_clipboard_pkt_t(viewer_text("from A €")));
    t.from_viewer(prot::sess_clipboard_pkt_t(viewer_text("from A €")));
    ASSERT_TRUE(::test::wait_until([&] { return !t.host.desktop.texts_set().empty(); }));
    t.d.app.on_gui([] {});
    EXPECT_EQ(t.host.desktop.texts_set(), std::vector<std::string>{"from A €"});
    EXPECT_EQ(t.d.svc.count("11 "), 1u);
    // The end leaves nothing of the viewer's on B's desktop.
    t.d.session->end_session(desk_rt_session_ended);
    ASSERT_TRUE(t.d.app.wait_empty());
    EXPECT_EQ(t.host.desktop.texts_set().back(), "");
    EXPECT_FALSE(t.host.watcher.watching());
}

TEST(clipboard_part_t, a_viewers_text_is_cut_to_its_declared_size_and_a_huge_one_dropped) {
    clipboard_session_t t;
    ASSERT_TRUE(t.opened);
    ASSERT_TRUE(t.running());
    // Declares eight bytes (four units) but carries six units and the
    // terminator.
    prot::clipboard_item_t longer = viewer_text("abcdef");
    longer.item_value = 3 * 2 + 2;
    prot::clipboard_item_t huge = viewer_text("x");
    huge.item_value = clipboard::max_text_bytes + 1;
    t.from_viewer(prot::sess_clipboard_pkt_t(huge));
    t.from_viewer(prot::sess_clipboard_pkt_t(longer));
    ASSERT_TRUE(::test::wait_until([&] { return !t.host.desktop.texts_set().empty(); }));
    t.d.app.on_gui([] {});
    EXPECT_EQ(t.host.desktop.texts_set(), std::vector<std::string>{"abcd"});
}

// Where nothing may cross: the channel does not stand, the monitor does
// not watch, and the viewer hears the clipboard is not on.
TEST(clipboard_part_t, nothing_crosses_where_the_process_profile_switch_or_channels_say_no) {
    struct case_t {
        const char* name;
        bool with_clipboard;
        uint32_t channels;
        bool state_off;  // the viewer hears the clipboard off
        std::function<void(clipboard_session_t&)> refuse;
    };
    const case_t cases[] = {
        {"no clipboard in the process", false, 61, true, nullptr},
        {"no clipboard in the channel set", true, channels_without_clipboard, false, nullptr},
        {"the accept window takes the permission", true, 61, true,
         [](clipboard_session_t& t) {
             t.d.app.on_gui([&] { t.d.session->set_permission(service::perm_clipboard, false); });
         }},
        {"the viewer switches the sync off", true, 61, true,
         [](clipboard_session_t& t) {
             const size_t from = t.d.svc.events().size();
             t.from_viewer(prot::sess_option_pkt_t(prot::option_clipboard, 0));
             EXPECT_GE(
                 t.d.svc.wait_for(
                     "06 " + std::to_string(prot::feature_wire_number(service::perm_clipboard)),
                     from),
                 0);
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard_session_t t(c.channels, c.with_clipboard);
        ASSERT_TRUE(t.opened);
        if (c.refuse) {
            ASSERT_TRUE(t.running());
            c.refuse(t);
        }
        EXPECT_TRUE(::test::wait_until([&] { return !t.running(); }));
        EXPECT_FALSE(t.host.watcher.watching());
        EXPECT_FALSE(t.host.desktop.copy({"UTF8_STRING"}, "secret of B"));
        if (c.state_off)
            EXPECT_FALSE(t.d.session->permission_state(service::perm_clipboard).is_active());
        EXPECT_EQ(t.d.svc.count("11 "), 0u);
    }
}

TEST(clipboard_part_t, without_a_clipboard_the_session_offers_none) {
    clipboard_session_t t(61, false);
    ASSERT_TRUE(t.opened);
    EXPECT_FALSE(t.d.session->permission_state(service::perm_clipboard).is_supported());
    EXPECT_FALSE(t.d.session->permission_state(service::perm_clipboard_files).is_supported());
    const uint64_t file_bits = prot::capability_mask(prot::cap_clip_paste_files) |
                               prot::capability_mask(prot::cap_clip_src_files);
    EXPECT_EQ(t.d.svc.last_caps().caps & file_bits, 0u);
    clipboard_session_t with(61, true);
    ASSERT_TRUE(with.opened);
    EXPECT_TRUE(with.d.session->permission_state(service::perm_clipboard).is_active());
    EXPECT_EQ(with.d.svc.last_caps().caps & file_bits, file_bits);
}

TEST(clipboard_part_t, files_copied_on_b_are_offered_listed_and_served_by_index_only) {
    clipboard_session_t t;
    ASSERT_TRUE(t.opened);
    ASSERT_TRUE(t.running());
    ::test::temp_dir_t source;
    ASSERT_EQ(::mkdir(source.file("docs").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(source.file("docs/sub").c_str(), 0700), 0);
    std::ofstream(source.file("docs/a.txt")) << "alpha";
    std::ofstream(source.file("docs/sub/b.txt")) << "beta";
    ASSERT_TRUE(t.host.desktop.copy({"text/uri-list"}, "file://" + source.file("docs") + "\n"));
    const int offer = t.d.svc.wait_for("17 1 ");
    ASSERT_GE(offer, 0);
    const std::string event = t.d.svc.events()[size_t(offer)];
    const uint64_t id = std::stoull(event.substr(5, event.rfind(' ') - 5));
    t.from_viewer(prot::sess_clip_file_list_pkt_t(2, id));
    ASSERT_GE(t.d.svc.wait_for("17 3 "), 0);
    const std::vector<prot::clip_file_entry_t> list = t.d.svc.clip_lists_now().at(0);
    ASSERT_EQ(list.size(), 4u);
    uint32_t a_index = 99;
    for (uint32_t i = 0; i < list.size(); ++i) {
        const std::string path = list[i].name.c_str();
        EXPECT_EQ(path.rfind("docs", 0), 0u) << path;
        if (path == "docs/a.txt")
            a_index = i;
    }
    ASSERT_NE(a_index, 99u);
    // An index outside the list is ignored; the file is served whole.
    t.from_viewer(prot::sess_clip_file_request_pkt_t(id, 40, 9));
    t.from_viewer(prot::sess_clip_file_request_pkt_t(id, a_index, 7));
    ASSERT_GE(t.d.svc.wait_for("16 0 7 0 5"), 0);
    EXPECT_EQ(t.d.svc.clip_bytes_now(), "alpha");
    EXPECT_EQ(t.d.svc.count("16 0 9"), 0u);
}

TEST(clipboard_part_t, files_are_not_offered_or_taken_without_the_files_permission) {
    clipboard_session_t t;
    ASSERT_TRUE(t.opened);
    t.d.app.on_gui([&] { t.d.session->set_permission(service::perm_clipboard_files, false); });
    ASSERT_TRUE(t.running());
    ::test::temp_dir_t source;
    std::ofstream(source.file("a.txt")) << "alpha";
    ASSERT_TRUE(t.host.desktop.copy({"text/uri-list"}, "file://" + source.file("a.txt") + "\n"));
    t.from_viewer(prot::sess_clip_file_list_pkt_t(1, 55));
    // A text after them still crosses: the offers were handled before it.
    t.host.later();
    ASSERT_TRUE(t.host.desktop.copy({"UTF8_STRING"}, "still text"));
    ASSERT_GE(t.d.svc.wait_for("11 "), 0);
    t.from_viewer(prot::sess_clipboard_pkt_t(viewer_text("after")));
    ASSERT_TRUE(::test::wait_until([&] { return !t.host.desktop.texts_set().empty(); }));
    EXPECT_EQ(t.d.svc.count("17 1"), 0u);
    std::lock_guard lock(t.row.mutex);
    EXPECT_EQ(std::count(t.row.lines.begin(), t.row.lines.end(), "offered 55"), 0);
}

// The viewer's offer as the accept window pastes it: the files the list
// names inside the paste folder arrive, a path that would leave it is
// refused, and the folder opens at the end.
TEST(clipboard_part_t, a_viewers_offer_pastes_into_the_download_folder_from_the_accept_window) {
    clipboard_session_t t;
    ASSERT_TRUE(t.opened);
    ASSERT_TRUE(t.running());
    const int64_t key = t.paste(77,
                                {wire_entry("docs", 0, true), wire_entry("../escape.txt", 3, false),
                                 wire_entry("docs/a.txt", 5, false)},
                                2);
    ASSERT_GE(key, 0);
    prot::sess_clip_file_data_pkt_t chunk(0, 77, uint32_t(key));
    chunk.part_value = 0;
    chunk.data = base::shared_buffer_t::from_bytes("hello", 5);
    t.from_viewer(chunk);
    ASSERT_TRUE(::test::wait_until([&] { return !t.host.opened_now().empty(); }));
    EXPECT_EQ(t.d.svc.count("19 77 1 "), 0u);
    const std::vector<std::string> pasted = files_below(t.host.folder);
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_NE(pasted[0].find("/docs/a.txt"), std::string::npos) << pasted[0];
    EXPECT_EQ(read_file(t.host.folder + "/" + pasted[0]), "hello");
    EXPECT_EQ(files_below(t.downloads.path()).size(), 1u);
}

TEST(clipboard_part_t, a_viewer_that_stops_mid_paste_leaves_no_partial_file) {
    clipboard_session_t t;
    ASSERT_TRUE(t.opened);
    ASSERT_TRUE(t.running());
    const int64_t key = t.paste(78, {wire_entry("big.bin", 10, false)}, 0);
    ASSERT_GE(key, 0);
    prot::sess_clip_file_data_pkt_t chunk(0, 78, uint32_t(key));
    chunk.data = base::shared_buffer_t::from_bytes("12345", 5);
    t.from_viewer(chunk);
    ASSERT_GE(t.d.svc.wait_for("16 2 "), 0);
    t.d.svc.send(ipc::ipc_result_pkt_t(desk_rt_session_ended));
    ASSERT_TRUE(t.d.app.wait_empty());
    EXPECT_TRUE(files_below(t.host.folder).empty());
    EXPECT_TRUE(t.row.heard("withdrawn 0"));
    EXPECT_TRUE(t.host.opened_now().empty());
}

}  // namespace
}  // namespace session
