// The clipboard of a session: two channels joined by an in-memory pipe
// that delivers on its own threads, as a session channel does. Texts
// travel and are set once, files are offered and pasted, the permission
// bits hold, and a hostile peer's texts and offers stay bounded.
#include "session/clipboard/clipboard_channel.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto/zlib_stream.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "prot/transfer_packets.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace clipboard {
namespace {

// One end of the pipe: what it sends is decoded and handed to the other
// end's handlers on that end's delivery thread.
class end_t final : public prot::packet_sink_t, public prot::packet_source_t {
public:
    end_t() : thread_([this] { deliver(); }) {}
    ~end_t() override { stop(); }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        base::prot::byte_buffer_t bytes;
        {
            base::prot::data_writer_be_t writer(bytes);
            packet.serialise(writer);
        }
        ++sent_[packet.type_code()];
        if (peer == nullptr)
            return;
        std::lock_guard lock(peer->mutex_);
        if (peer->stopping_)
            return;
        peer->inbox_.emplace_back(packet.type_code(), base::shared_buffer_t::from_bytes(
                                                          bytes.read_pointer(), bytes.readable()));
        peer->wake_.notify_all();
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t& handler) override {
        std::lock_guard lock(mutex_);
        handlers_[handler.type()] = handler.clone();
    }
    void unsubscribe(const base::prot::packet_handler_t& handler) override {
        std::lock_guard lock(mutex_);
        handlers_.erase(handler.type());
    }
    // Bytes handed in as if the peer had sent them.
    void inject(uint8_t type, const prot::packet_t& packet) {
        base::prot::byte_buffer_t bytes;
        {
            base::prot::data_writer_be_t writer(bytes);
            packet.serialise(writer);
        }
        std::lock_guard lock(mutex_);
        inbox_.emplace_back(
            type, base::shared_buffer_t::from_bytes(bytes.read_pointer(), bytes.readable()));
        wake_.notify_all();
    }
    bool idle() {
        std::lock_guard lock(mutex_);
        return inbox_.empty() && !busy_;
    }
    uint32_t sent(uint8_t type) const { return sent_[type].load(); }

    end_t* peer = nullptr;

private:
    template <typename P>
    static prot::packet_ref_t decode(const base::shared_buffer_t& body) {
        base::prot::data_reader_be_t reader(body);
        prot::packet_ref_t p = base::prot::decode_packet<P>(reader);
        return reader.failed() ? prot::packet_ref_t() : p;
    }

    void deliver() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !inbox_.empty(); });
            if (stopping_)
                return;
            auto [type, body] = inbox_.front();
            inbox_.pop_front();
            busy_ = true;
            prot::packet_ref_t packet;
            switch (type) {
            case 0x11: packet = decode<prot::sess_clipboard_pkt_t>(body); break;
            case 0x16: packet = decode<prot::sess_clip_file_data_pkt_t>(body); break;
            case 0x17: packet = decode<prot::sess_clip_file_list_pkt_t>(body); break;
            case 0x19: packet = decode<prot::sess_clip_file_request_pkt_t>(body); break;
            default: break;
            }
            const auto it = handlers_.find(type);
            if (packet && it != handlers_.end()) {
                const base::prot::packet_handler_t& handler = *it->second;
                lock.unlock();
                handler.invoke(*packet);
                lock.lock();
            }
            busy_ = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<uint8_t, base::shared_buffer_t>> inbox_;
    std::map<uint32_t, std::unique_ptr<base::prot::packet_handler_t>> handlers_;
    bool stopping_ = false;
    bool busy_ = false;
    std::array<std::atomic<uint32_t>, 256> sent_{};
    std::thread thread_;
};

// The GUI side of one end: work posted runs when the test says so.
class port_t final : public clipboard_port_t {
public:
    bool is_gui_thread() const override { return std::this_thread::get_id() == gui; }
    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(work));
    }
    // From elsewhere: waits until the GUI thread ran it, as the real one
    // does.
    void invoke(std::function<void()> work) override {
        if (is_gui_thread()) {
            work();
            return;
        }
        auto ran = std::make_shared<std::atomic<bool>>(false);
        post([work, ran] {
            work();
            *ran = true;
        });
        EXPECT_TRUE(::test::wait_until([&] { return ran->load(); }));
    }
    void connect_owner_change(owner_handler_t) override {}
    void disconnect_owner_change() override {}
    std::optional<window_t> own_window() const override { return std::nullopt; }
    void request_targets(targets_handler_t) override {}
    void request_text(text_handler_t) override {}
    void request_contents(const std::string&, text_handler_t) override {}
    void set_text(const std::string& utf8) override {
        std::lock_guard lock(mutex);
        text = utf8;
        ++sets;
    }
    // Runs what was posted; how many.
    size_t run_posted() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex);
            work.swap(posted);
        }
        for (auto& w : work)
            w();
        return work.size();
    }
    bool has_posted() {
        std::lock_guard lock(mutex);
        return !posted.empty();
    }
    std::string current() {
        std::lock_guard lock(mutex);
        return text;
    }

    std::thread::id gui = std::this_thread::get_id();
    std::mutex mutex;
    std::deque<std::function<void()>> posted;
    std::string text = "before";
    int sets = 0;
};

struct heard_t final : clipboard_session_listener_t {
    void on_text_applied() override { ++texts; }
    void on_files_offered(uint64_t id) override { offers.push_back(id); }
    void on_progress(uint32_t percent, uint64_t) override { last_percent = percent; }
    std::atomic<int> texts{0};
    std::vector<uint64_t> offers;  // delivery thread only, read when idle
    std::atomic<uint32_t> last_percent{0};
};

clipboard_content_t content_of(const std::u16string& text, uint32_t declared = 0) {
    clipboard_content_t c;
    c.format = clipboard_content_t::format_utf16;
    c.size = declared ? declared : uint32_t(text.size() * 2 + 2);
    base::deflate_stream_t deflate(c.data);
    deflate.write(text.c_str(), int32_t(text.size() * 2 + 2));
    deflate.flush();
    return c;
}

// One side of a session: its monitor, port and channel.
struct side_t {
    side_t(end_t& end, uint32_t flags, const std::string& downloads)
        : monitor(port, flags),
          channel(end, port, monitor,
                  {[this](const base::string_t& uri) {
                       std::lock_guard lock(port.mutex);
                       opened.emplace_back(uri.c_str());
                   },
                   base::string_t(downloads.c_str())},
                  &clock) {
        channel.set_session_listener(&heard);
        clock.advance_ms(30);  // past the quiet start
    }
    size_t opened_count() {
        std::lock_guard lock(port.mutex);
        return opened.size();
    }
    ::test::manual_clock_t clock;
    port_t port;
    clipboard_t monitor;
    heard_t heard;
    std::vector<std::string> opened;
    clipboard_channel_t channel;
};

struct pair_t {
    explicit pair_t(uint32_t flags_a = 3, uint32_t flags_b = 3) {
        a_end.peer = &b_end;
        b_end.peer = &a_end;
        a = std::make_unique<side_t>(a_end, flags_a, a_downloads.path());
        b = std::make_unique<side_t>(b_end, flags_b, b_downloads.path());
    }
    ~pair_t() {
        a_end.stop();
        b_end.stop();
    }
    bool idle() {
        return ::test::wait_until([&] { return a_end.idle() && b_end.idle() && a_end.idle(); });
    }
    ::test::temp_dir_t a_downloads;
    ::test::temp_dir_t b_downloads;
    end_t a_end;
    end_t b_end;
    std::unique_ptr<side_t> a;
    std::unique_ptr<side_t> b;
};

TEST(clipboard_channel_t, decode_text_bounds_what_a_peer_declares) {
    const std::u16string mixed = u"h\u00e9llo \u4e16\U0001F600";
    struct case_t {
        const char* name;
        clipboard_content_t content;
        std::optional<std::string> expected;
    };
    std::vector<case_t> cases;
    cases.push_back({"utf-16 with a letter outside the BMP", content_of(mixed),
                     "h\xc3\xa9llo \xe4\xb8\x96\xf0\x9f\x98\x80"});
    cases.push_back({"declared size shorter than the stream", content_of(u"abcdef", 6), "abc"});
    cases.push_back(
        {"declared size above the cap", content_of(u"abc", max_text_bytes + 2), std::nullopt});
    cases.push_back({"a lone surrogate gives the empty text",
                     content_of(u"a\xd800"
                                u"b"),
                     ""});
    {
        clipboard_content_t c = content_of(u"x");
        c.format = 0;
        cases.push_back({"no format bit", std::move(c), std::nullopt});
    }
    {
        clipboard_content_t c;
        c.format = clipboard_content_t::format_utf8;
        c.size = 9;
        base::deflate_stream_t deflate(c.data);
        deflate.write("caf\xc3\xa9\0zz", 8);
        deflate.flush();
        cases.push_back({"utf-8 up to the first zero", std::move(c), "caf\xc3\xa9"});
    }
    {
        clipboard_content_t c;
        c.size = 10;
        c.data.append("not zlib at all", 15);
        cases.push_back({"a stream that does not inflate", std::move(c), std::nullopt});
    }
    {
        // 64 MiB of 'a' declared as 8 bytes: only 8 are ever decoded.
        clipboard_content_t c;
        c.format = clipboard_content_t::format_utf8;
        c.size = 8;
        base::deflate_stream_t deflate(c.data);
        const std::string block(1 << 20, 'a');
        for (int i = 0; i < 64; ++i)
            deflate.write(block.data(), int32_t(block.size()));
        deflate.flush();
        cases.push_back({"a zlib bomb", std::move(c), "aaaaaaaa"});
    }
    for (const case_t& c : cases)
        EXPECT_EQ(decode_text(c.content), c.expected) << c.name;
}

TEST(clipboard_channel_t, a_text_travels_is_set_once_and_not_within_the_quiet_start) {
    pair_t p;
    p.a->channel.on_text(content_of(u"h\u00e9llo"));
    ASSERT_TRUE(p.idle());
    EXPECT_EQ(p.b->port.run_posted(), 1u);
    EXPECT_EQ(p.b->port.current(), "h\xc3\xa9llo");
    EXPECT_EQ(p.b->heard.texts, 1);
    // The same text again changes nothing on the GUI side.
    p.a->channel.on_text(content_of(u"h\u00e9llo"));
    ASSERT_TRUE(p.idle());
    p.b->port.run_posted();
    EXPECT_EQ(p.b->port.sets, 1);
    // Back the other way.
    p.b->channel.on_text(content_of(u"back"));
    ASSERT_TRUE(p.idle());
    p.a->port.run_posted();
    EXPECT_EQ(p.a->port.current(), "back");

    // A channel just built drops what arrives in its first 25 ms.
    ::test::manual_clock_t clock;
    port_t port;
    clipboard_setter_t setter(port, &clock);
    EXPECT_FALSE(setter.apply(content_of(u"early")));
    clock.advance_us(clipboard_setter_t::quiet_us);
    EXPECT_TRUE(setter.apply(content_of(u"late")));
    port.run_posted();
    EXPECT_EQ(port.current(), "late");
}

TEST(clipboard_channel_t, permission_bits_gate_texts_and_files) {
    struct case_t {
        uint32_t a_flags, b_flags;
        bool text_arrives, files_offered;
    };
    const case_t cases[] = {
        {3, 3, true, true},    // both
        {1, 3, true, false},   // a sends texts only
        {2, 3, false, false},  // a may not send texts; files need texts too
        {3, 2, false, true},   // b takes offers but no texts
        {3, 1, true, false},   // b takes texts only
        {0, 3, false, false},
    };
    for (const case_t& c : cases) {
        pair_t p(c.a_flags, c.b_flags);
        ::test::temp_dir_t files;
        std::ofstream(files.path() + "/f") << "x";
        p.a->channel.on_text(content_of(u"t"));
        p.a->channel.on_files({base::string_t((files.path() + "/f").c_str())});
        ASSERT_TRUE(p.idle());
        p.b->port.run_posted();
        EXPECT_EQ(p.b->port.current() == "t", c.text_arrives) << c.a_flags << c.b_flags;
        EXPECT_EQ(p.b->channel.newest_offer() != 0, c.files_offered) << c.a_flags << c.b_flags;
    }
}

TEST(clipboard_channel_t, copied_files_are_offered_and_pasted_on_demand) {
    pair_t p;
    ::test::temp_dir_t files;
    ::mkdir((files.path() + "/docs").c_str(), 0700);
    ::mkdir((files.path() + "/docs/sub").c_str(), 0700);
    std::ofstream(files.path() + "/docs/a b.txt") << std::string(600000, 'q');
    std::ofstream(files.path() + "/docs/sub/c") << "c";
    p.a->channel.on_files({base::string_t((files.path() + "/docs").c_str())});
    ASSERT_TRUE(p.idle());
    const uint64_t id = p.b->channel.newest_offer();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(p.b->heard.offers, std::vector<uint64_t>{id});
    EXPECT_TRUE(p.b->channel.paste_pending(id));
    // Nothing moved before the paste.
    EXPECT_EQ(p.a_end.sent(prot::sess_clip_file_data_pkt_t::type_code), 0u);
    EXPECT_FALSE(p.b->channel.paste(id + 1));
    ASSERT_TRUE(p.b->channel.paste(id));
    ASSERT_TRUE(::test::wait_until([&] { return p.b->opened_count() == 1; }));
    EXPECT_FALSE(p.b->channel.paste_pending(id));
    EXPECT_EQ(p.b->heard.last_percent, 100u);
    // The one folder in the download folder holds the tree.
    std::string folder;
    if (DIR* dir = ::opendir(p.b_downloads.path().c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.')
                folder = p.b_downloads.path() + "/" + e->d_name;
        ::closedir(dir);
    }
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/docs/a b.txt").c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_size, 600000);
    ASSERT_EQ(::stat((folder + "/docs/sub/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1);
    // Pasting again opens the folder again without asking the peer.
    const uint32_t lists = p.b_end.sent(prot::sess_clip_file_list_pkt_t::type_code);
    EXPECT_TRUE(p.b->channel.paste(id));
    EXPECT_EQ(p.b->opened_count(), 2u);
    EXPECT_EQ(p.b_end.sent(prot::sess_clip_file_list_pkt_t::type_code), lists);
}

TEST(clipboard_channel_t, a_hostile_peer_keeps_the_channel_bounded) {
    pair_t p;
    // An offer without id is dropped; the process lives.
    p.b_end.inject(0x17, prot::sess_clip_file_list_pkt_t(1, 0));
    // A chunk for an offer never made: no progress.
    prot::sess_clip_file_data_pkt_t stray(0, 77, 0);
    stray.data = base::shared_buffer_t::from_bytes("abc", 3);
    p.b_end.inject(0x16, stray);
    ASSERT_TRUE(p.idle());
    EXPECT_EQ(p.b->channel.newest_offer(), 0u);
    EXPECT_EQ(p.b->heard.last_percent, 0u);
    // Many offers: only the newest 16 stay; an older one is gone.
    for (uint64_t id = 1; id <= 1000; ++id)
        p.b_end.inject(0x17, prot::sess_clip_file_list_pkt_t(1, id));
    p.b_end.inject(0x17, prot::sess_clip_file_list_pkt_t(1, 1000));  // a repeat
    ASSERT_TRUE(p.idle());
    EXPECT_EQ(p.b->channel.newest_offer(), 1000u);
    EXPECT_EQ(p.b->heard.offers.size(), 1000u);
    for (uint64_t id = 1; id <= 1000; ++id)
        ASSERT_EQ(p.b->channel.paste_pending(id), id > 1000 - clipboard_channel_t::max_sinks) << id;
    EXPECT_FALSE(p.b->channel.paste(1));
    // Our own offers are kept as long as the peer keeps them: the oldest
    // of seventeen no longer answers a list request, the newest does.
    ::test::temp_dir_t files;
    std::ofstream(files.path() + "/f") << "x";
    std::vector<uint64_t> own;
    for (size_t i = 0; i <= clipboard_channel_t::max_sinks; ++i) {
        p.b->channel.on_files({base::string_t((files.path() + "/f").c_str())});
        own.push_back(p.b->channel.newest_own_offer());
    }
    ASSERT_TRUE(p.idle());
    const uint32_t before = p.b_end.sent(prot::sess_clip_file_list_pkt_t::type_code);
    p.b_end.inject(0x17, prot::sess_clip_file_list_pkt_t(2, own.front()));
    p.b_end.inject(0x17, prot::sess_clip_file_list_pkt_t(2, own.back()));
    ASSERT_TRUE(::test::wait_until(
        [&] { return p.b_end.sent(prot::sess_clip_file_list_pkt_t::type_code) > before; }));
    ASSERT_TRUE(p.idle());
    EXPECT_EQ(p.b_end.sent(prot::sess_clip_file_list_pkt_t::type_code), before + 1);
    // Requests for offers we never made are dropped.
    p.b_end.inject(0x19, prot::sess_clip_file_request_pkt_t(5, 0, 1));
    p.b_end.inject(0x17, prot::sess_clip_file_list_pkt_t(2, 5));
    ASSERT_TRUE(p.idle());
    EXPECT_EQ(p.b_end.sent(prot::sess_clip_file_data_pkt_t::type_code), 0u);
}

TEST(clipboard_channel_t, the_controlled_side_clears_its_clipboard_when_it_goes) {
    end_t end;
    ::test::temp_dir_t downloads;
    port_t port;
    clipboard_t monitor(port, 3);
    for (const bool clear : {false, true}) {
        port.text = "copied";
        {
            clipboard_channel_t channel(end, port, monitor,
                                        {nullptr, base::string_t(downloads.path().c_str())});
            channel.set_clear_on_close(clear);
        }
        EXPECT_EQ(port.current(), clear ? "" : "copied") << clear;
    }
}

// A text arriving while the GUI thread is inside on_files (which takes
// the channel's lock) must not wait for the GUI thread under that lock.
TEST(clipboard_channel_t, received_texts_and_local_copies_do_not_deadlock) {
    ::test::temp_dir_t downloads;
    ::test::temp_dir_t files;
    std::ofstream(files.path() + "/f") << "x";
    end_t end;
    port_t port;
    ::test::manual_clock_t clock;
    clipboard_t monitor(port, 3);
    clipboard_channel_t channel(end, port, monitor,
                                {nullptr, base::string_t(downloads.path().c_str())}, &clock);
    clock.advance_ms(30);
    std::atomic<bool> done{false};
    std::vector<prot::clipboard_item_t> items(2);
    for (int i = 0; i < 2; ++i) {
        const clipboard_content_t c = content_of(i ? u"one" : u"two");
        items[i].format = c.format;
        items[i].item_value = c.size;
        items[i].data = base::shared_buffer_t::from_bytes(c.data.read_pointer(), c.data.readable());
    }
    std::thread delivery([&] {
        for (int i = 0; i < 1000; ++i) {
            prot::sess_clipboard_pkt_t packet(items[i % 2]);
            channel.on_text_packet(packet);
        }
        done = true;
    });
    const std::vector<base::string_t> paths{base::string_t((files.path() + "/f").c_str())};
    int rounds = 0;
    while (!done || port.has_posted()) {
        if (rounds < 1000) {
            channel.on_files(paths);
            ++rounds;
        }
        port.run_posted();
    }
    delivery.join();
    EXPECT_GT(rounds, 0);
    EXPECT_TRUE(port.current() == "one" || port.current() == "two");
}

}  // namespace
}  // namespace clipboard
