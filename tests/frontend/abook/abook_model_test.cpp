#include "frontend/abook/abook_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "abook/roster_notice.h"
#include "frontend/abook/roster_model.h"
#include "tests/frontend/abook/model_harness.h"
#include "tests/support/trace_capture.h"

namespace abook {
namespace {

using namespace test;
using lines_t = std::vector<std::string>;

struct model_fixture_t : ::testing::Test {
    watch_store_t store;
    channel_t channel;
    host_t host;
    manual_executor_t gui;
    online_t online;
    roster_client_t client{channel, host, english()};
    std::unique_ptr<roster_model_t> roster;
    std::unique_ptr<abook_model_t> model;
    std::unique_ptr<view_t> view;

    void make(bool attach = true) {
        roster = std::make_unique<roster_model_t>(nullptr, store);
        roster->reload();
        model = std::make_unique<abook_model_t>(client, host, store, gui, roster.get(), &online);
        view = std::make_unique<view_t>(model.get());
        if (attach)
            model->set_view_listener(view.get());
    }
    void TearDown() override {
        if (model)
            model->set_view_listener(nullptr);
        gui.run();
        model.reset();
    }

    abook_roster_list_t books(std::initializer_list<abook_roster_t> list) {
        abook_roster_list_t out;
        for (const abook_roster_t& r : list)
            out.append(r);
        return out;
    }
    base::list_t<abook_item_t> page(std::initializer_list<abook_item_t> list) {
        base::list_t<abook_item_t> out;
        for (const abook_item_t& i : list)
            out.append(i);
        return out;
    }
    lines_t entry_names() {
        lines_t out;
        model->begin_update();
        for (const abook_view_entry_t& e : model->entries())
            out.push_back(e.item.name.c_str());
        model->end_update();
        return out;
    }
    // The items of `names`, client IDs 1, 2, ... in order.
    void show(std::initializer_list<const char*> names) {
        base::list_t<abook_item_t> items;
        uint32_t id = 0;
        for (const char* n : names)
            items.append(peer(++id, n));
        model->apply_items(1, items, uint32_t(items.count()), roster_items_query_t());
    }
};

TEST_F(model_fixture_t, first_start_selects_the_first_book_and_remembers_it) {
    make();
    EXPECT_EQ(model->current_roster_id(), 0u);
    model->request_tags();
    EXPECT_EQ(channel.count(), 0u);

    model->on_get_rosters(books({book(2, "beta"), book(1, "Alpha")}));
    EXPECT_EQ(model->current_roster_id(), 1u);
    EXPECT_EQ(store.user_text("qx.abook.recent_id"), "1");
    // On the GUI thread with the address-book panel shown: the tags, then
    // the page the window asks for when told of the selection.
    EXPECT_EQ(channel.kinds(), (std::vector<uint32_t>{11}));
    gui.run();
    EXPECT_EQ(channel.kinds(), (std::vector<uint32_t>{11, 5}));
    EXPECT_EQ(view->calls(), (lines_t{"roster_selected", "rosters_replaced"}));
}

TEST_F(model_fixture_t, a_restart_keeps_the_remembered_book_while_it_exists) {
    store.preset("qx.abook.recent_id", "42");
    make();
    EXPECT_EQ(model->current_roster_id(), 42u);
    model->set_tag_selected("a", true);
    model->on_get_rosters(books({book(1, "A"), book(42, "B")}));
    EXPECT_EQ(model->current_roster_id(), 42u);
    EXPECT_EQ(store.write_count("qx.abook.recent_id"), 0);
    EXPECT_EQ(model->tag_filter().count(), 1u);

    model->on_get_rosters(books({book(1, "A"), book(7, "C")}));
    EXPECT_EQ(model->current_roster_id(), 1u);
    EXPECT_EQ(store.user_text("qx.abook.recent_id"), "1");
    EXPECT_EQ(model->tag_filter().count(), 0u);
}

TEST_F(model_fixture_t, a_malformed_remembered_book_starts_without_one) {
    for (const char* stored : {"", "abc", "18446744073709551615"}) {
        SCOPED_TRACE(stored);
        store.preset("qx.abook.recent_id", stored);
        ::test::trace_capture_t log;
        abook_model_t m(client, host, store, gui, nullptr, nullptr);
        EXPECT_EQ(m.current_roster_id(), 0u);
        EXPECT_TRUE(log.contains("qx.abook.recent_id"));
    }
}

TEST_F(model_fixture_t, an_equal_list_is_kept_and_still_told) {
    make();
    model->on_get_rosters(books({book(1, "A"), book(2, "B")}));
    gui.run();
    model->begin_update();
    const abook_roster_t* before = &model->rosters().first();
    model->end_update();
    view->clear();
    model->on_get_rosters(books({book(2, "B"), book(1, "A")}));
    model->begin_update();
    EXPECT_EQ(&model->rosters().first(), before);
    model->end_update();
    EXPECT_EQ(view->calls(), (lines_t{"rosters_replaced"}));
}

TEST_F(model_fixture_t, books_are_ordered_personal_first) {
    abook_roster_list_t list;
    for (auto r : {book(1, "Team"), book(2, "me", 1), book(3, "Alpha"), book(4, "Zeta", 1)})
        list.append(r);
    abook_model_t::sort_rosters(list);
    EXPECT_EQ(join_names(list), "Zeta,me,Alpha,Team");
}

TEST_F(model_fixture_t, tags_changed_once_both_tag_answers_are_in) {
    make();
    model->on_get_rosters(books({book(1, "A")}));
    gui.run();
    abook_item_t selected = peer(9, "x");
    model->set_tag_item(&selected);
    view->clear();
    channel.clear();
    model->request_tags();
    EXPECT_EQ(channel.kinds(), (std::vector<uint32_t>{11, 11}));

    abook_tag_list_t tags;
    tags.append(tag("a"));
    model->on_roster_tags(tags, 0);
    EXPECT_EQ(view->count("tags_changed"), 0u);
    model->on_roster_tags(tags, 9);
    EXPECT_EQ(view->count("tags_changed"), 1u);

    // Only the address book's request outstanding: told after its answer.
    model->set_tag_item(nullptr);
    view->clear();
    abook_item_t none = peer(0, "none");
    model->set_tag_item(&none);  // item id 0: no item request
    model->on_roster_tags(tags, 0);
    EXPECT_EQ(view->count("tags_changed"), 1u);
}

TEST_F(model_fixture_t, an_entry_tags_answer_that_never_came_holds_back_no_later_round) {
    make();
    model->on_get_rosters(books({book(1, "A")}));
    gui.run();
    abook_item_t gone = peer(9, "x");
    model->set_tag_item(&gone);  // asks the book's and the entry's tags
    abook_tag_list_t tags;
    tags.append(tag("a"));
    model->on_roster_tags(tags, 0);
    // The entry's answer fails (it was removed): none comes. The page
    // lets go of the entry; the next round asks for the book only.
    view->clear();
    channel.clear();
    abook_item_t none = peer(0, "none");
    model->set_tag_item(&none);
    EXPECT_EQ(channel.kinds(), (std::vector<uint32_t>{11}));
    model->on_roster_tags(abook_tag_list_t(), 0);
    EXPECT_EQ(view->count("tags_changed"), 1u);
    model->begin_update();
    EXPECT_EQ(model->roster_tags().count(), 0u);
    model->end_update();
}

TEST_F(model_fixture_t, tag_answers_from_a_worker_are_applied_on_the_gui_thread) {
    make();
    model->on_get_rosters(books({book(1, "A")}));
    gui.run();
    view->clear();
    abook_tag_list_t tags;
    tags.append(tag("w"));
    std::thread worker([&] { model->on_roster_tags(tags, 0); });
    worker.join();
    EXPECT_EQ(model->roster_tags().count(), 0u);
    gui.run();
    EXPECT_EQ(join_names(model->roster_tags()), "w");
    EXPECT_EQ(view->count("tags_changed"), 1u);
}

TEST_F(model_fixture_t, the_tag_filter_forgets_names_no_longer_tags) {
    make();
    model->set_tag_selected("a", true);
    model->set_tag_selected("b", true);
    abook_tag_list_t tags;
    tags.append(tag("a"));
    tags.append(tag("c"));
    model->on_roster_tags(tags, 0);
    lines_t names;
    for (const base::string_t& n : model->tag_filter())
        names.push_back(n.c_str());
    EXPECT_EQ(names, (lines_t{"a"}));

    model->set_tag_selected("x", true);
    model->set_tag_selected("x", true);
    model->set_tag_selected("x", false);
    EXPECT_EQ(model->tag_filter().count(), 2u);  // "a" and one "x"
}

// Root children as "name(value)[children]".
std::string tree_text(const tag_node_t& node) {
    std::string out;
    for (const auto& c : node.children) {
        out += (out.empty() ? "" : " ") + std::string(c->tag.name.c_str()) + "(" +
               std::to_string(c->tag.value) + ")";
        EXPECT_EQ(c->parent, &node);
        if (!c->children.empty())
            out += "[" + tree_text(*c) + "]";
    }
    return out;
}

TEST_F(model_fixture_t, tag_tree_nodes_are_whole_prefixes) {
    make();
    const struct {
        std::vector<const char*> tags;
        const char* tree;
    } cases[] = {
        {{"a", "a/b", "c"}, "a(5)[a/b(5)] c(5)"},
        // A tag listed after its children takes the node they made.
        {{"a/b", "a"}, "a(5)[a/b(5)]"},
        {{"a/b/c", "a/b", "a/c", "a"}, "a(5)[a/b(5)[a/b/c(5)] a/c(5)]"},
        {{"a", "a"}, "a(5)"},
        {{"a/b/c"}, "a(0)[a/b(0)[a/b/c(5)]]"},
        {{"a/"}, "a(0)[a/(5)]"},
    };
    for (const auto& c : cases) {
        abook_tag_list_t tags;
        for (const char* n : c.tags)
            tags.append(tag(n, 5));
        model->on_roster_tags(tags, 0);
        EXPECT_EQ(tree_text(model->tag_tree()), c.tree);
    }
}

TEST_F(model_fixture_t, the_tag_text_filter_narrows_until_emptied) {
    make();
    abook_tag_list_t tags;
    for (const char* n : {"Abx", "abc", "xBX", "d"})
        tags.append(tag(n));
    model->on_roster_tags(tags, 0);
    model->filter_tags("B");
    EXPECT_EQ(join_names(model->visible_tags()), "Abx,abc,xBX");
    model->filter_tags("bx");
    EXPECT_EQ(join_names(model->visible_tags()), "Abx,xBX");
    // A shorter search after a longer one finds again what the longer one
    // hid.
    model->filter_tags("b");
    EXPECT_EQ(join_names(model->visible_tags()), "Abx,abc,xBX");
    model->filter_tags("");
    EXPECT_EQ(join_names(model->visible_tags()), "Abx,abc,xBX,d");
}

TEST_F(model_fixture_t, entries_sort_by_key_and_order) {
    make();
    const auto item = [](const char* name, uint32_t id, const char* alias, const char* host_name,
                         const char* suffix) {
        abook_item_t i = abook_item_t::make(name, alias, host_name, "");
        i.client_id = id;
        i.suffix = suffix;
        return i;
    };
    const struct {
        uint32_t key;
        uint32_t order;
        lines_t expected;
    } cases[] = {
        {0, 0, {"Alpha", "alpha2", "beta", "zed"}},
        {0, 1, {"zed", "beta", "alpha2", "Alpha"}},
        {1, 0, {"alpha2", "Alpha", "zed", "beta"}},
        {2, 0, {"zed", "beta", "alpha2", "Alpha"}},  // 42/s, pc1, X, y
        {3, 1, {"Alpha", "alpha2", "beta", "zed"}},
        {7, 1, {"zed", "Alpha", "beta", "alpha2"}},  // unknown key: as applied
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << "/" << c.order);
        model->set_sort(c.key, c.order);
        model->apply_item_list(
            page({item("zed", 42, "", "", "/s"), item("Alpha", 9, "y", "", ""),
                  item("beta", 50, "", "pc1", ""), item("alpha2", 3, "X", "", "")}),
            0, 4);
        EXPECT_EQ(entry_names(), c.expected);
        EXPECT_EQ(store.user_text("qx.abook.sort_key"), std::to_string(c.key));
        EXPECT_EQ(store.user_text("qx.abook.sort_order"), std::to_string(c.order));
        model->apply_item_list(page({}), 0, 0);
    }
}

TEST_F(model_fixture_t, online_order_and_equal_keys_are_not_reversed) {
    make();
    show({"s2", "s0", "s3", "s1"});
    online_states_t states{{1, 2}, {2, 0}, {3, 3}, {4, 1}};
    store.preset("qx.general.online_status.remote_client", "1");
    model->set_sort(4, 0);
    model->apply_online_states(result_t(1, 1), states);
    EXPECT_EQ(entry_names(), (lines_t{"s3", "s2", "s1", "s0"}));
    model->set_sort(4, 1);
    model->apply_online_states(result_t(1, 1), states);
    EXPECT_EQ(entry_names(), (lines_t{"s0", "s1", "s2", "s3"}));

    // Equal client IDs, descending: the first does not order before the
    // last, so nothing is reversed.
    model->set_sort(1, 1);
    base::list_t<abook_item_t> same;
    for (const char* n : {"p", "q", "r"}) {
        abook_item_t i = abook_item_t::make(n, "", n, "");
        i.client_id = 0;
        same.append(i);
    }
    model->apply_item_list(same, 0, 3);
    EXPECT_EQ(entry_names(), (lines_t{"p", "q", "r"}));

    // The same key and order again: saved, not sorted.
    const int writes = store.write_count("qx.abook.sort_key");
    model->set_sort(1, 1);
    EXPECT_EQ(store.write_count("qx.abook.sort_key"), writes + 1);
}

// Past the few entries a sort handles by insertion: every key in both
// orders against a stable reference, many keys equal, and pages that
// reorder entries the model already shows keep each one's state.
TEST_F(model_fixture_t, large_pages_sort_stably_and_keep_reordered_entries) {
    make();
    store.preset("qx.general.online_status.remote_client", "1");
    base::list_t<abook_item_t> items;
    online_states_t states;
    for (uint32_t i = 0; i < 200; ++i) {
        const std::string name = "n" + std::to_string(i % 37);
        const std::string alias = i % 5 == 0 ? "" : "A" + std::to_string(i % 23);
        abook_item_t item = abook_item_t::make(name.c_str(), alias.c_str(), "h", "");
        item.client_id = 1 + i % 50;
        item.item_id = i + 1;
        items.append(item);
        if (i < 50)
            states.push_back({1 + i, uint8_t((i * 3) % 4)});
    }
    const auto state_of = [&](uint32_t id) { return uint8_t(((id - 1) * 3) % 4); };
    const auto key_less = [&](uint32_t key, const abook_item_t& a, const abook_item_t& b) {
        switch (key) {
        case 0: return a.display_name().compare(b.display_name(), base::compare_nocase) < 0;
        case 1: return a.client_id < b.client_id;
        case 2:
        case 3: {
            const base::string_t ka = a.alias.empty() ? a.host : a.alias;
            const base::string_t kb = b.alias.empty() ? b.host : b.alias;
            return ka.compare(kb, base::compare_nocase) < 0;
        }
        default: return state_of(a.client_id) > state_of(b.client_id);
        }
    };
    for (uint32_t key = 0; key <= 4; ++key) {
        for (uint32_t order = 0; order <= 1; ++order) {
            SCOPED_TRACE(::testing::Message() << key << "/" << order);
            std::vector<abook_item_t> want(items.begin(), items.end());
            std::stable_sort(
                want.begin(), want.end(),
                [&](const abook_item_t& a, const abook_item_t& b) { return key_less(key, a, b); });
            if (order == 1 && key_less(key, want.front(), want.back()))
                std::reverse(want.begin(), want.end());
            model->set_sort(99, 0);
            model->apply_item_list(page({}), 0, 0);
            model->apply_item_list(items, 0, 200);
            model->apply_online_states(result_t(1, 1), states);
            model->set_sort(key, order);
            model->begin_update();
            ASSERT_EQ(model->entries().count(), 200u);
            for (uint32_t i = 0; i < 200; ++i) {
                const abook_view_entry_t& e = model->entries()[i];
                ASSERT_EQ(e.item.item_id, want[i].item_id) << i;
                EXPECT_EQ(e.online_state, state_of(e.item.client_id)) << i;
            }
            model->end_update();
        }
    }

    // The same targets again in reverse, each twice: every entry is kept
    // with its state, the second of a pair copied from the first.
    base::list_t<abook_item_t> twice;
    const std::vector<abook_item_t> all(items.begin(), items.end());
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        twice.append(*it);
        twice.append(*it);
    }
    model->set_sort(1, 0);
    model->apply_items(1, twice, 400, roster_items_query_t());
    model->begin_update();
    ASSERT_EQ(model->entries().count(), 400u);
    for (const abook_view_entry_t& e : model->entries()) {
        EXPECT_EQ(e.online_state, state_of(e.item.client_id));
        EXPECT_FALSE(e.item.name.empty());
    }
    model->end_update();
}

// The text keys against strcasecmp, then the place, on awkward texts:
// letters in both cases, '_' between the cases in byte order, UTF-8 bytes,
// shared prefixes around eight bytes, an inner NUL, empty names and
// aliases whose keys are built from the address, and many ties; under each
// of the locales installed here.
TEST_F(model_fixture_t, text_sorts_order_as_strcasecmp_then_place) {
    make();
    const std::vector<base::string_t> texts = {
        "",
        "zeta",
        "Zeta",
        "ZETA",
        "_x",
        "Ax",
        "ax",
        "[",
        "\xc3\xa9lan",
        "\xc3\x89lan",
        "\xc3\xa9",
        "abcdefgh",
        "ABCDEFGH",
        "abcdefghi",
        "ABCDEFGHIj",
        "abcdefghIJ",
        "abcdefg",
        "longprefix-a",
        "LONGPREFIX-b",
        base::string_t::from_bytes("ab\0z", 4),
        "ab",
        "AB",
        "7",
        "1,000",
    };
    std::mt19937 random(5);
    base::list_t<abook_item_t> items;
    for (uint32_t i = 0; i < 300; ++i) {
        abook_item_t item =
            abook_item_t::make(texts[random() % texts.size()], texts[random() % texts.size()],
                               i % 4 == 0 ? texts[random() % texts.size()] : "", "");
        item.client_id = i % 7 == 0 ? 0 : 1 + random() % 1500;
        item.suffix = i % 11 == 0 ? "/s" : "";
        item.item_id = i + 1;
        items.append(item);
    }
    const auto text_of = [](uint32_t key, const abook_item_t& item) {
        return key == 0 ? item.display_name() : abook_model_t::alias_sort_key(item);
    };
    const auto key_less = [&](uint32_t key, const abook_item_t& a, const abook_item_t& b) {
        return text_of(key, a).compare(text_of(key, b), base::compare_nocase) < 0;
    };
    struct locale_scope_t {
        std::string saved = setlocale(LC_CTYPE, nullptr);
        ~locale_scope_t() { setlocale(LC_CTYPE, saved.c_str()); }
    } restore;
    for (const char* locale : {"C", "C.UTF-8"}) {
        if (setlocale(LC_CTYPE, locale) == nullptr)
            continue;
        for (uint32_t key : {0u, 2u, 3u}) {
            for (uint32_t order = 0; order <= 1; ++order) {
                SCOPED_TRACE(::testing::Message() << locale << " " << key << "/" << order);
                std::vector<abook_item_t> want(items.begin(), items.end());
                std::stable_sort(want.begin(), want.end(),
                                 [&](const abook_item_t& a, const abook_item_t& b) {
                                     return key_less(key, a, b);
                                 });
                if (order == 1 && key_less(key, want.front(), want.back()))
                    std::reverse(want.begin(), want.end());
                model->set_sort(99, 0);
                model->apply_item_list(page({}), 0, 0);
                model->apply_item_list(items, 0, 300);
                model->set_sort(key, order);
                model->begin_update();
                ASSERT_EQ(model->entries().count(), 300u);
                for (uint32_t i = 0; i < 300; ++i)
                    ASSERT_EQ(model->entries()[i].item.item_id, want[i].item_id)
                        << i << ": " << text_of(key, model->entries()[i].item).c_str() << " / "
                        << text_of(key, want[i]).c_str();
                model->end_update();
            }
        }
    }
}

TEST_F(model_fixture_t, item_pages_reuse_entries_by_target_and_name) {
    make();
    show({"a", "b"});
    model->apply_online_states(result_t(1, 1), {{1, 2}, {2, 2}});
    abook_item_t renamed = peer(1, "a2");
    abook_item_t same = peer(2, "b");
    same.item_id = 99;
    same.extra_text = "new";
    same.tags.append("t");
    model->apply_items(1, page({renamed, same, same}), 3, roster_items_query_t());
    model->begin_update();
    ASSERT_EQ(model->entries().count(), 3u);
    EXPECT_EQ(model->entries()[0].online_state, 0);   // rebuilt: name changed
    EXPECT_EQ(model->entries()[1].online_state, 2);   // reused
    EXPECT_EQ(model->entries()[1].item.item_id, 2u);  // kept
    EXPECT_TRUE(model->entries()[1].item.extra_text.empty());
    EXPECT_EQ(model->entries()[1].item.tags.count(), 1u);  // only the tags change
    EXPECT_EQ(model->entries()[2].online_state, 2);        // the same old entry again
    EXPECT_EQ(model->total_count(), 3u);
    model->end_update();

    // Without the name test the old entry stays, old name included.
    model->apply_item_list(page({peer(1, "a3")}), 0, 1);
    EXPECT_EQ(entry_names(), (lines_t{"a2"}));

    view->clear();
    model->apply_items(1, page({}), 0, roster_items_query_t());
    EXPECT_TRUE(entry_names().empty());
    EXPECT_TRUE(online.last().empty());  // an empty list is handed over too
    EXPECT_EQ(view->calls(), (lines_t{"entries_changed"}));
}

TEST_F(model_fixture_t, new_entries_take_their_favourite_flag) {
    make();
    roster->set_favourite(peer(2, "b"), true);
    show({"a", "b"});
    model->begin_update();
    EXPECT_EQ(model->entries()[0].favourite, 0);
    EXPECT_EQ(model->entries()[1].favourite, 1);
    model->end_update();
}

TEST_F(model_fixture_t, online_answers_follow_the_setting) {
    make();
    const struct {
        const char* setting;  // nullptr: absent
        std::vector<int> states;
    } cases[] = {
        {nullptr, {2, 3, 3, 0}}, {"1", {2, 1, 0, 0}},  {"#1", {2, 1, 0, 0}},
        {"1x", {2, 3, 3, 0}},    {"#g", {2, 3, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "absent");
        if (c.setting)
            store.preset("qx.general.online_status.remote_client", c.setting);
        show({"a", "b", "c", "d"});
        model->set_sort(7, 0);
        // b offline before; c never named; d named with a state no view has.
        model->apply_online_states(result_t(1, 1), {{2, 1}});
        model->apply_online_states(result_t(1, 1), {{1, 2}, {4, 9}, {1, 1}});
        std::vector<int> got;
        model->begin_update();
        for (const abook_view_entry_t& e : model->entries())
            got.push_back(e.online_state);
        model->end_update();
        EXPECT_EQ(got, c.states);
        model->apply_item_list(page({}), 0, 0);
    }
}

TEST_F(model_fixture_t, two_entries_of_one_client_and_failed_answers) {
    make();
    store.preset("qx.general.online_status.remote_client", "1");
    base::list_t<abook_item_t> items;
    items.append(peer(5, "a"));
    abook_item_t twin = peer(5, "b");
    twin.suffix = "/x";
    items.append(twin);
    items.append(peer(6, "c"));
    model->apply_items(1, items, 3, roster_items_query_t());
    EXPECT_EQ(online.last(), (std::vector<uint32_t>{5, 6}));
    model->apply_online_states(result_t(1, 1), {{5, 2}});
    view->clear();
    model->apply_online_states(result_t(1, 16), {{5, 1}});
    EXPECT_TRUE(view->calls().empty());
    model->begin_update();
    EXPECT_EQ(model->entries()[0].online_state, 2);
    EXPECT_EQ(model->entries()[1].online_state, 2);
    model->end_update();
}

TEST_F(model_fixture_t, an_answer_on_a_worker_is_applied_on_the_gui_thread) {
    make();
    show({"a"});
    std::thread worker([&] { model->apply_online_states(result_t(1, 1), {{1, 2}}); });
    worker.join();
    model->begin_update();
    EXPECT_EQ(model->entries()[0].online_state, 0);
    model->end_update();
    EXPECT_EQ(gui.run(), 1u);
    model->begin_update();
    EXPECT_EQ(model->entries()[0].online_state, 2);
    model->end_update();
}

TEST_F(model_fixture_t, item_requests_carry_the_page_filter_and_tags) {
    make();
    model->on_get_rosters(books({book(3, "A")}));
    gui.run();
    channel.clear();
    view->index = 2;
    model->set_tag_selected("t", true);
    model->set_filter_text("abc");
    auto sent = channel.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->roster.roster_id, 3u);
    EXPECT_EQ(sent[0]->query.flags, 7u);
    EXPECT_EQ(sent[0]->query.offset, 20u);
    EXPECT_EQ(sent[0]->query.limit, 10u);
    EXPECT_EQ(sent[0]->query.filter_mode, 0);
    EXPECT_STREQ(sent[0]->query.filter_text.c_str(), "abc");
    EXPECT_EQ(sent[0]->query.tags.count(), 1u);

    channel.clear();
    view->size = 0xffffffffu;
    model->set_query_mode(0x101);
    sent = channel.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->query.flags, 6u);
    EXPECT_EQ(sent[0]->query.filter_mode, 1);

    model->set_view_listener(nullptr);
    channel.clear();
    model->request_items();
    EXPECT_FALSE(model->request_rosters());
    EXPECT_EQ(channel.count(), 0u);
    EXPECT_EQ(online.listener, nullptr);
    EXPECT_EQ(client.roster_listener(), nullptr);
}

TEST_F(model_fixture_t, results_through_the_client_reach_the_model) {
    make();
    roster_ipc_result_t p(req_get_rosters);
    p.result = result_t(1, 1);
    p.rosters.append(book(4, "A"));
    client.on_roster_result(p);
    EXPECT_EQ(model->current_roster_id(), 4u);

    roster_ipc_result_t added(req_add_multiple_roster_items);
    added.result = result_t(1, 1);
    roster_item_result_t r;
    r.id = 12;
    added.item_results.append(r);
    view->clear();
    channel.clear();
    client.on_roster_result(added);
    EXPECT_EQ(host.shown_panels, (std::vector<uint32_t>{8}));
    EXPECT_EQ(view->count("items_added(12)"), 1u);
    EXPECT_EQ(channel.kinds(), (std::vector<uint32_t>{5}));

    abook::roster_notice_pkt_t notice;
    notice.kind = 1;
    notice.ids = {4};
    channel.clear();
    client.on_roster_notice(notice);
    EXPECT_EQ(channel.kinds(), (std::vector<uint32_t>{1, 11, 5}));
}

TEST_F(model_fixture_t, entries_leaving_the_book_ask_for_its_page_and_tags_again) {
    const struct {
        const char* what;
        uint32_t kind;
        std::vector<uint32_t> asked;  // request kinds, in order
    } cases[] = {
        {"one removed", req_delete_roster_item, {5, 11}},
        {"several removed", req_delete_multiple_roster_items, {5, 11}},
        {"moved to another book", req_move_multiple_roster_items, {5, 11}},
    };
    make();
    roster_ipc_result_t p(req_get_rosters);
    p.result = result_t(1, 1);
    p.rosters.append(book(4, "A"));
    client.on_roster_result(p);
    gui.run();
    ASSERT_EQ(model->current_roster_id(), 4u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        roster_ipc_result_t gone(c.kind);
        gone.result = result_t(1, 1);
        roster_item_result_t r;
        r.id = 12;
        gone.item_results.append(r);
        view->clear();
        channel.clear();
        client.on_roster_result(gone);
        gui.run();
        EXPECT_EQ(view->count("items_changed"), 1u);
        EXPECT_EQ(channel.kinds(), c.asked);
    }
}

TEST_F(model_fixture_t, clear_keeps_the_current_book) {
    make();
    model->on_get_rosters(books({book(5, "A")}));
    gui.run();
    model->begin_update();
    model->clear();
    model->end_update();
    EXPECT_EQ(model->current_roster_id(), 5u);
    EXPECT_EQ(model->roster_index(), -1);
    model->on_get_rosters(books({book(5, "A")}));
    EXPECT_EQ(model->roster_index(), 0);
}

// An account change: the client forgets its requests, then the model is
// cleared. What the account before still sends must leave nothing.
TEST_F(model_fixture_t, after_an_account_change_nothing_of_the_account_before_lands) {
    make();
    model->on_get_rosters(books({book(5, "A")}));
    gui.run();
    show({"a", "b"});
    model->set_filter_text(base::string_t("ab"));
    ASSERT_EQ(online.last(), (std::vector<uint32_t>{1, 2}));
    // The book's tags answered on the channel's thread, not yet applied.
    std::thread([&] {
        abook_tag_list_t tags;
        tags.append(tag("work", 2));
        model->on_roster_tags(tags, 0);
    }).join();
    ASSERT_GT(gui.queued(), 0u);
    // A page whose delivery began before the change and reaches the
    // model after the clear.
    ASSERT_TRUE(client.request_roster_items(5, roster_items_query_t()));
    const size_t asked = client.pending_count();
    model->begin_update();
    std::thread late([&] {
        roster_ipc_result_t p(req_get_roster_items);
        p.result = result_t(1, 1);
        p.items.append(peer(9, "old"));
        client.on_roster_result(p);
    });
    // Past the client's check (a request answered), then held by the lock.
    while (client.pending_count() != asked - 1)
        std::this_thread::yield();
    client.forget_requests();
    model->clear();
    model->end_update();
    late.join();
    gui.run();

    model->begin_update();
    EXPECT_EQ(model->rosters().count(), 0u);
    EXPECT_EQ(model->entries().count(), 0u);
    EXPECT_EQ(model->items_list().count(), 0u);
    EXPECT_EQ(model->roster_tags().count(), 0u);
    EXPECT_TRUE(model->tag_tree().children.empty());
    model->end_update();
    EXPECT_TRUE(online.last().empty()) << "the entries that went are not watched";
    // The next query starts without the old filter text.
    channel.clear();
    model->request_items();
    auto requests = channel.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests.back()->query.filter_text.empty());
}

TEST_F(model_fixture_t, replaced_lists_batches_and_notices) {
    make();
    model->on_rosters(books({book(3, "b"), book(2, "a", 1), book(1, "a")}));
    EXPECT_EQ(join_names(model->rosters()), "a,a,b");  // by name, then id; personal not moved
    EXPECT_EQ(model->rosters().first().roster_id, 1u);
    EXPECT_EQ(model->current_roster_id(), 1u);
    EXPECT_EQ(view->count("rosters_replaced"), 1u);

    roster_batch_t batch;
    roster_batch_entry_t failed;
    failed.op = roster_batch_entry_t::op_add;
    failed.requested.roster_id = 8;
    batch.append(failed);
    roster_batch_entry_t done = failed;
    done.status = 1;
    done.requested.roster_id = 9;
    batch.append(done);
    channel.clear();
    model->on_batch_result(batch);
    EXPECT_EQ(model->current_roster_id(), 9u);
    EXPECT_EQ(channel.kinds(), (std::vector<uint32_t>{1}));

    channel.clear();
    view->clear();
    model->on_roster_notice(1, 0);
    EXPECT_EQ(channel.count(), 0u);
    model->on_roster_notice(1, 6);
    EXPECT_EQ(channel.kinds(), (std::vector<uint32_t>{5}));
    EXPECT_EQ(view->calls(), (lines_t{"roster_notice(6)"}));
    model->on_roster_notice(2, 0);
    EXPECT_EQ(channel.kinds(), (std::vector<uint32_t>{5, 1}));
}

TEST_F(model_fixture_t, a_failed_page_leaves_the_model_as_it_was) {
    make();
    show({"a", "b"});
    roster_ipc_result_t failed(req_get_roster_items);
    failed.result = result_t(1, 8);
    client.on_roster_result(failed);
    EXPECT_EQ(entry_names(), (lines_t{"a", "b"}));
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(model_fixture_t, a_watch_restart_asks_again_on_the_gui_thread) {
    make();
    show({"a", "b"});
    const size_t before = online.watch_count();
    std::thread worker([&] { model->on_watch_restart(); });
    worker.join();
    EXPECT_EQ(online.watch_count(), before);
    gui.run();
    EXPECT_EQ(online.watch_count(), before + 1);
    EXPECT_EQ(online.last(), (std::vector<uint32_t>{1, 2}));
    model->rewatch_online_states();
    EXPECT_EQ(online.watch_count(), before + 2);
}

// Results on one worker, online answers on another, view reads and
// requests on the GUI thread: with the lock order of the model no round
// can deadlock (a deadlock hangs the test until its time-out).
TEST_F(model_fixture_t, results_answers_and_view_reads_never_deadlock) {
    make();
    store.preset("qx.general.online_status.remote_client", "1");
    std::atomic<bool> done{false};
#ifdef QX_TSAN
    constexpr int rounds = 10000;
#else
    constexpr int rounds = 2000;  // ASan's pace on a loaded machine
#endif
    abook::roster_notice_pkt_t notice;
    notice.kind = 1;
    notice.ids = {1};
    std::thread results([&] {
        for (int i = 0; i < rounds; ++i) {
            roster_ipc_result_t books_result(req_get_rosters);
            books_result.result = result_t(1, 1);
            books_result.rosters.append(book(1 + i % 3, "A"));
            client.on_roster_result(books_result);
            roster_ipc_result_t items(req_get_roster_items);
            items.result = result_t(1, 1);
            items.items.append(peer(1 + i % 5, "x"));
            client.on_roster_result(items);
            roster_ipc_result_t deleted(req_delete_multiple_roster_items);
            deleted.result = result_t(1, 1);
            client.on_roster_result(deleted);
            client.on_roster_notice(notice);
        }
        done = true;
    });
    std::thread answers([&] {
        for (int i = 0; i < rounds && !done; ++i)
            model->apply_online_states(result_t(1, 1), {{uint32_t(1 + i % 5), uint8_t(i % 4)}});
    });
    uint64_t seen = 0;
    while (!done) {
        gui.run();
        model->begin_update();
        seen += model->entries().count() + model->rosters().count();
        model->end_update();
        model->set_sort(seen % 5, seen % 2);
        model->request_items();
    }
    answers.join();
    results.join();
    gui.run();
    EXPECT_GT(channel.count(), 0u);
}

// A view that reads the model inside the model's call to it.
class reading_view_t final : public view_t {
public:
    explicit reading_view_t(abook_model_t& model) : view_t(&model), model_(model) {}
    void entries_changed() override { read(); }
    void online_states_changed() override { read(); }
    uint32_t read_count = 0;

private:
    void read() {
        model_.begin_update();
        read_count += model_.entries().count();
        model_.end_update();
    }
    abook_model_t& model_;
};

TEST_F(model_fixture_t, a_view_reading_the_model_inside_its_call_ends_the_process) {
    // A page told on a result thread: the view would wait for `lock` while
    // the model holds listener_lock, against the GUI thread holding `lock`
    // and waiting for listener_lock to tell online states; it ends at once
    // instead of now and then.
    make();
    show({"a", "b"});
    reading_view_t reader(*model);
    model->set_view_listener(&reader);
    EXPECT_DEATH(show({"a", "b", "c"}), "read inside a call to its view");
    // Online states are told on the GUI thread with `lock` held: reading
    // there takes nothing new.
    model->apply_online_states(result_t(1, 1), {{1, 2}});
    EXPECT_EQ(reader.read_count, 2u);
    model->set_view_listener(nullptr);
}

}  // namespace
}  // namespace abook
