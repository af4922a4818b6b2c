// The real "quenlix --backend" started by an in-process service for a
// viewer admitted by password: the viewer hears the backend's capability
// word and the seventeen permission states, and its text reaches a window
// on the backend's display; clipboard texts cross between the viewer and
// the backend's CLIPBOARD (read and written with xclip) both ways, and
// not while the viewer's switch is off; a folder copied on the backend's
// display is offered, listed and served to the viewer.
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "ipc/namespace.h"
#include "prot/capability_record.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/session_codes.h"
#include "prot/transfer_packets.h"
#include "service/admission/feature_state.h"
#include "service/admission/permission_names.h"
#include "tests/backend/clipboard_texts.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/support/child_process.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xclip.h"
#include "tests/support/xvfb_server.h"
// Xlib last: its macros clash with GoogleTest.
#include "tests/input/x_fixture.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::password;
using viewing::prove;
using viewing::request;
using viewing::viewer_t;

TEST(backend_process, a_password_viewer_gets_states_and_types_into_the_backends_display) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::key_recorder_t recorder;
    ASSERT_TRUE(recorder.ok());
    const std::string program = ::test::helper_path("../app/quenlix");
    served_t served(with_password, program);
    // The backend finds this service's namespace and serves this display.
    setenv("QX_PREFIX", served.prefix().c_str(), 1);
    setenv("DISPLAY", ::test::shared_xvfb().display().c_str(), 1);
    setenv("QX_BACKEND_IDLE_MS", "3000", 1);
    as_viewer([&] {
        viewer_t v(served.port());
        // deskrt and input.
        ASSERT_TRUE(v.open(request(41, 1, 4, 1 | 32)));
        bool accepted = false;
        ASSERT_TRUE(prove(v, password, &accepted));
        ASSERT_TRUE(accepted) << served.trace.contents();
        auto backend = v.next<ipc::session_peer_features_pkt_t>();
        ASSERT_TRUE(backend) << served.trace.contents();
        // The direct connection carries no option bit 2: restart, tunnels
        // and privacy are not offered, session recording is blocked.
        const uint64_t without = uint64_t(1) << 14 | uint64_t(1) << 24 | uint64_t(1) << 25;
        EXPECT_EQ(backend->caps.caps, (prot::own_capabilities().caps & ~without) | uint64_t(1)
                                                                                       << 40);
        std::vector<uint32_t> features;
        while (features.size() < 17) {
            auto state = v.next<prot::sess_feature_state_pkt_t>(30000);
            if (!state)
                break;
            features.push_back(state->feature);
        }
        EXPECT_EQ(features, (std::vector<uint32_t>{4, 2, 3, 7, 1, 9, 10, 11, 12, 13, 15, 14, 16, 8,
                                                   17, 18, 19}))
            << served.trace.contents();
        v.send(prot::sess_text_input_pkt_t(1, "Grüße €"));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return recorder.text() == "Grüße €"; }))
            << recorder.text() << served.trace.contents();
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
    EXPECT_EQ(served.hub().session_count(), 0u);
    // Without a session the backend ends by itself; its row goes with it.
    bool ended = false;
    as_viewer([&] {
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(served.prefix(), false));
        ended = ::test::fiber_wait_until([&] {
            const base::process_handle_t row =
                space.find_process(ipc::process_kind_t::backend, ipc::any_session);
            return row.pid <= 0 || !base::process_is_alive(row);
        });
    });
    EXPECT_TRUE(ended) << "the backend outlived its idle limit";
    // What the backend kept under this test's prefix.
    const char* home = getenv("HOME");
    if (home && ended)
        (void)std::system(
            ("rm -rf '" + std::string(home) + "/.quenlix_" + served.prefix().c_str() + "'")
                .c_str());
    unsetenv("QX_PREFIX");
    unsetenv("QX_BACKEND_IDLE_MS");
}

// A record of the backend decoded as packet T; null for another type or
// broken bytes. (The viewer's link has no decoders for the clipboard's
// packets: they come as records.)
template <typename T>
base::ref_ptr_t<T> record_as(const std::string& record) {
    if (record.empty() || uint8_t(record[0]) != T::type_code)
        return nullptr;
    const base::shared_buffer_t body =
        base::shared_buffer_t::from_bytes(record.data() + 1, uint32_t(record.size() - 1));
    base::prot::data_reader_be_t reader(body);
    base::ref_ptr_t<T> packet(new T);
    packet->deserialise(reader);
    return reader.failed() ? nullptr : packet;
}

// The next record of type T the backend sends the viewer; null when none
// came.
template <typename T>
base::ref_ptr_t<T> next_of(viewer_t& v, uint32_t ceiling_ms = 30000) {
    while (auto record = v.next_record(ceiling_ms)) {
        if (auto packet = record_as<T>(std::string(
                reinterpret_cast<const char*>(record->bytes.data()), record->bytes.size())))
            return packet;
    }
    return nullptr;
}

std::optional<std::string> clipboard_text_of(const std::string& record) {
    if (auto packet = record_as<prot::sess_clipboard_pkt_t>(record))
        return session::test::text_of(packet->item);
    return std::nullopt;
}

// Waits for the backend's state of the clipboard to be `active`; the
// clipboard texts that came on the way are added to `texts` (the viewer's
// link has no decoder for them: they come as records).
bool clipboard_state_is(viewer_t& v, bool active, std::vector<std::string>& texts) {
    const uint32_t wire = prot::feature_wire_number(perm_clipboard);
    for (;;) {
        std::vector<std::string> records;
        auto state = v.next<prot::sess_feature_state_pkt_t>(30000, &records);
        for (const std::string& r : records)
            if (std::optional<std::string> text = clipboard_text_of(r))
                texts.push_back(*text);
        if (!state)
            return false;
        feature_state_t s;
        s.assign_bits(state->state);
        if (state->feature == wire && s.is_active() == active)
            return true;
    }
}

// The next clipboard text the backend sends the viewer ("" when none
// came).
// How often B copies again, and how long each copy waits for the viewer
// to hear of it: a copy the monitor's gap swallowed says nothing.
constexpr int copies_past_the_gap = 20;
constexpr uint32_t copy_answer_ms = 1500;

std::string next_clipboard_text(viewer_t& v, uint32_t ceiling_ms = 30000) {
    auto packet = next_of<prot::sess_clipboard_pkt_t>(v, ceiling_ms);
    return packet ? session::test::text_of(packet->item) : "";
}

// The backend's clipboard lines of its trace, for a failure's message.
std::string backend_clipboard_lines(served_t& served) {
    const char* home = getenv("HOME");
    const std::string prefix = served.prefix().c_str();
    std::ifstream in(std::string(home ? home : "") + "/.quenlix_" + prefix + "/quenlix_" + prefix +
                     ".trace");
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.find("clipboard") != std::string::npos ||
            line.find("backend_role") != std::string::npos)
            out += line + "\n";
    return out;
}

// A viewer admitted by password to the real backend serving `display`,
// with deskrt, clipboard and input: `body` runs in the viewer's fiber once
// the backend says the clipboard is on, the session ends after it and, on
// success, what the backend kept under the prefix goes (a failure keeps
// its trace).
void with_clipboard_session(const std::string& display,
                            const std::function<void(served_t&, viewer_t&)>& body) {
    const std::string program = ::test::helper_path("../app/quenlix");
    served_t served(with_password, program);
    setenv("QX_PREFIX", served.prefix().c_str(), 1);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QX_BACKEND_IDLE_MS", "3000", 1);
    as_viewer([&] {
        viewer_t v(served.port());
        // deskrt, clipboard and input.
        ASSERT_TRUE(v.open(request(41, 1, 4, 1 | 4 | 32)));
        bool accepted = false;
        ASSERT_TRUE(prove(v, password, &accepted));
        ASSERT_TRUE(accepted) << served.trace.contents();
        std::vector<std::string> texts;
        ASSERT_TRUE(clipboard_state_is(v, true, texts)) << served.trace.contents();
        body(served, v);
        v.send(prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return served.hub().session_count() == 0; }));
    });
    const char* home = getenv("HOME");
    if (home && !::testing::Test::HasFailure())
        (void)std::system(
            ("rm -rf '" + std::string(home) + "/.quenlix_" + served.prefix().c_str() + "'")
                .c_str());
    unsetenv("QX_PREFIX");
    unsetenv("QX_BACKEND_IDLE_MS");
}

TEST(backend_process, clipboard_texts_cross_both_ways_and_not_while_switched_off) {
    ::test::xvfb_server_t xvfb;
    QX_REQUIRE_XVFB(xvfb);
    const std::string display = xvfb.display();
    with_clipboard_session(display, [&](served_t& served, viewer_t& v) {
        std::vector<std::string> texts;
        // Copied on B: the viewer gets it.
        ASSERT_TRUE(::test::xclip_copy(display, "copied on B ✓"));
        EXPECT_EQ(next_clipboard_text(v), "copied on B ✓") << backend_clipboard_lines(served);
        // The viewer's text lands in B's CLIPBOARD.
        v.send(prot::sess_clipboard_pkt_t(session::test::viewer_text("copied on A €")));
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            return ::test::xclip_read(display) == "copied on A €";
        })) << ::test::xclip_read(display)
            << served.trace.contents();
        // Switched off by the viewer: neither way.
        v.send(prot::sess_option_pkt_t(prot::option_clipboard, 0));
        ASSERT_TRUE(clipboard_state_is(v, false, texts)) << served.trace.contents();
        ASSERT_TRUE(::test::xclip_copy(display, "secret of B"));
        v.send(prot::sess_clipboard_pkt_t(session::test::viewer_text("A while off")));
        v.send(prot::sess_option_pkt_t(prot::option_clipboard, 1));
        ASSERT_TRUE(clipboard_state_is(v, true, texts)) << served.trace.contents();
        EXPECT_EQ(::test::xclip_read(display), "secret of B");
        EXPECT_TRUE(texts.empty()) << texts.front();
        // On again. The viewer hears so before B's GUI thread has built the
        // channel; a text of the viewer that lands shows it stands (sent
        // again until then: the first ones may come in the channel's quiet
        // start).
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            v.send(prot::sess_clipboard_pkt_t(session::test::viewer_text("A again")));
            return ::test::xclip_read(display) == "A again";
        })) << backend_clipboard_lines(served);
        // The next copy reaches the viewer. The monitor drops an owner
        // change closer than its gap to the one it handled last (the text
        // it just set), so B copies again until one lands. Before it may
        // come what B's CLIPBOARD held when the switch came on (GTK may
        // hand the monitor that owner change once it watches again), never
        // the viewer's own text.
        std::string next;
        for (int copy = 0; copy < copies_past_the_gap && next != "B again"; ++copy) {
            ASSERT_TRUE(::test::xclip_copy(display, "B again"));
            next = next_clipboard_text(v, copy_answer_ms);
            if (next == "secret of B")
                next = next_clipboard_text(v, copy_answer_ms);
            ASSERT_TRUE(next.empty() || next == "B again") << next;
        }
        EXPECT_EQ(next, "B again") << backend_clipboard_lines(served);
    });
}

// A folder copied in B's file manager (a URI list in CLIPBOARD) is offered
// to the viewer, listed below its own name and served file by file.
TEST(backend_process, a_folder_copied_on_b_is_offered_listed_and_served_to_the_viewer) {
    ::test::xvfb_server_t xvfb;
    QX_REQUIRE_XVFB(xvfb);
    const std::string display = xvfb.display();
    ::test::temp_dir_t source;
    ASSERT_EQ(::mkdir(source.file("docs").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(source.file("docs/sub").c_str(), 0700), 0);
    // Three chunks of the copying side and a bit.
    std::string big(3 * 256005 + 1, 'x');
    for (size_t i = 0; i < big.size(); i += 4093)
        big[i] = char('a' + i % 26);
    std::ofstream(source.file("docs/sub/big.bin"), std::ios::binary) << big;
    std::ofstream(source.file("docs/a.txt")) << "alpha";
    with_clipboard_session(display, [&](served_t& served, viewer_t& v) {
        ASSERT_TRUE(::test::xclip_copy(display, ::test::file_uri(source.file("docs")) + "\n",
                                       "text/uri-list"));
        auto offer = next_of<prot::sess_clip_file_list_pkt_t>(v);
        ASSERT_TRUE(offer) << backend_clipboard_lines(served);
        ASSERT_EQ(offer->kind, 1);
        const uint64_t id = offer->transfer_id;
        v.send(prot::sess_clip_file_list_pkt_t(2, id));
        auto list = next_of<prot::sess_clip_file_list_pkt_t>(v);
        ASSERT_TRUE(list) << backend_clipboard_lines(served);
        ASSERT_EQ(list->kind, prot::sess_clip_file_list_pkt_t::kind_full);
        ASSERT_EQ(list->entries.size(), 4u);
        uint32_t big_index = 99;
        for (uint32_t i = 0; i < list->entries.size(); ++i) {
            const std::string path = list->entries[i].name.c_str();
            EXPECT_EQ(path.rfind("docs", 0), 0u) << path;
            if (path == "docs/sub/big.bin")
                big_index = i;
        }
        ASSERT_NE(big_index, 99u);
        EXPECT_EQ(list->entries[big_index].size, big.size());
        // Pulled as the pasting side does: each chunk acknowledged.
        constexpr uint32_t key = 5;
        v.send(prot::sess_clip_file_request_pkt_t(id, big_index, key));
        std::string got;
        while (got.size() < big.size()) {
            auto chunk = next_of<prot::sess_clip_file_data_pkt_t>(v);
            ASSERT_TRUE(chunk) << got.size() << backend_clipboard_lines(served);
            ASSERT_EQ(chunk->kind, 0) << backend_clipboard_lines(served);
            ASSERT_EQ(chunk->request_id, key);
            got.append(reinterpret_cast<const char*>(chunk->data.data()), chunk->data.size());
            prot::sess_clip_file_data_pkt_t ack(prot::sess_clip_file_data_pkt_t::kind_part_number,
                                                id, key);
            ack.part_value = chunk->part_value;
            v.send(ack);
        }
        EXPECT_TRUE(got == big) << got.size();
        v.send(prot::sess_clip_file_data_pkt_t(prot::sess_clip_file_data_pkt_t::kind_description,
                                               id, key));
    });
}

}  // namespace
}  // namespace service
