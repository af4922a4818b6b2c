// The file-transfer exchange between a viewer's file channel and the
// tray's file channels, joined by an in-memory pair of workers that carry
// the packets as bytes; and the client and request server alone against
// a recording sender.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/io_code.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/time/clock.h"
#include "ipc/session_packets.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "prot/session_frame.h"
#include "session/file_transfer/elements.h"
#include "session/file_transfer/remote.h"
#include "session/file_transfer/tray.h"
#include "tests/prot/packet_wire.h"
#include "tests/session/file_transfer/channel_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace file_transfer {
namespace {

using ::test::bytes_t;
using ::test::decode;
using ::test::encode;
using ::test::pair_t;
using ::test::read_file;
using ::test::temp_dir_t;
using ::test::write_file;

// Records of a registry, waited for by state.
class watcher_t final : public registry_listener_t {
public:
    void on_event(uint8_t event, file_transfer_t& record) override {
        std::lock_guard lock(mutex_);
        last_[record.id()] = {event, record.state(), record.failed_count, record.done_count};
        changed_.notify_all();
    }
    struct seen_t {
        uint8_t event = 0, state = 0;
        uint32_t failed = 0, done = 0;
    };
    // The first record that reaches an end state.
    seen_t wait_end() {
        std::unique_lock lock(mutex_);
        seen_t found;
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (auto& [id, s] : last_)
                if (s.state >= state_finished) {
                    found = s;
                    return true;
                }
            return false;
        })) << "no job ended";
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int32_t, seen_t> last_;
};

std::string random_bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        s[i] = char(seed >> 16);
    }
    return s;
}

// A tree with the sizes that matter and names a shell would trip on.
void make_tree(const std::string& root) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/empty").c_str(), 0755);
    ::mkdir((root + "/deep").c_str(), 0700);
    ::mkdir((root + "/deep/er").c_str(), 0755);
    write_file(root + "/zero", "");
    write_file(root + "/one piece", random_bytes(61439, 1));
    write_file(root + "/one more", random_bytes(61440, 2));
    write_file(root + "/deep/er/big", random_bytes(3 << 20, 3));
    write_file(root + "/-lead\ttab\nnewline \"q\" *?:", "odd");
    write_file(root + "/\xff\xfe not utf-8", "bytes");
    write_file(root + "/.hidden", "h");
    ::chmod((root + "/zero").c_str(), 0640);
}

// Path -> content ("/" for folders) and permission bits, recursively.
std::map<std::string, std::string> snapshot(const std::string& root, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    DIR* dir = ::opendir((root + rel).c_str());
    if (!dir)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = rel + "/" + name;
        struct stat st;
        ::stat((root + path).c_str(), &st);
        const std::string mode = std::to_string(st.st_mode & 0777);
        if (S_ISDIR(st.st_mode)) {
            // Folders are made with 0755 whatever the source's bits.
            out[path] = "/";
            for (auto& [k, v] : snapshot(root, path))
                out[k] = v;
        } else {
            out[path] =
                read_file(root + path) + "|" + mode + "|" + std::to_string(st.st_mtim.tv_sec);
        }
    }
    ::closedir(dir);
    return out;
}

TEST(file_channel_t, download_and_upload_of_a_tree_arrive_equal) {
    temp_dir_t a, b;
    make_tree(b.path() + "/tree");
    pair_t pair(a.path(), b.path());
    watcher_t watcher;
    file_transfer_session_t& local = pair.viewer->transfer_session();
    local.add_listener(&watcher);
    // Download: A pulls B's tree into its home folder.
    local.copy_from(pair.viewer->client(), {base::string_t("tree")});
    watcher_t::seen_t down = watcher.wait_end();
    EXPECT_EQ(down.state, state_finished);
    EXPECT_EQ(down.failed, 0u);
    EXPECT_EQ(snapshot(a.path() + "/tree"), snapshot(b.path() + "/tree"));
    local.remove_listener(&watcher);

    // Upload: A offers its copy under another name; B pulls it into its
    // current folder.
    ASSERT_EQ(::rename((a.path() + "/tree").c_str(), (a.path() + "/up").c_str()), 0);
    watcher_t remote_watcher;
    pair.viewer->client().add_listener(&remote_watcher);
    local.remember_folder(base::string_t(a.path().c_str()), {base::string_t("up")});
    pair.viewer->client().copy_from(local, {base::string_t("up")});
    watcher_t::seen_t up = remote_watcher.wait_end();
    EXPECT_EQ(up.state, state_finished);
    EXPECT_EQ(snapshot(b.path() + "/up"), snapshot(a.path() + "/up"));
    EXPECT_GT(pair.local_copies.load(), 0);
    EXPECT_EQ(pair.wrong_channel.load(), 0);
    pair.viewer->client().remove_listener(&remote_watcher);
}

// The peer's answer to a properties request, on the channel's thread.
struct peer_properties_t final : file_transfer::properties_sink_t {
    std::mutex mutex;
    std::condition_variable told;
    int answers = 0;
    int32_t code = -1;
    size_t entries = 0;
    void on_properties(int32_t c, const file_transfer::entry_list_t& e) override {
        std::lock_guard lock(mutex);
        ++answers;
        code = c;
        entries = e.size();
        told.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex);
        return told.wait_for(lock, std::chrono::seconds(30), [&] { return answers > 0; });
    }
};

TEST(file_channel_t, properties_of_the_peers_tree_come_once_and_stop_all_answers_the_rest) {
    temp_dir_t a, b;
    make_tree(b.path() + "/tree");
    pair_t pair(a.path(), b.path());
    base::ref_ptr_t<peer_properties_t> answer(new peer_properties_t);
    pair.viewer->client().request_properties(answer, {base::string_t("tree")});
    ASSERT_TRUE(answer->wait());
    EXPECT_EQ(answer->code, 0);
    // The folder, its three folders and its seven files.
    EXPECT_EQ(answer->entries, 11u);
    // A request the channel never answers hears of the stop, once.
    base::ref_ptr_t<peer_properties_t> stopped(new peer_properties_t);
    pair.viewer->client().stop_all();
    pair.viewer->client().request_properties(stopped, {base::string_t("tree")});
    pair.viewer->client().stop_all();
    ASSERT_TRUE(stopped->wait());
    EXPECT_EQ(stopped->answers, 1);
    EXPECT_EQ(answer->answers, 1);
}

TEST(file_channel_t, the_viewer_serves_only_the_names_it_offered) {
    temp_dir_t a, b;
    write_file(a.path() + "/private", "secret");
    write_file(a.path() + "/offered", "fine");
    pair_t pair(a.path(), b.path());
    // B's tray asks A to expand a name A never offered: no answer, nothing
    // pulled.
    struct recorder_t final : file_packet_sender_t {
        void send(const prot::packet_t& packet, uint8_t, uint32_t) override {
            sent.push_back(encode(packet));
        }
        std::vector<bytes_t> sent;
    } recorder;
    struct counter_t final : sequence_source_t {
        uint8_t next_sequence() override { return 0; }
    } counter;
    file_transfer_session_t& local = pair.viewer->transfer_session();
    file_request_server_t guarded(local, recorder, counter, true);
    prot::file_request_pkt_t expand(0, 8, 5000);
    expand.names = {base::string_t("private")};
    EXPECT_FALSE(guarded.handle(expand));
    prot::file_request_pkt_t read(0, 10, 5001);
    read.value_a = 1000;
    read.value_b = piece_bytes;
    EXPECT_FALSE(guarded.handle(read));
    prot::file_request_pkt_t list(0, 2, 5002);
    EXPECT_FALSE(guarded.handle(list));
    EXPECT_TRUE(recorder.sent.empty());
    guarded.allow_names({base::string_t("offered")});
    expand.names = {base::string_t("offered")};
    local.remember_folder(base::string_t(a.path().c_str()), {base::string_t("offered")});
    EXPECT_TRUE(guarded.handle(expand));
    // Once only.
    EXPECT_FALSE(guarded.handle(expand));
}

TEST(tray_file_channels_t, a_switched_off_file_manager_answers_no_request) {
    temp_dir_t a, b;
    write_file(b.path() + "/f", "x");
    pair_t pair(a.path(), b.path(), "false");
    struct folder_t final : file_browse_callback_t {
        void on_listing(int32_t, const entry_list_t&) override { ++answers; }
        void on_folder(int32_t, const base::string_t&) override { ++answers; }
        void on_current_folder(const base::string_t&) override { ++answers; }
        void on_folder_made(int32_t) override {}
        void on_rename_result(int32_t) override {}
        std::atomic<int> answers{0};
    } browse;
    pair.viewer->client().list_folder(&browse, base::string_t());
    // A watch (kind 2) is no request: it still reaches the channel.
    pair.viewer->client().watch(nullptr);
    (void)::test::wait_until([&] {
        return pair.with_tray(
            [](tray_file_channels_t& t) { return t.channel(pair_t::session_id) != nullptr; });
    });
    ASSERT_TRUE(pair.with_tray([](tray_file_channels_t& t) {
        return t.channel(pair_t::session_id) != nullptr &&
               !t.channel(pair_t::session_id)->file_manager_enabled();
    }));
    EXPECT_EQ(browse.answers.load(), 0);
    EXPECT_EQ(pair.viewer->client().pending_count(), 1u);
    pair.viewer->client().stop_all();
}

// Names the peer sends the tray are checked beneath the session's folder
// before the file system sees them: what leaves it (by "..", an absolute
// name or a link out of the folder) is answered "invalid path" and nothing
// outside changes; a name with a slash keeps the rename's own refusal.
TEST(tray_file_channels_t, names_leaving_the_folder_are_refused) {
    temp_dir_t a, b, away;
    write_file(away.path() + "/kept", "outside");
    write_file(b.path() + "/inside", "in");
    ASSERT_EQ(::symlink(away.path().c_str(), (b.path() + "/out").c_str()), 0);
    ASSERT_EQ(::symlink((away.path() + "/kept").c_str(), (b.path() + "/out file").c_str()), 0);
    pair_t pair(a.path(), b.path());
    struct answers_t final : file_browse_callback_t, file_transfer_callback_t {
        void on_listing(int32_t, const entry_list_t&) override {}
        void on_folder(int32_t, const base::string_t&) override {}
        void on_current_folder(const base::string_t&) override {}
        void on_folder_made(int32_t code) override { push(code); }
        void on_rename_result(int32_t code) override { push(code); }
        void on_entries(int32_t code, const entry_list_t&) override { push(code); }
        void on_chunk(int32_t, uint32_t, uint64_t, uint8_t, const base::shared_buffer_t&) override {
        }
        void on_result(int32_t, uint32_t) override {}
        void push(int32_t code) {
            std::lock_guard lock(mutex);
            codes.push_back(code);
        }
        int32_t next() {
            int32_t code = -1;
            (void)::test::wait_until([&] {
                std::lock_guard lock(mutex);
                if (codes.empty())
                    return false;
                code = codes.front();
                codes.pop_front();
                return true;
            });
            return code;
        }
        std::mutex mutex;
        std::deque<int32_t> codes;
    } answers;
    remote_file_client_t& tray = pair.viewer->client();
    const struct {
        std::function<void()> ask;
        int32_t code;
        const char* what;
    } cases[] = {
        {[&] { tray.expand(&answers, {base::string_t("../x")}); }, base::io_invalid_path, ".."},
        {[&] { tray.expand(&answers, {base::string_t(away.path().c_str())}); },
         base::io_invalid_path, "absolute"},
        {[&] { tray.expand(&answers, {base::string_t("out")}); }, base::io_invalid_path,
         "link to a folder outside"},
        {[&] {
             tray.expand(&answers, {base::string_t("inside"), base::string_t("out file")});
         },
         base::io_invalid_path, "one link among good names"},
        {[&] { tray.expand(&answers, {base::string_t("out/kept")}); }, base::io_invalid_path,
         "through a link"},
        {[&] { tray.make_folder(&answers, base::string_t("out/new")); }, base::io_invalid_path,
         "folder made through a link"},
        {[&] { tray.make_folder(&answers, base::string_t("..")); }, base::io_invalid_path,
         "folder named .."},
        {[&] { tray.rename(&answers, base::string_t(".."), base::string_t("up")); },
         base::io_invalid_path, "rename of .."},
        {[&] { tray.rename(&answers, base::string_t("inside"), base::string_t("../x")); },
         base::io_invalid_parameter, "rename with a slash"},
        {[&] { tray.expand(&answers, {base::string_t("inside")}); }, base::io_ok, "plain name"},
        {[&] { tray.make_folder(&answers, base::string_t("new")); }, base::io_ok, "new folder"},
    };
    for (const auto& c : cases) {
        c.ask();
        EXPECT_EQ(answers.next(), c.code) << c.what;
    }
    // Deletes have no answer: the link and what it leads to stay.
    tray.delete_names({base::string_t("out/kept")});
    tray.delete_names({base::string_t("../") + base::string_t(away.path().c_str())});
    tray.make_folder(&answers, base::string_t("after"));
    EXPECT_EQ(answers.next(), base::io_ok);
    EXPECT_EQ(read_file(away.path() + "/kept"), "outside");
    struct stat st;
    EXPECT_EQ(::lstat((b.path() + "/out").c_str(), &st), 0);
    EXPECT_EQ(::lstat((away.path() + "/new").c_str(), &st), -1);
    pair.viewer->client().stop_all();
}

TEST(tray_file_channels_t, switch_texts_holds_and_removal) {
    struct case_t {
        const char* text;
        bool on;
    } cases[] = {{"true", true}, {"t", true},   {"false", false}, {"f", false}, {"0", false},
                 {"1", true},    {"2", true},   {"#0", false},    {"#1", true}, {"yes", true},
                 {"", true},     {"00", false}, {"#", true}};
    for (const case_t& c : cases) {
        const base::string_t text(c.text);
        EXPECT_EQ(file_manager_switch_on(&text), c.on) << c.text;
    }
    EXPECT_TRUE(file_manager_switch_on(nullptr));

    temp_dir_t home;
    struct null_sink_t final : prot::packet_sink_t {
        void send(const prot::packet_t&, uint8_t, int32_t) override {}
        prot::traffic_stats_t statistics() const override { return {}; }
    } sink;
    tray_file_channels_t channels(sink, nullptr, base::string_t(home.path().c_str()));
    prot::session_frame_pkt_t other;
    other.set_packet(prot::session_frame_pkt_t());
    other.channel = 3;
    EXPECT_EQ(channels.on_packet(other), 0x03);
    EXPECT_EQ(channels.channel_count(), 0u);
    prot::session_frame_pkt_t watch;
    watch.set_packet(prot::file_list_pkt_t(0, 2));
    watch.channel = 3;
    EXPECT_EQ(channels.on_packet(watch), 0x29);
    EXPECT_EQ(channels.channel_count(), 1u);
    channels.remove(99);
    channels.remove(3);
    EXPECT_EQ(channels.channel_count(), 0u);
    channels.stop_all();
}

// The tray's mailbox wired to its channels: frames make a channel, the
// bandwidth notice holds reads only while the send queue's block limit
// keeps the replies' channel blocked (an unlimited queue arrives as class
// 6 and must release them), and the session's end removes the channel.
TEST(attach_tray_file_channels, frames_bandwidth_notices_and_ends) {
    temp_dir_t home;
    write_file(home.path() + "/f", "file bytes");
    // The tray's frames toward the service, from any thread.
    struct upstream_t final : prot::packet_sink_t {
        void send(const prot::packet_t& packet, uint8_t, int32_t) override {
            const auto& frame = static_cast<const prot::session_frame_pkt_t&>(packet);
            prot::packet_ref_t inner = decode(frame.payload.data(), frame.payload.size());
            std::lock_guard lock(mutex);
            if (inner && inner->type_code() == prot::file_request_pkt_t::type_code)
                replies.push_back(prot::packet_ref_t(inner));
        }
        prot::traffic_stats_t statistics() const override { return {}; }
        // The first reply of `kind`, or null.
        base::ref_ptr_t<prot::file_request_pkt_t> reply(uint8_t kind) {
            std::lock_guard lock(mutex);
            for (const prot::packet_ref_t& p : replies)
                if (static_cast<prot::file_request_pkt_t&>(*p).request == kind)
                    return base::ref_ptr_t<prot::file_request_pkt_t>(
                        static_cast<prot::file_request_pkt_t*>(p.get()));
            return nullptr;
        }
        std::mutex mutex;
        std::vector<prot::packet_ref_t> replies;
    } upstream;
    ::test::memory_parent_t mailbox;
    tray_file_channels_t channels(upstream, nullptr, base::string_t(home.path().c_str()));
    std::recursive_mutex lock;
    auto wiring = attach_tray_file_channels(mailbox, channels, lock);
    auto frame_of = [](const prot::packet_t& packet) {
        prot::session_frame_pkt_t frame;
        frame.set_packet(packet);
        frame.channel = 7;
        return ::test::wire_of(frame);
    };

    prot::file_request_pkt_t expand(0, 8, 1);
    expand.names.push_back(base::string_t("f"));
    mailbox.deliver(frame_of(expand));
    ASSERT_EQ(channels.channel_count(), 1u);
    base::ref_ptr_t<prot::file_request_pkt_t> entries;
    ASSERT_TRUE(::test::wait_until([&] { return (entries = upstream.reply(9)) != nullptr; }));
    ASSERT_EQ(entries->elements.items.size(), 1u);
    const uint32_t handle = entry_of(entries->elements.items[0].get())->handle_or_none();

    // Block limit 0: the replies' channel waits, so does the read.
    mailbox.deliver(::test::wire_of(ipc::tray_pkt_50_t(0, 7, 1)));
    prot::file_request_pkt_t read(1, 10, 2);
    read.value_a = handle;
    read.value_b = 4096;
    mailbox.deliver(frame_of(read));
    EXPECT_EQ(upstream.reply(11), nullptr);
    // The queue unlimited again (limit 11, sent as 6): the read is served.
    mailbox.deliver(::test::wire_of(ipc::tray_pkt_50_t(6, 7, 2)));
    base::ref_ptr_t<prot::file_request_pkt_t> piece;
    ASSERT_TRUE(::test::wait_until([&] { return (piece = upstream.reply(11)) != nullptr; }));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(piece->data.data()), piece->data.size()),
              "file bytes");

    mailbox.deliver(::test::wire_of(ipc::tray_pkt_24_t(7)));
    EXPECT_EQ(channels.channel_count(), 0u);
    wiring.reset();
}

// A sender that keeps what it sends.
struct recorder_t final : file_packet_sender_t, sequence_source_t {
    void send(const prot::packet_t& packet, uint8_t priority, uint32_t) override {
        sent.push_back(encode(packet));
        priorities.push_back(priority);
    }
    uint8_t next_sequence() override { return sequence++; }
    prot::packet_ref_t last() { return decode(sent.back().data(), sent.back().size()); }
    std::vector<bytes_t> sent;
    std::vector<uint8_t> priorities;
    uint8_t sequence = 0;
};

struct ignored_t final : file_browse_callback_t {
    void on_listing(int32_t, const entry_list_t&) override { ++calls; }
    void on_folder(int32_t, const base::string_t&) override { ++calls; }
    void on_current_folder(const base::string_t&) override { ++calls; }
    void on_folder_made(int32_t) override { ++calls; }
    void on_rename_result(int32_t) override { ++calls; }
    int calls = 0;
};

TEST(remote_file_client_t, tickets_announced_lists_and_cancels) {
    recorder_t out;
    out.sequence = 254;
    remote_file_client_t client(out, out);
    ignored_t browse;
    client.current_folder(&browse);
    client.list_folder(&browse, base::string_t("*.txt"));
    ASSERT_EQ(out.sent.size(), 2u);
    // Sequence byte, kind, then the ticket.
    EXPECT_EQ(out.sent[0][1], 254);
    EXPECT_EQ(out.sent[1][1], 255);
    client.make_folder(&browse, base::string_t("n"));
    EXPECT_EQ(out.sent[2][1], 0);  // the sequence wraps
    prot::packet_ref_t first_ref = decode(out.sent[0].data(), out.sent[0].size());
    const auto* first = static_cast<const prot::file_request_pkt_t*>(first_ref.get());
    EXPECT_EQ(first->request_id, 1000u);
    EXPECT_EQ(
        static_cast<prot::file_request_pkt_t&>(*decode(out.sent[1].data(), out.sent[1].size()))
            .request_id,
        1001u);
    EXPECT_EQ(out.priorities[0], request_priority);

    // A reply to no waiting ticket calls nothing.
    prot::file_request_pkt_t stray(0, 7, 4242);
    EXPECT_TRUE(client.on_reply(stray));
    EXPECT_EQ(browse.calls, 0);
    prot::file_request_pkt_t answer(0, 7, 1000);
    EXPECT_TRUE(client.on_reply(answer));
    EXPECT_EQ(browse.calls, 1);

    // A pane that goes away cancels what it still waits for.
    client.cancel_requests(&browse);
    prot::packet_ref_t cancel_ref = out.last();
    auto& cancel = static_cast<prot::file_request_pkt_t&>(*cancel_ref);
    EXPECT_EQ(cancel.request, 12);
    EXPECT_EQ(cancel.request_id, 1002u);
    prot::packet_ref_t before_last =
        decode(out.sent[out.sent.size() - 2].data(), out.sent[out.sent.size() - 2].size());
    auto& cancel_two = static_cast<prot::file_request_pkt_t&>(*before_last);
    EXPECT_EQ(cancel_two.request, 12);
    EXPECT_EQ(cancel_two.request_id, 1001u);
    EXPECT_EQ(client.pending_count(), 0u);

    // A list the peer announces with id 7 is stored as 1000007.
    register_elements();
    prot::file_list_pkt_t announce(0, 0);
    base::ref_ptr_t<file_transfer_t> record(new file_transfer_t(job_download));
    record->set_id(7);
    announce.entry = std::make_shared<transfer_record_element_t>(record);
    const bytes_t wire = encode(announce);
    prot::packet_ref_t received = decode(wire.data(), wire.size());
    ASSERT_TRUE(client.on_list(static_cast<prot::file_list_pkt_t&>(*received)));
    ASSERT_EQ(client.lists().size(), 1u);
    EXPECT_EQ(client.lists()[0]->id(), 1000007);
    const size_t before = out.sent.size();
    EXPECT_FALSE(client.cancel_job(1000008));
    EXPECT_FALSE(client.cancel_job(7));
    EXPECT_EQ(out.sent.size(), before);
    EXPECT_TRUE(client.cancel_job(1000007));
    prot::packet_ref_t five_ref = out.last();
    auto& five = static_cast<prot::file_list_pkt_t&>(*five_ref);
    EXPECT_EQ(five.response, 5);
    EXPECT_EQ(five.number_a, 7u);

    // An empty selection is no upload; a named one always sends.
    const size_t sent = out.sent.size();
    client.copy_from(client, {});
    EXPECT_EQ(out.sent.size(), sent);
    EXPECT_EQ(client.copy_from_into(client, {}, base::string_t("/x")), 1003);
}

// Jobs the peer runs for this side (an upload A asked B to pull) end
// when the peer falls silent: the tray that ran them may die while the
// session lives on, and nothing else would ever end them here.
TEST(file_channel_t, the_peers_jobs_fail_once_the_peer_is_silent_for_the_stall_time_out) {
    register_elements();
    constexpr uint64_t timeout = 5000;
    struct case_t {
        const char* what;
        uint8_t state;
        bool ends;     // failed at the time-out
        bool watched;  // still watched before it
    };
    const case_t cases[] = {
        {"running", state_running, true, true},
        {"waiting to start", state_waiting, true, true},
        {"asking this side's user", state_on_entry, false, true},
        {"finished", state_finished, false, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        recorder_t out;
        file_channel_t channel(out, true);
        watcher_t seen;
        channel.client().add_listener(&seen);
        prot::file_list_pkt_t announce(0, 0);
        announce.result = event_started;
        base::ref_ptr_t<file_transfer_t> record(new file_transfer_t(job_download));
        record->set_id(7);
        record->set_state(c.state);
        announce.entry = std::make_shared<transfer_record_element_t>(record);
        const bytes_t wire = encode(announce);
        const uint64_t before = base::monotonic_ms();
        channel.on_packet(*decode(wire.data(), wire.size()));
        const uint64_t after = base::monotonic_ms();

        EXPECT_EQ(channel.check_peer_jobs(before + timeout - 1, timeout), c.watched);
        EXPECT_EQ(channel.client().lists()[0]->state(), c.state);
        EXPECT_EQ(channel.check_peer_jobs(after + timeout, timeout), c.watched && !c.ends);
        const record_ref_t now = channel.client().lists()[0];
        EXPECT_EQ(now->id(), 1000007);
        EXPECT_EQ(now->state(), c.ends ? uint8_t(state_failed) : c.state);
        EXPECT_EQ(now->last_error, c.ends ? uint32_t(base::io_timed_out) : 0u);
        if (c.ends) {
            EXPECT_EQ(seen.wait_end().event, event_failed);
        }
        channel.stop();
        // The channel's end ends whatever still ran; an ended job stays.
        EXPECT_EQ(channel.client().lists()[0]->state(),
                  uint8_t(c.state == state_finished ? state_finished : state_failed));
        channel.client().remove_listener(&seen);
    }
}

// A question of the peer's job keeps it alive however long the user
// takes; the time-out counts again from the answer.
TEST(file_channel_t, a_peer_job_waiting_for_the_user_times_out_only_after_the_answer) {
    register_elements();
    constexpr uint64_t timeout = 5000;
    recorder_t out;
    file_channel_t channel(out, true);
    auto announce = [&](uint8_t state) {
        prot::file_list_pkt_t list(0, 0);
        base::ref_ptr_t<file_transfer_t> record(new file_transfer_t(job_download));
        record->set_id(7);
        record->set_state(state);
        list.entry = std::make_shared<transfer_record_element_t>(record);
        const bytes_t wire = encode(list);
        channel.on_packet(*decode(wire.data(), wire.size()));
    };
    announce(state_on_entry);
    const uint64_t start = base::monotonic_ms();
    // An hour of the user's thinking.
    EXPECT_TRUE(channel.check_peer_jobs(start + 3600000, timeout));
    // The answer went out; the peer's job runs on but falls silent.
    announce(state_running);
    EXPECT_TRUE(channel.check_peer_jobs(start + 3600000 + timeout - 1, timeout));
    EXPECT_FALSE(channel.check_peer_jobs(base::monotonic_ms() + 3600000 + timeout, timeout));
    EXPECT_EQ(channel.client().lists()[0]->state(), state_failed);
}

// A local file system that never answers, so requests stay open.
struct silent_fs_t final : file_system_t {
    void add_listener(registry_listener_t*) override {}
    void remove_listener(registry_listener_t*) override {}
    std::vector<record_ref_t> lists() const override { return {}; }
    bool conflict_decision(int32_t, uint32_t, uint32_t, bool) override { return false; }
    bool delete_decision(int32_t, uint32_t, bool) override { return false; }
    bool cancel_job(int32_t) override { return false; }
    void stop_all() override {}
    void cancel_requests(file_browse_callback_t*) override { ++cancelled; }
    void forget_requests(file_transfer_callback_t*) override {}
    void current_folder(file_browse_callback_t*) override {}
    void change_folder(file_browse_callback_t*, const base::string_t&) override {}
    void special_folder(file_browse_callback_t*, int32_t) override {}
    void list_folder(file_browse_callback_t*, const base::string_t&) override {}
    void make_folder(file_browse_callback_t*, const base::string_t&) override {}
    void rename(file_browse_callback_t*, const base::string_t&, const base::string_t&) override {}
    void expand(file_transfer_callback_t*, const name_list_t&) override {}
    void watch(folder_watch_listener_t*) override {}
    void unwatch() override {}
    void copy_from(file_system_t&, const name_list_t&) override {}
    int32_t copy_from_into(file_system_t&, const name_list_t&, const base::string_t&) override {
        return 0;
    }
    void delete_names(const name_list_t&) override {}
    void read_chunk(uint32_t, uint32_t, uint8_t, file_transfer_callback_t*) override { ++reads; }
    void close_file(uint32_t) override {}
    int32_t delete_entry(uint32_t, file_transfer_callback_t*) override { return 12; }
    void trace_event(uint8_t, const status_items_t&) override {}
    int32_t location_kind() const override { return location_local; }
    void remember_folder(const base::string_t&, const name_list_t&) override {}
    int cancelled = 0;
    int reads = 0;
};

TEST(file_request_server_t, open_requests_and_held_reads_are_bounded) {
    recorder_t out;
    silent_fs_t local;
    {
        file_request_server_t server(local, out, out, false);
        for (uint32_t i = 0; i < file_request_server_t::max_contexts; ++i)
            EXPECT_TRUE(server.handle(prot::file_request_pkt_t(0, 2, 2000 + i)));
        EXPECT_TRUE(out.sent.empty());
        EXPECT_TRUE(server.handle(prot::file_request_pkt_t(0, 2, 9999)));
        ASSERT_EQ(out.sent.size(), 1u);
        prot::packet_ref_t busy_ref = out.last();
        auto& busy = static_cast<prot::file_request_pkt_t&>(*busy_ref);
        EXPECT_EQ(busy.request, 3);
        EXPECT_EQ(busy.request_id, 9999u);
        EXPECT_EQ(busy.handle, uint32_t(base::io_file_busy));
        // A cancel of an unknown ticket changes nothing; of a known one,
        // frees its place.
        EXPECT_TRUE(server.handle(prot::file_request_pkt_t(0, 12, 4242)));
        EXPECT_EQ(server.open_contexts(), file_request_server_t::max_contexts);
        EXPECT_TRUE(server.handle(prot::file_request_pkt_t(0, 12, 2000)));
        EXPECT_EQ(server.open_contexts(), file_request_server_t::max_contexts - 1);
        EXPECT_EQ(local.cancelled, 1);
    }
    out.sent.clear();
    file_request_server_t held(local, out, out, false);
    held.set_hold_reads(true);
    prot::file_request_pkt_t read(0, 10, 1);
    read.value_a = 1000;
    read.value_b = piece_bytes;
    for (uint32_t i = 0; i <= file_request_server_t::max_held_reads; ++i)
        EXPECT_TRUE(held.handle(read));
    EXPECT_EQ(local.reads, 0);
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(static_cast<prot::file_request_pkt_t&>(*out.last()).handle,
              uint32_t(base::io_file_busy));
    held.set_hold_reads(false);
    EXPECT_EQ(local.reads, int(file_request_server_t::max_held_reads));
}

}  // namespace
}  // namespace file_transfer
