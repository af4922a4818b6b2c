#include "app/frontend_session_seams.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "abook/model/roster_model.h"
#include "app/config.h"
#include "base/config/config_store.h"
#include "tests/support/temp_dir.h"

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

}  // namespace
}  // namespace app
