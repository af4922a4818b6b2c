// The in-app message store of a GUI process: the test plays the service on
// a mailbox channel in memory, moves a manual clock for expiry and reads
// the user's settings in a temporary folder.
#include "ui/account/message_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "ipc/message_packets.h"
#include "ipc/service_packets.h"
#include "tests/account/account_store.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace account {
namespace {

using ::test::bytes_t;

constexpr int64_t start_us = 1'800'000'000'000'000;  // a wall-clock time
constexpr uint64_t second_us = 1'000'000;

const result_t not_found = result_t::make_vexnet(23);
const result_t not_modified = result_t::make_vexnet(29);

ui::inapp_message_t text_message(uint32_t channel, const char* id) {
    ui::inapp_message_t m;
    m.channel = channel;
    m.id = id;
    m.language = "en";
    m.kind = ui::inapp_message_t::kind_text;
    m.title = "Title";
    m.text = "Text";
    m.title_color = m.text_color = m.extra_color = 0xff0000ffu;
    m.report_flags = 0;
    return m;
}

struct recorder_t : channel_observer_t {
    void on_message(const ui::inapp_message_t& m) override {
        calls.push_back("message " + std::to_string(m.channel) + " " + m.id.c_str());
    }
    void on_channel_disabled(uint32_t c) override {
        calls.push_back("disabled " + std::to_string(c));
    }
    void on_message_not_found(uint32_t c) override {
        calls.push_back("not found " + std::to_string(c));
    }
    void on_message_unavailable(uint32_t c) override {
        calls.push_back("unavailable " + std::to_string(c));
    }
    std::vector<std::string> calls;
};

struct request_t {
    uint32_t channel;
    std::string held_id;
};

struct store_fixture_t {
    ::test::temp_dir_t dir;
    std::unique_ptr<account::test::user_config_t> config =
        account::test::user_store(dir.file("user.conf"));
    ::test::memory_parent_t service;
    ::test::manual_clock_t clock{start_us};
    account_manager_t manager{config->store()};
    base::thread_pool_t pool{1};
    std::unique_ptr<message_store_t> store;

    store_fixture_t() {
        manager.subscribe_handlers(service, service);
        pool.start();
        make_store();
    }
    ~store_fixture_t() {
        stop();
        store.reset();
        pool.stop();
        manager.unsubscribe_handlers();
    }
    std::string data_folder() const { return dir.file("data"); }
    void make_store() {
        message_store_t::options_t options;
        options.data_folder = data_folder().c_str();
        options.clock = &clock;
        options.manual_sweep = true;
        store = std::make_unique<message_store_t>(pool, config->store(), manager, options);
        store->set_service_channel(service, service);
        store->set_language("en");
        store->set_dpi(96);
    }
    void start() {
        pool.ctrl_executor().invoke([this] { store->start(); });
    }
    void stop() {
        pool.ctrl_executor().invoke([this] { store->stop(); });
    }
    void restart() {
        stop();
        store.reset();
        make_store();
        start();
    }
    void set(const char* key, const char* value) {
        ASSERT_TRUE(config->store().set_text(app::config_layer_user, key, value)) << key;
        pool.sync();  // the store's reaction runs on the control thread
    }
    std::string setting(const char* key) const {
        base::string_t value;
        const base::config_store_t& settings = config->store();
        (void)settings.get_from(base::config_store_t::all_layers, base::string_t(key), value,
                                nullptr, nullptr);
        return value.c_str();
    }
    void answer(const ui::inapp_message_t& m, uint32_t validity_s) {
        service.deliver(::test::wire_of(answer_of_message(m, validity_s)));
    }
    void fail(uint32_t channel, result_t result, uint32_t validity_s) {
        ipc::inapp_message_t m;
        m.m1 = channel;
        m.m2 = validity_s;
        service.deliver(::test::wire_of(ipc::ipc_inapp_message_pkt_t(result, 0, 0, m)));
    }
    template <typename P>
    std::vector<P> sent_as() {
        std::vector<P> out;
        for (const bytes_t& wire : service.sent) {
            if (wire.empty() || wire[0] != P::type_code)
                continue;
            P p;
            EXPECT_TRUE(::test::read_body(bytes_t(wire.begin() + 1, wire.end()), p));
            out.push_back(p);
        }
        return out;
    }
    std::vector<request_t> requests() {
        std::vector<request_t> out;
        for (const auto& p : sent_as<ipc::svc_message_pkt_t>())
            out.push_back({p.value, p.body.c_str()});
        return out;
    }
    uint64_t expiry_of(uint32_t channel) const {
        ui::inapp_message_t m;
        return store->held_message(channel, m) ? m.expiry : 0;
    }
};

std::string describe(const std::vector<request_t>& requests) {
    std::string out;
    for (const auto& r : requests)
        out += std::to_string(r.channel) + ":" + r.held_id + " ";
    return out;
}

TEST(message_store_t, channel_lists) {
    const std::vector<uint32_t> main = {0, 10, 11, 12, 13, 1, 20, 21, 22, 23};
    EXPECT_EQ(main_window_channels(), main);
    const std::vector<uint32_t> all = front_end_channels();
    ASSERT_EQ(all.size(), 15u);
    EXPECT_EQ(std::vector<uint32_t>(all.begin(), all.begin() + 10), main);
    EXPECT_EQ(all.back(), 104u);
}

TEST(message_store_t, answers_carry_every_field_of_each_kind) {
    ui::inapp_message_t text = text_message(12, "m1");
    text.link = "https://example.invalid/x";
    text.value0 = 7;
    text.value1 = 8;
    text.delay_s = 9;
    text.width = 300;
    text.height = 200;
    text.tracking_id = "tr-1";
    text.display_flags = 0x8;
    text.report_flags = 0x7;
    text.parameters = ui::parameters_from_text("a=1,b=x=y");
    ui::inapp_message_t picture = text_message(13, "m2");
    picture.kind = ui::inapp_message_t::kind_picture;
    picture.title = picture.text = "";
    picture.title_color = picture.text_color = picture.extra_color = 0;
    picture.picture = base::shared_buffer_t::from_bytes("PNG", 3);
    ui::inapp_message_t named = text_message(20, "m3");
    named.kind = ui::inapp_message_t::kind_picture_text;
    named.extra_color = 0;  // only text messages carry it
    named.image_name = "banner.png";
    for (const ui::inapp_message_t* m : {&text, &picture, &named}) {
        SCOPED_TRACE(m->id.c_str());
        ipc::ipc_inapp_message_pkt_t decoded;
        ASSERT_TRUE(::test::read_body(::test::body_of(answer_of_message(*m, 60)), decoded));
        EXPECT_EQ(decoded.message.m2, 60u) << "the validity";
        const ui::inapp_message_t back = message_of_answer(decoded);
        EXPECT_TRUE(back.same_text_form(*m)) << back.to_text().c_str();
        EXPECT_EQ(back.image_name, m->image_name);
        EXPECT_EQ(back.picture.size(), m->picture.size());
    }
}

TEST(message_store_t, answers_set_expiry_state_and_delivery) {
    const struct {
        const char* name;
        const char* states;  // "qx.msg.channels_states" before start
        bool held;           // a message of the channel is held first
        result_t result;
        uint32_t validity_s;
        uint64_t expiry_after_s;  // 0: no message afterwards
        uint32_t state_after;
        std::vector<std::string> calls;
    } cases[] = {
        {"validity 0 is four hours", "", false, result_success, 0, 14400, 1, {"message 12 new"}},
        {"a week at most", "", false, result_success, 700000, 604800, 1, {"message 12 new"}},
        {"closed channel re-opened by a new message",
         "12,2",
         false,
         result_success,
         60,
         60,
         1,
         {"message 12 new"}},
        {"closed channel: not modified only renews", "12,2", true, not_modified, 90, 90, 2, {}},
        {"open channel: not modified delivers",
         "",
         true,
         not_modified,
         90,
         90,
         1,
         {"message 12 old"}},
        {"not modified without a message is dropped", "", false, not_modified, 90, 0, 1, {}},
        {"disabled channel ignores a success", "12,0", false, result_success, 60, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_fixture_t f;
        f.set(key_channel_states, c.states);
        if (c.held) {
            ui::inapp_message_t old = text_message(12, "old");
            old.expiry = start_us + 5 * second_us;
            old.fresh = false;
            const base::string_t saved = base::string_t("version=5;en;") + old.to_text();
            f.set(key_message_data, saved.c_str());
        }
        f.start();
        const std::string saved_before = f.setting(key_message_data);
        recorder_t r;
        f.store->add_observer(&r);
        f.clock.advance_ms(1000);
        if (c.result.succeeded())
            f.answer(text_message(12, "new"), c.validity_s);
        else
            f.fail(12, c.result, c.validity_s);
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(f.store->channel_state(12), c.state_after);
        if (c.expiry_after_s) {
            EXPECT_EQ(f.expiry_of(12),
                      uint64_t(start_us) + second_us + c.expiry_after_s * second_us);
            ui::inapp_message_t held;
            ASSERT_TRUE(f.store->held_message(12, held));
            EXPECT_EQ(held.fresh, c.result.succeeded());
        } else {
            EXPECT_EQ(f.expiry_of(12), 0u);
        }
        if (c.state_after == 0) {
            EXPECT_EQ(f.setting(key_message_data), saved_before) << "nothing saved";
        }
    }
}

TEST(message_store_t, not_found_is_held_until_its_expiry_then_asked_again) {
    store_fixture_t f;
    f.start();
    recorder_t r;
    f.store->add_observer(&r);
    f.fail(21, not_found, 30);
    EXPECT_EQ(r.calls, std::vector<std::string>{"not found 21"});
    ui::inapp_message_t held;
    ASSERT_TRUE(f.store->held_message(21, held));
    EXPECT_FALSE(held.is_complete());
    EXPECT_EQ(held.expiry, uint64_t(start_us) + 30 * second_us);
    EXPECT_EQ(f.store->armed_delay_us(), 30 * second_us);
    EXPECT_TRUE(f.requests().empty());
    f.clock.advance_ms(30000);
    f.store->sweep_expired(true);
    const auto asked = f.requests();
    ASSERT_EQ(asked.size(), 1u) << describe(asked);
    EXPECT_EQ(asked[0].channel, 21u);
    EXPECT_EQ(f.expiry_of(21), ui::inapp_message_t::expired_and_handled) << "marked";
    f.store->sweep_expired(true);
    EXPECT_EQ(f.requests().size(), 1u) << "a marked message is not asked for twice";
    EXPECT_EQ(f.store->armed_delay_us(), 0u);
}

TEST(message_store_t, the_timer_waits_at_least_a_second_for_the_earliest_expiry) {
    store_fixture_t f;
    f.start();
    f.answer(text_message(10, "soon"), 1);
    f.answer(text_message(11, "later"), 10);
    f.clock.advance_ms(700);  // 0.3 s and 9.3 s left
    f.store->sweep_expired(false);
    EXPECT_EQ(f.store->armed_delay_us(), second_us);
    f.clock.advance_ms(1000);  // the timer fired
    f.store->sweep_expired(true);
    const auto asked = f.requests();
    ASSERT_EQ(asked.size(), 1u) << describe(asked);
    EXPECT_EQ(asked[0].channel, 10u);
    EXPECT_EQ(asked[0].held_id, "soon");
    EXPECT_EQ(f.store->armed_delay_us(), 8300 * uint64_t(1000));
}

TEST(message_store_t, requests_carry_language_dpi_and_the_held_id) {
    store_fixture_t f;
    f.start();
    f.store->request_channel(104);
    f.service.deliver(::test::wire_of(ipc::svc_message_state_pkt_t(0, 22)));
    const auto sent = f.sent_as<ipc::svc_message_pkt_t>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].value, 104u);
    EXPECT_EQ(sent[0].title, "en");
    EXPECT_EQ(sent[0].body, "");
    EXPECT_EQ(sent[0].kind, 96u);
    EXPECT_EQ(sent[0].id, 0u);
    EXPECT_EQ(sent[1].value, 22u) << "a channel notice asks again";
    for (uint8_t cls : f.service.classes)
        EXPECT_EQ(cls, 3u);
    for (int32_t ch : f.service.channels)
        EXPECT_EQ(ch, -1);
}

TEST(message_store_t, applying_channel_states) {
    const struct {
        const char* name;
        bool held;  // channel 7 holds a current message first
        uint32_t state;
        size_t requests;
        std::vector<std::string> calls;
        bool held_after;
    } cases[] = {
        {"1 to a channel without entry changes nothing", false, 1, 0, {}, false},
        {"0 tells the observers and drops the message", true, 0, 0, {"disabled 7"}, false},
        {"2 with a current message: no request, not shown", true, 2, 0, {}, true},
        {"2 without a message asks", false, 2, 1, {}, false},
        {"an unknown state is only kept", true, 5, 0, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_fixture_t f;
        f.start();
        if (c.held)
            f.answer(text_message(7, "m"), 60);
        f.service.sent.clear();
        recorder_t r;
        f.store->add_observer(&r);
        f.store->set_channel_state(7, c.state);
        EXPECT_EQ(f.requests().size(), c.requests);
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(f.expiry_of(7) != 0, c.held_after);
        EXPECT_EQ(f.store->channel_state(7), c.state);
    }
}

TEST(message_store_t, closing_a_channel_saves_its_state_and_hides_its_message) {
    store_fixture_t f;
    f.start();
    EXPECT_EQ(f.store->channel_state(13), 1u) << "never set";
    f.answer(text_message(13, "m"), 60);
    ui::inapp_message_t found;
    ASSERT_TRUE(f.store->find_message(13, found));
    EXPECT_TRUE(f.store->is_ready(13));
    f.store->close_message(found);
    EXPECT_EQ(f.store->channel_state(13), 2u);
    EXPECT_EQ(f.setting(key_channel_states), "13,2");
    ui::inapp_message_t out = text_message(99, "untouched");
    EXPECT_FALSE(f.store->find_message(13, out)) << "a closed channel is not shown";
    EXPECT_EQ(out.id, "untouched");
    EXPECT_FALSE(f.store->is_ready(13));
}

TEST(message_store_t, lookups_refuse_what_cannot_be_shown) {
    const struct {
        const char* name;
        ui::inapp_message_t message;
        int64_t advance_ms;
    } cases[] = {
        {"expired", text_message(12, "m"), 61000},
        {"incomplete",
         [] {
             auto m = text_message(12, "m");
             m.extra_color = 0;
             return m;
         }(),
         0},
        {"another audience",
         [] {
             auto m = text_message(12, "m");
             m.display_flags = 0x4;
             return m;
         }(),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_fixture_t f;
        f.start();
        recorder_t r;
        f.store->observe_channel(12, &r);
        f.service.sent.clear();
        f.answer(c.message, 60);
        f.clock.advance_ms(c.advance_ms);
        ui::inapp_message_t out;
        EXPECT_FALSE(f.store->find_message(12, out));
        EXPECT_FALSE(f.store->is_ready(12));
        if (c.advance_ms == 0) {
            EXPECT_EQ(r.calls, std::vector<std::string>{"unavailable 12"});
        }
    }
}

TEST(message_store_t, observers_are_told_once_and_one_shot_ends_with_its_channel) {
    store_fixture_t f;
    f.start();
    recorder_t both, seven, eight;
    f.store->add_observer(&both);
    f.store->observe_channel(104, &both);
    f.store->observe_channel(7, &seven);
    f.store->observe_channel(8, &eight);
    f.answer(text_message(104, "a"), 60);
    EXPECT_EQ(both.calls, std::vector<std::string>{"message 104 a"}) << "once, not twice";
    f.answer(text_message(7, "b"), 60);
    f.answer(text_message(7, "c"), 60);
    EXPECT_EQ(seven.calls, std::vector<std::string>{"message 7 b"}) << "one-shot";
    f.answer(text_message(8, "d"), 60);
    EXPECT_EQ(eight.calls, std::vector<std::string>{"message 8 d"}) << "still registered";
    f.store->remove_observer(&both);
    f.answer(text_message(104, "e"), 60);
    EXPECT_EQ(both.calls.size(), 4u) << "104 a, 7 b, 7 c and 8 d, then nothing once removed";
}

TEST(message_store_t, observing_a_held_channel_delivers_at_once_without_a_request) {
    store_fixture_t f;
    f.start();
    f.answer(text_message(104, "a"), 60);
    f.service.sent.clear();
    recorder_t r;
    f.store->observe_channel(104, &r);
    EXPECT_EQ(r.calls, std::vector<std::string>{"message 104 a"});
    EXPECT_TRUE(f.requests().empty());
}

TEST(message_store_t, events_go_only_where_the_report_flags_allow) {
    const struct {
        uint8_t event;
        uint64_t flags;
        bool sent;
    } cases[] = {
        {1, 0x1, false}, {1, 0x2, true},  {0, 0x1, true},
        {2, 0x4, true},  {2, 0x3, false}, {3, 0xff, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "event " << int(c.event) << " flags " << c.flags);
        store_fixture_t f;
        ui::inapp_message_t m = text_message(12, "m9");
        m.report_flags = c.flags;
        m.tracking_id = "t\"\\";
        f.store->report_event(c.event, m);
        const auto sent = f.sent_as<ipc::svc_message_event_pkt_t>();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0].kind, c.event);
            EXPECT_EQ(sent[0].value, 12u);
            EXPECT_EQ(sent[0].text_a, "m9");
            EXPECT_EQ(sent[0].text_b, "en");
            EXPECT_EQ(sent[0].text_c, "t\"\\");
        }
    }
}

TEST(message_store_t, a_restart_finds_the_saved_message_without_asking) {
    store_fixture_t f;
    f.start();
    f.answer(text_message(104, "kept"), 600);
    f.restart();
    f.service.sent.clear();
    ui::inapp_message_t found;
    ASSERT_TRUE(f.store->find_message(104, found));
    EXPECT_EQ(found.id, "kept");
    EXPECT_FALSE(found.fresh);
    recorder_t r;
    f.store->observe_channel(104, &r);
    EXPECT_EQ(r.calls, std::vector<std::string>{"message 104 kept"});
    EXPECT_TRUE(f.requests().empty());
}

TEST(message_store_t, a_saved_picture_comes_back_and_a_reset_removes_it) {
    store_fixture_t f;
    f.start();
    ui::inapp_message_t m = text_message(12, "p");
    m.kind = ui::inapp_message_t::kind_picture;
    m.picture = base::shared_buffer_t::from_bytes("\x89PNG", 4);
    f.answer(m, 600);
    f.restart();
    ui::inapp_message_t found;
    ASSERT_TRUE(f.store->find_message(12, found));
    EXPECT_EQ(found.picture.size(), 4u);
    // A link planted below the pictures is removed, never followed.
    const std::string outside = f.dir.file("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    ::test::write_file(outside + "/keep", "x");
    ASSERT_EQ(::symlink(outside.c_str(), (f.data_folder() + "/msg_thumbnails/12/link").c_str()), 0);
    f.set("qx.ui.lang", "de");
    struct stat st {};
    EXPECT_NE(::lstat((f.data_folder() + "/msg_thumbnails").c_str(), &st), 0);
    EXPECT_EQ(::test::read_file(outside + "/keep"), "x");
}

TEST(message_store_t, a_language_change_resets_and_asks_again_once) {
    store_fixture_t f;
    f.start();
    f.answer(text_message(12, "a"), 600);
    f.answer(text_message(104, "b"), 600);
    recorder_t r;
    f.store->add_observer(&r);
    f.service.sent.clear();
    f.set("qx.ui.lang", "en");
    EXPECT_TRUE(r.calls.empty()) << "the same language changes nothing";
    EXPECT_TRUE(f.requests().empty());
    f.set("qx.ui.lang", "fr");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"disabled 12", "disabled 104"}));
    const auto asked = f.sent_as<ipc::svc_message_pkt_t>();
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& p : asked) {
        EXPECT_EQ(p.title, "fr");
        EXPECT_EQ(p.body, "") << "nothing is held any more";
    }
    EXPECT_EQ(f.expiry_of(12), 0u);
}

TEST(message_store_t, resets_follow_the_client_id_and_cleared_messages) {
    for (const char* key : {"qx.vexnet.id", "qx.msg.data"}) {
        SCOPED_TRACE(key);
        store_fixture_t f;
        f.start();
        f.answer(text_message(12, "a"), 600);
        recorder_t r;
        f.store->add_observer(&r);
        f.service.sent.clear();
        f.set(key, std::string(key) == "qx.vexnet.id" ? "123456789" : "");
        EXPECT_EQ(r.calls, std::vector<std::string>{"disabled 12"});
        ASSERT_EQ(f.requests().size(), 1u);
        EXPECT_EQ(f.requests()[0].channel, 12u);
    }
}

TEST(message_store_t, after_stop_setting_changes_have_no_effect) {
    store_fixture_t f;
    f.start();
    f.answer(text_message(12, "a"), 600);
    f.stop();
    recorder_t r;
    f.store->add_observer(&r);
    f.service.sent.clear();
    f.set("qx.ui.lang", "fr");
    f.set("qx.vexnet.id", "42");
    f.set(key_channel_states, "12,0");
    f.store->request_channel(12);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(f.service.sent.empty());
}

TEST(message_store_t, saved_channel_states_apply_as_they_change) {
    store_fixture_t f;
    f.start();
    f.answer(text_message(12, "a"), 600);
    recorder_t r;
    f.store->add_observer(&r);
    f.set(key_channel_states, "12,0;30,2");
    EXPECT_EQ(f.store->channel_state(12), 0u);
    EXPECT_EQ(f.store->channel_state(30), 2u);
    EXPECT_EQ(r.calls, std::vector<std::string>{"disabled 12"});
    EXPECT_EQ(f.expiry_of(12), 0u);
}

ui::inapp_message_t named_picture(uint32_t channel, const char* id, const char* name) {
    ui::inapp_message_t m = text_message(channel, id);
    m.kind = ui::inapp_message_t::kind_picture_text;
    m.extra_color = 0;
    m.image_name = name;
    return m;
}

// The service's answer about a picture it fetched; with status 1 the file
// is written first, as the service would have.
void picture_answer(store_fixture_t& f, const std::string& name, const std::string& folder,
                    uint8_t status) {
    if (status == message_store_t::download_done)
        ::test::write_file(folder + "/" + name, "\x89PNG-" + name);
    ipc::ipc_pkt_3e_t answer;
    answer.file_name = name.c_str();
    answer.folder = folder.c_str();
    answer.state = status;
    f.service.deliver(::test::wire_of(answer));
}

TEST(message_store_t, a_named_picture_is_delivered_when_the_service_has_fetched_it) {
    const struct {
        const char* name;
        std::vector<uint8_t> statuses;
        std::vector<std::string> calls;
        size_t pending_after;
    } cases[] = {
        {"fetched", {1}, {"message 12 p"}, 0},
        {"queued and running stay pending", {0, 2}, {}, 1},
        {"running, then fetched", {2, 1}, {"message 12 p"}, 0},
        {"failed: never shown", {5}, {}, 0},
        {"failed, a late success finds nothing pending", {4, 1}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store_fixture_t f;
        f.start();
        recorder_t r;
        f.store->add_observer(&r);
        f.answer(named_picture(12, "p", "b.png"), 600);
        EXPECT_TRUE(r.calls.empty()) << "not before its picture";
        const auto asked = f.sent_as<ipc::ipc_pkt_3d_t>();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, "b.png");
        const std::string folder = asked[0].second.c_str();
        EXPECT_EQ(folder, f.data_folder() + "/msg_thumbnails/12");
        for (uint8_t status : c.statuses)
            picture_answer(f, "b.png", folder, status);
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_EQ(f.store->pending_download_count(), c.pending_after);
        ui::inapp_message_t found;
        EXPECT_EQ(f.store->find_message(12, found), !c.calls.empty());
        if (!c.calls.empty()) {
            EXPECT_EQ(found.picture.size(), std::string("\x89PNG-b.png").size());
        }
    }
}

TEST(message_store_t, a_newer_picture_forgets_the_older_download_and_folders_keep_names_apart) {
    store_fixture_t f;
    f.start();
    recorder_t r;
    f.store->add_observer(&r);
    f.answer(named_picture(12, "first", "a.png"), 600);
    f.answer(named_picture(12, "second", "b.png"), 600);
    f.answer(named_picture(13, "other", "b.png"), 600);
    EXPECT_EQ(f.store->pending_download_count(), 2u) << "12's a.png is forgotten";
    const std::string folder12 = f.data_folder() + "/msg_thumbnails/12";
    const std::string folder13 = f.data_folder() + "/msg_thumbnails/13";
    picture_answer(f, "a.png", folder12, 1);
    EXPECT_TRUE(r.calls.empty()) << "a late answer of a forgotten download";
    picture_answer(f, "b.png", folder13, 1);
    picture_answer(f, "b.png", folder12, 1);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"message 13 other", "message 12 second"}));
}

TEST(message_store_t, a_picture_without_a_folder_to_go_to_leaves_the_message_undelivered) {
    store_fixture_t f;
    ::test::write_file(f.data_folder(), "a file where the data folder should be");
    f.start();
    recorder_t r;
    f.store->add_observer(&r);
    f.answer(named_picture(12, "p", "b.png"), 600);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(f.sent_as<ipc::ipc_pkt_3d_t>().empty());
    EXPECT_EQ(f.store->pending_download_count(), 0u);
    EXPECT_NE(f.expiry_of(12), 0u) << "the message is kept";
}

TEST(message_store_t, an_unreadable_picture_ends_the_download_without_a_message) {
    store_fixture_t f;
    f.start();
    recorder_t r;
    f.store->add_observer(&r);
    f.answer(named_picture(12, "p", "b.png"), 600);
    const std::string folder = f.data_folder() + "/msg_thumbnails/12";
    ::test::write_file(folder + "/b.png", "");  // empty: refused
    ipc::ipc_pkt_3e_t answer;
    answer.file_name = "b.png";
    answer.folder = folder.c_str();
    answer.state = message_store_t::download_done;
    f.service.deliver(::test::wire_of(answer));
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(f.store->pending_download_count(), 0u);
}

}  // namespace
}  // namespace account
