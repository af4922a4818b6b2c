// The model behind a tunnel grid, through a view that records every call:
// rows per scope, refused edits, row states and flags, and attaching.
#include "session/tunnel/tcp_tunnel_rules_editor.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config_store.h"

namespace tunnel {
namespace {

class store_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        const auto it = values.find(key.c_str());
        if (it == values.end())
            return false;
        value = it->second.c_str();
        return true;
    }
    std::map<std::string, std::string> values;
};

class view_t final : public tcp_tunnel_rules_view_t {
public:
    void set_row_texts(uint32_t t, uint32_t r, const base::string_t&, const base::string_t&,
                       const base::string_t&) override {
        calls.push_back("texts " + std::to_string(t) + " " + std::to_string(r));
    }
    void remove_row(uint32_t t, uint32_t r) override {
        calls.push_back("remove " + std::to_string(t) + " " + std::to_string(r));
    }
    void clear() override { calls.push_back("clear"); }
    void add_row(uint32_t t, const base::string_t& l, const base::string_t& h,
                 const base::string_t& p) override {
        calls.push_back("add " + std::to_string(t) + " " + l.c_str() + "@" + h.c_str() + ":" +
                        p.c_str());
    }
    void set_row_state(uint32_t t, uint32_t r, uint32_t s) override {
        calls.push_back("state " + std::to_string(t) + " " + std::to_string(r) + " " +
                        std::to_string(s));
    }
    void set_flags(uint32_t f) override { calls.push_back("flags " + std::to_string(f)); }
    void set_all_valid(bool v) override { calls.push_back(v ? "valid" : "not valid"); }
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;
};

using lines_t = std::vector<std::string>;

tcp_tunnel_rules_t list_of(const char* cid_rules, const char* alias_rules, uint32_t client_id,
                           const char* alias) {
    store_t store;
    store.values["qx.session.tcp_tunneling.fwd.local.42"] = cid_rules;
    store.values["qx.session.tcp_tunneling.fwd.local.office"] = alias_rules;
    return tcp_tunnel_rules_t(store, tcp_tunnel_rules_t::forward, client_id, alias);
}

TEST(tcp_tunnel_rules_editor, an_empty_list_gets_one_blank_row_of_its_scope) {
    const struct {
        uint32_t client_id;
        const char* alias;
        const char* added;
    } cases[] = {
        {42, "office", "add 0 @localhost:"},
        {42, "", "add 1 @localhost:"},
        {0, "", "add 2 @localhost:"},
    };
    for (const auto& c : cases) {
        tcp_tunnel_rules_editor_t editor(list_of("", "", c.client_id, c.alias));
        EXPECT_EQ(editor.rules().count(), 1u);
        EXPECT_TRUE(editor.all_valid());  // blank rows are fine
        view_t view;
        editor.attach(&view);
        EXPECT_EQ(view.take(), (lines_t{c.added, std::string("state ") + c.added[4] + " 0 0",
                                        "valid", "flags 0"}));
        // Deleting the only row leaves a new blank one in the same table.
        editor.delete_row(c.added[4] - '0', 0);
        EXPECT_EQ(view.take(),
                  (lines_t{std::string("remove ") + c.added[4] + " 0", c.added,
                           std::string("state ") + c.added[4] + " 0 0", "valid", "flags 0"}));
        EXPECT_EQ(editor.rules().count(), 1u);
    }
}

TEST(tcp_tunnel_rules_editor, port_and_host_edits) {
    tcp_tunnel_rules_editor_t editor(list_of("8080@localhost:80,", "", 42, ""));
    view_t view;
    editor.attach(&view);
    view.take();
    // Refused: nothing changes, the view hears nothing.
    for (const char* bad : {"0", "#0", "70000", "80a", " 80", "-1"}) {
        EXPECT_FALSE(editor.edit_listen_port(1, 0, bad)) << bad;
        EXPECT_FALSE(editor.edit_target_port(1, 0, bad)) << bad;
    }
    EXPECT_FALSE(editor.edit_target_host(1, 0, "two words"));
    EXPECT_FALSE(editor.edit_target_host(1, 0, "::1"));
    EXPECT_FALSE(editor.edit_listen_port(1, 1, "81"));  // no such row
    EXPECT_FALSE(editor.edit_listen_port(0, 0, "81"));  // no such table row
    EXPECT_FALSE(editor.edit_listen_port(3, 0, "81"));
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(editor.rules().at(0).debug_text(), "-fht 8080 -> localhost:80 cid");

    // An empty listen text is taken: the rule is then invalid...
    EXPECT_TRUE(editor.edit_listen_port(1, 0, ""));
    EXPECT_EQ(view.take(), (lines_t{"state 1 0 1", "not valid", "flags 1"}));
    EXPECT_FALSE(editor.all_valid());
    // ...and blank once the target port is empty too.
    EXPECT_TRUE(editor.edit_target_port(1, 0, ""));
    EXPECT_EQ(view.take(), (lines_t{"state 1 0 0", "valid", "flags 0"}));
    EXPECT_TRUE(editor.rules().at(0).is_blank());

    EXPECT_TRUE(editor.edit_listen_port(1, 0, "#1F90"));
    EXPECT_TRUE(editor.edit_target_port(1, 0, "22"));
    EXPECT_TRUE(editor.edit_target_host(1, 0, "my_host"));
    EXPECT_TRUE(editor.edit_target_host(1, 0, ""));  // becomes localhost
    view.take();
    EXPECT_EQ(editor.rules().at(0).debug_text(), "-fht #1F90 -> localhost:22 cid");
    EXPECT_TRUE(editor.all_valid());
}

TEST(tcp_tunnel_rules_editor, conflicting_rows_and_tables) {
    tcp_tunnel_rules_editor_t editor(list_of("80@b:1,90@c:1,", "80@a:1,", 42, "office"));
    view_t view;
    editor.attach(&view);
    // Alias rules are table 0, client-ID rules table 1, each in list order.
    EXPECT_EQ(view.take(), (lines_t{"add 0 80@a:1", "add 1 80@b:1", "add 1 90@c:1", "state 0 0 2",
                                    "state 1 0 2", "state 1 1 0", "not valid", "flags 2"}));
    EXPECT_FALSE(editor.all_valid());
    // One target made equal to the other: both conflicts go.
    EXPECT_TRUE(editor.edit_target_host(1, 0, "a"));
    EXPECT_EQ(view.take(),
              (lines_t{"state 0 0 0", "state 1 0 0", "state 1 1 0", "valid", "flags 0"}));

    // A new row goes to the default scope's table; deleting moves rows up.
    editor.add_row();
    EXPECT_EQ(view.take()[0], "add 0 @localhost:");
    editor.delete_row(1, 0);
    // States go in list order: the blank alias row was appended last.
    EXPECT_EQ(view.take(), (lines_t{"remove 1 0", "state 0 0 0", "state 1 0 0", "state 0 1 0",
                                    "valid", "flags 0"}));
    editor.delete_row(1, 5);  // no such row: nothing
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(editor.rules().count(), 3u);
}

TEST(tcp_tunnel_rules_editor, attaching) {
    tcp_tunnel_rules_editor_t editor(list_of("80@b:1,", "", 42, ""));
    view_t first, second;
    editor.attach(&first);
    EXPECT_EQ(first.take().size(), 4u);
    editor.attach(&first);  // the same view: nothing
    EXPECT_TRUE(first.calls.empty());
    editor.attach(&second);
    EXPECT_EQ(first.take(), lines_t{"clear"});
    EXPECT_EQ(second.take(), (lines_t{"add 1 80@b:1", "state 1 0 0", "valid", "flags 0"}));
    editor.attach(nullptr);
    EXPECT_EQ(second.take(), lines_t{"clear"});
    EXPECT_TRUE(editor.edit_listen_port(1, 0, "81"));
    EXPECT_TRUE(second.calls.empty());
    EXPECT_EQ(editor.client_id(), 42u);
}

}  // namespace
}  // namespace tunnel
