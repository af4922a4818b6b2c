// The chat of one session: its lines and their observers, the status
// texts, the transcript and the per-peer log file, on the GUI thread of a
// test application (its own Xvfb) with the log folders in a temporary
// folder.
#include "ui/session/chat_model.h"

#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ui/session/chat_doubles.h"
#include "ui/gui_app.h"
#include "ui/session/chat_companion.h"

namespace ui::session {
namespace {

using test_chat::sender_t;
using test_chat::source_t;

struct recorder_t : i_chat_observer_t {
    void line_added(const chat_line_t& line) override {
        calls.push_back("line " + std::to_string(line.kind) + " " + line.name.c_str() + ": " +
                        line.text.c_str());
    }
    void attention() override { calls.push_back("attention"); }
    void model_detached() override { calls.push_back("detached"); }
    std::vector<std::string> calls;
};

uint32_t mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint32_t(st.st_mode & 0777) : 0xFFFFFFFFu;
}

class chat_model_test_t : public test_chat::chat_fixture_t {
protected:
    void SetUp() override {
        chat_fixture_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        set(chat_log_t::mode_key, "1");
    }
    std::string auto_log() const { return docs.file("Quenlix/chat/123456789.txt"); }
    std::vector<std::string> line_texts() const {
        std::vector<std::string> out;
        for (const auto& line : model->lines())
            out.push_back(line->text.c_str());
        return out;
    }
};

TEST_F(chat_model_test_t, lines_reach_observers_with_attention_only_for_the_peer_text) {
    recorder_t a, b;
    model->add_observer(&a);
    model->add_observer(nullptr);
    model->add_observer(&b);
    model->set_source(&source);
    model->receive_text("hello");
    model->send_text("hi");
    model->add_status(chat_session_started, 7, "Ada", true);
    const std::vector<std::string> expected = {"line 0 Ada: hello", "attention", "line 0 Me: hi",
                                               "line 9 Ada: Session started"};
    EXPECT_EQ(a.calls, expected);
    EXPECT_EQ(b.calls, expected) << "the first observer got attention before the second a line";
    EXPECT_EQ(sender.sent, std::vector<std::string>{"hi"});
    EXPECT_EQ(model->lines()[2]->picture, chat_status_icon(chat_session_started));
    EXPECT_EQ(model->lines()[0]->picture, nullptr);
    EXPECT_EQ(model->lines()[0]->time.length(), 5u) << "HH:MM";

    // A late observer hears the three lines again, without attention.
    recorder_t late;
    model->add_observer(&late);
    EXPECT_EQ(late.calls, (std::vector<std::string>{"line 0 Ada: hello", "line 0 Me: hi",
                                                    "line 9 Ada: Session started"}));
    // Removing a stranger still tells it; removing a registered one stops it.
    recorder_t stranger;
    model->remove_observer(&stranger);
    EXPECT_EQ(stranger.calls, std::vector<std::string>{"detached"});
    model->remove_observer(&a);
    model->receive_text("again");
    EXPECT_EQ(a.calls.back(), "detached");
    EXPECT_EQ(b.calls.back(), "attention");
    // The model's end tells those still registered.
    model.reset();
    EXPECT_EQ(b.calls.back(), "detached");
    EXPECT_EQ(late.calls.back(), "detached");
}

TEST_F(chat_model_test_t, what_adds_no_line) {
    recorder_t r;
    model->add_observer(&r);
    model->receive_text("before any source");
    model->add_status(chat_session_closed, 7, "Ada", false);  // needs a source
    model->add_status(chat_vpn_started, 7, "Ada", false);     // needs a source
    model->set_source(&source);
    model->send_text("");
    for (int32_t kind : {0, 4, 11, 12, 13, 16})
        model->add_status(kind, 7, "Ada", false);
    model->add_status(chat_session_started, 0, "Ada", false);  // client ID 0
    source.peer.client_id = 0;
    model->receive_text("from nobody");
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(model->lines().empty());
    EXPECT_EQ(model->transcript(), "");
    struct stat st;
    EXPECT_NE(::stat(auto_log().c_str(), &st), 0) << "nothing was written";
    model->remove_observer(&r);
}

TEST_F(chat_model_test_t, status_texts_and_peer_names) {
    model->set_source(&source);
    source.running_us = (25ull * 3600 + 60 + 1) * 1000000ull;
    model->add_status(chat_session_closed, 7, "Ada", false);
    model->add_status(chat_vpn_started, 7, "Ada", false);
    model->add_status(chat_request_rejected, 7, "Ada", false);
    EXPECT_EQ(line_texts(), (std::vector<std::string>{
                                "Session closed (25:01:01)",
                                "VPN session has been started. Local IP: 10.8.0.1. Remote IP: "
                                "10.8.0.2.",
                                "Session request rejected"}));
    EXPECT_EQ(model->transcript(), "") << "status lines stay out of the transcript";

    const struct {
        const char* user;
        const char* alias;
        uint32_t id;
        const char* name;
    } names[] = {
        {"Ada", "desk", 5, "Ada"}, {"", "desk", 5, "desk"}, {"", "", 5, "5"}, {"", "", 0, "-"}};
    for (const auto& n : names) {
        ::session::chat_peer_t peer;
        peer.user_name = n.user;
        peer.alias = n.alias;
        peer.client_id = n.id;
        EXPECT_EQ(::session::chat_display_name(peer), n.name);
    }
}

TEST_F(chat_model_test_t, the_log_file_gets_one_header_and_every_text_line) {
    model->set_source(&source);
    model->receive_text("line one\nline two");
    model->send_text("answer");
    model->add_status(chat_session_started, 123456789, "Ada", false);
    const std::string text = test::read_file(auto_log());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("\n------ ", 0), 0u) << text;
    EXPECT_NE(text.find(" ------\nAda: line one\nline two\nMe: answer\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Session started"), std::string::npos);
    EXPECT_EQ(model->transcript(), "Ada: line one\nline two\nMe: answer");
    // The peer's words are the user's only.
    EXPECT_EQ(mode_of(auto_log()), 0600u);
    EXPECT_EQ(mode_of(docs.file("Quenlix")), 0700u);
    EXPECT_EQ(mode_of(docs.file("Quenlix/chat")), 0700u);

    // A second model for the same peer appends with its own header.
    chat_model_t second(*app_, &sender);
    second.log().set_documents_folder(docs.path().c_str());
    second.set_source(&source);
    second.receive_text("next session");
    const std::string both = test::read_file(auto_log());
    EXPECT_EQ(both.rfind(text, 0), 0u) << "only appended";
    EXPECT_EQ(both.substr(text.size()).rfind("\n------ ", 0), 0u);
}

TEST_F(chat_model_test_t, logging_modes) {
    test::temp_dir_t chosen;
    model->set_source(&source);
    set(chat_log_t::mode_key, "0");
    model->receive_text("unlogged");
    EXPECT_EQ(model->transcript(), "Ada: unlogged") << "the transcript grows all the same";
    set(chat_log_t::mode_key, "2");
    set(chat_log_t::folder_key, "");
    model->receive_text("still unlogged");
    struct stat st;
    EXPECT_NE(::stat(auto_log().c_str(), &st), 0);
    set(chat_log_t::folder_key, chosen.path().c_str());
    model->receive_text("chosen");
    set(chat_log_t::mode_key, "1");
    model->receive_text("automatic");
    // Neither file got a header: the model's first line was not logged.
    EXPECT_EQ(test::read_file(chosen.file("123456789.txt")), "Ada: chosen\n");
    EXPECT_EQ(test::read_file(auto_log()), "Ada: automatic\n");
    EXPECT_EQ(model->log().log_path(5), (docs.path() + "/Quenlix/chat/5.txt").c_str());
}

TEST_F(chat_model_test_t, a_huge_peer_text_is_cut_and_marked) {
    model->set_source(&source);
    // A multi-byte character across the limit must not be split.
    std::string huge(chat_max_text_bytes - 1, 'a');
    huge += "\xC3\xA9";  // "é" on bytes 16383 and 16384
    huge += std::string(1024 * 1024, 'b');
    model->receive_text(huge.c_str());
    ASSERT_EQ(model->lines().size(), 1u);
    const std::string kept = model->lines()[0]->text.c_str();
    EXPECT_EQ(kept, std::string(chat_max_text_bytes - 1, 'a') + "\xE2\x80\xA6");
    EXPECT_LT(test::read_file(auto_log()).size(), 2 * chat_max_text_bytes);
    bool cut = true;
    EXPECT_EQ(chat_cut_text("short", &cut), "short");
    EXPECT_FALSE(cut);
}

TEST_F(chat_model_test_t, calls_from_a_worker_arrive_in_order_once_attached) {
    recorder_t r;
    model->add_observer(&r);
    model->set_source(&source);
    std::thread dropped([&] { model->receive_text("while detached"); });
    dropped.join();
    test::pump(20);
    EXPECT_TRUE(r.calls.empty()) << "a detached model drops posted calls";
    model->attach();
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            model->receive_text(std::to_string(i).c_str());
        model->add_status(chat_vpn_stopped, 7, "Ada", false);
    });
    worker.join();
    ASSERT_TRUE(test::pump_until([&] { return model->lines().size() == 21; }));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(line_texts()[size_t(i)], std::to_string(i));
    EXPECT_EQ(line_texts()[20], "VPN session has been closed.");
    model->detach();
    model->remove_observer(&r);
}

TEST_F(chat_model_test_t, the_log_opens_through_the_launcher_unless_logging_is_off) {
    std::vector<std::string> opened;
    app_->set_uri_launcher(gui_app_t::uri_launcher_t([&](const base::string_t& uri) {
        opened.push_back(uri.c_str());
        return true;
    }));
    model->open_log();
    EXPECT_TRUE(opened.empty()) << "no source";
    model->set_source(&source);
    model->open_log();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "file://" + auto_log());
    EXPECT_EQ(mode_of(auto_log()), 0600u) << "made for the viewer, private";
    set(chat_log_t::mode_key, "0");
    model->open_log();
    EXPECT_EQ(opened.size(), 1u);
}

// The incoming-session record sends itself and then tells the model: the
// line is added, nothing is sent again.
TEST_F(chat_model_test_t, a_record_s_sent_line_is_not_sent_twice) {
    model->set_source(&source);
    service::session_chat_t& chat = *model;
    chat.add_sent("from the record");
    chat.add_received("from the peer");
    chat.add_status_line(chat_session_started, 9, "Ada", false);
    EXPECT_TRUE(sender.sent.empty());
    const std::vector<chat_model_t::entry_t> entries = model->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].kind, chat_model_t::kind_t::sent);
    EXPECT_TRUE(entries[0].own);
    EXPECT_EQ(entries[1].kind, chat_model_t::kind_t::received);
    EXPECT_EQ(entries[2].kind, chat_model_t::kind_t::status);
    EXPECT_EQ(entries[2].code, uint32_t(chat_session_started));
    EXPECT_EQ(chat.transcript(), "Me: from the record\nAda: from the peer");
}

}  // namespace
}  // namespace ui::session

namespace ui::session {
namespace {

// The viewing side's chat over a controller that goes before it: bound,
// texts go out and the peer's come in under the peer's name; once the
// teardown unbinds, the model reaches nothing of the controller (its doubles
// are gone: ASan would see a use), and the last holder on another thread
// lets the model end on the GUI thread.
TEST_F(chat_model_test_t, a_viewers_chat_lets_its_session_go_at_the_unbinding) {
    auto out = std::make_unique<sender_t>();
    auto peer = std::make_unique<source_t>();
    peer->peer.client_id = 42;
    peer->peer.alias = "desk";
    std::shared_ptr<chat_model_t> chat = make_viewer_chat(*app_, *out, *peer);
    chat->log().set_documents_folder(docs.path().c_str());
    recorder_t r;
    chat->add_observer(&r);
    chat->send_text("hello");
    std::thread worker([&] { chat->receive_text("from the peer"); });
    worker.join();
    ASSERT_TRUE(test::pump_until([&] { return chat->lines().size() == 2; }));
    EXPECT_EQ(out->sent, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(r.calls[1], "line 0 desk: from the peer");

    chat->bind(nullptr);
    out.reset();
    peer.reset();
    chat->send_text("after the end");
    chat->receive_text("late");
    test::pump(5);
    EXPECT_EQ(chat->lines().size(), 2u) << "an unbound chat adds no line";

    std::atomic<bool> detached_on_gui{false};
    struct detach_probe_t : i_chat_observer_t {
        void line_added(const chat_line_t&) override {}
        void attention() override {}
        void model_detached() override { on_gui->store(app->is_gui_thread()); }
        gui_app_t* app = nullptr;
        std::atomic<bool>* on_gui = nullptr;
    } probe;
    probe.app = app_.get();
    probe.on_gui = &detached_on_gui;
    chat->remove_observer(&r);
    chat->add_observer(&probe);
    std::thread last([held = std::move(chat)]() mutable { held.reset(); });
    last.join();
    EXPECT_TRUE(test::pump_until([&] { return detached_on_gui.load(); }))
        << "the model ends on the GUI thread";
}

}  // namespace
}  // namespace ui::session
