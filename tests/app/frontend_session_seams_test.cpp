#include "app/frontend/frontend_session_seams.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "base/config/config_store.h"
#include "frontend/abook/roster_model.h"
#include "tests/support/temp_dir.h"
#include "ui/message_record.h"
#include "ui/message_source.h"

namespace app {
namespace {

using lines_t = std::vector<std::string>;

// "address|client id" of each recent entry, newest first.
lines_t recent_of(base::config_store_t& store) {
    abook::roster_model_t roster(nullptr, store);
    roster.reload();
    lines_t out;
    for (const abook::abook_item_t& i : roster.recent())
        out.push_back(std::string(i.address().c_str()) + "|" + std::to_string(i.client_id));
    return out;
}

std::unique_ptr<config_t> user_config(const ::test::temp_dir_t& dir) {
    config_paths_t paths;
    paths.user_conf = dir.file("user.conf").c_str();
    return std::make_unique<config_t>(3, config_load_user, paths);
}

// What the controller hands the role when a peer answered (its alias, else
// its client ID, else "-", with the typed address's "/..." part) reaches
// the user's recent sessions, newest first, once per peer; it is stored in
// user.conf for the next start; nothing is kept with recent sessions
// switched off or for a text that names no peer.
TEST(frontend_recent_sessions, answered_sessions_join_the_users_recent_sessions) {
    const struct {
        const char* name;
        const char* recent_switch;
        std::vector<std::pair<const char*, uint32_t>> sessions;
        lines_t recent;
    } cases[] = {
        {"by client ID", "true", {{"123456789", 123456789}}, {"123456789|123456789"}},
        {"by alias", "true", {{"peer@qx", 77}}, {"peer@qx|77"}},
        {"again moves to the front",
         "true",
         {{"123456789", 123456789}, {"987654321", 987654321}, {"123456789", 123456789}},
         {"123456789|123456789", "987654321|987654321"}},
        {"switched off", "false", {{"123456789", 123456789}}, {}},
        {"no peer to name", "true", {{"-", 0}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::temp_dir_t dir;
        auto config = user_config(dir);
        ASSERT_TRUE(config->store().set_text(7, "qx.features.recent_out", c.recent_switch));
        {
            frontend_recent_sessions_t recent(config->store());
            for (const auto& [address, id] : c.sessions)
                recent.add(address, id);
        }
        EXPECT_EQ(recent_of(config->store()), c.recent);
        config.reset();
        // The next start of the front end reads them from user.conf.
        auto again = user_config(dir);
        EXPECT_EQ(recent_of(again->store()), c.recent);
    }
}

// A message source holding one message per channel; `publish` tells its
// global observers of a new one, as the message store does.
class fake_source_t final : public ui::message_source_t {
public:
    void put(const ui::inapp_message_t& message) { messages_[message.channel] = message; }
    void publish(const ui::inapp_message_t& message) {
        for (ui::channel_observer_t* o : observers_)
            o->on_message(message);
    }
    size_t observers() const { return observers_.size(); }
    bool is_ready(uint32_t channel) const override { return messages_.count(channel) != 0; }
    bool find_message(uint32_t channel, ui::inapp_message_t& out) const override {
        const auto found = messages_.find(channel);
        if (found == messages_.end())
            return false;
        out = found->second;
        return true;
    }
    void add_observer(ui::channel_observer_t* o) override { observers_.push_back(o); }
    void observe_channel(uint32_t, ui::channel_observer_t*) override {}
    void remove_observer(ui::channel_observer_t* o) override { std::erase(observers_, o); }
    void dismiss_channel(uint32_t) override {}
    void report_interaction(uint8_t, const ui::inapp_message_t&) override {}

private:
    std::map<uint32_t, ui::inapp_message_t> messages_;
    std::vector<ui::channel_observer_t*> observers_;
};

class sink_t final : public ::session::i_inapp_message_sink {
public:
    void send_inapp_message_state(const ::session::session_message_t& m) override {
        heard.push_back(std::to_string(m.channel) + " " + std::to_string(m.has_state) + " " +
                        std::to_string(m.state_a) + " " + std::to_string(m.state_b));
    }
    lines_t heard;
};

ui::inapp_message_t message_of(uint32_t channel, const char* text, uint32_t delay_s = 0) {
    ui::inapp_message_t m;
    m.channel = channel;
    m.text = text;
    m.delay_s = delay_s;
    return m;
}

// A session hears only its own channel's messages, with the two values read
// from the text when it holds both, until it unsubscribes; the lookup
// carries the text and the delay, and a channel without a message answers
// false. The adapter leaves the source with whatever is still subscribed.
TEST(frontend_inapp_messages, sessions_hear_their_channel_and_read_its_values) {
    fake_source_t source;
    source.put(message_of(101, "Try the new viewer", 30));
    {
        frontend_inapp_messages_t messages(source);
        ::session::session_message_t found;
        ASSERT_TRUE(messages.find_message(101, found));
        EXPECT_EQ(std::string(found.text.c_str()), "Try the new viewer");
        EXPECT_EQ(found.delay_s, 30u);
        EXPECT_FALSE(found.has_state);
        EXPECT_FALSE(messages.find_message(104, found));

        sink_t first, second;
        messages.subscribe(104, first);
        messages.subscribe(104, second);
        const struct {
            uint32_t channel;
            const char* text;
        } published[] = {
            {104, "enable_bandwidth_limit=1,limit_after=300"},
            {104, "limit_after=#10,enable_bandwidth_limit=0"},
            {104, "enable_bandwidth_limit=1"},
            {101, "enable_bandwidth_limit=1,limit_after=5"},
        };
        for (const auto& p : published)
            source.publish(message_of(p.channel, p.text));
        const lines_t expected = {"104 1 1 300", "104 1 0 16", "104 0 0 0"};
        EXPECT_EQ(first.heard, expected);
        EXPECT_EQ(second.heard, expected);

        messages.unsubscribe(first);
        EXPECT_EQ(source.observers(), 1u);
        source.publish(message_of(104, "enable_bandwidth_limit=0,limit_after=0"));
        EXPECT_EQ(first.heard.size(), 3u);
        EXPECT_EQ(second.heard.back(), "104 1 0 0");
    }
    EXPECT_EQ(source.observers(), 0u);
}

}  // namespace
}  // namespace app
