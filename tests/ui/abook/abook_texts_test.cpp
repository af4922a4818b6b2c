// The add page's texts into entries, rename paths, leaf names and the tag
// column's node plan, headless.
#include "ui/abook/abook_texts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frontend/abook/abook_model.h"

namespace ui {
namespace {

std::string entries_text(const std::vector<entry_text_t>& entries) {
    std::string out;
    for (const entry_text_t& e : entries)
        out += std::string("[") + e.address.c_str() + "=" + e.name.c_str() + "]";
    return out;
}

TEST(abook_texts_test, addresses_and_names_split_into_entries) {
    struct row_t {
        const char* addresses;
        const char* names;
        const char* entries;
    };
    for (const row_t& row : {
             row_t{"111;222;333", "A;B", "[111=A][222=B][333=333]"},
             row_t{"111;;222;", "", "[111=111][222=222]"},
             // One address: the whole names text, ";" and all.
             row_t{"111", "x;y", "[111=x;y]"},
             row_t{"111", "", "[111=]"},
             row_t{"", "A", ""},
             row_t{";;", "A;B", ""},
             // Empty name parts are dropped, not matched to an address.
             row_t{"1;2;3", ";B;;C", "[1=B][2=C][3=3]"},
             row_t{"1;2", "A;B;C;D", "[1=A][2=B]"},
         }) {
        SCOPED_TRACE(std::string(row.addresses) + " | " + row.names);
        EXPECT_EQ(entries_text(
                      split_entry_texts(base::string_t(row.addresses), base::string_t(row.names))),
                  row.entries);
    }
}

TEST(abook_texts_test, joined_texts_keep_empty_names_in_place) {
    base::string_t addresses, names;
    join_entry_texts({{"1", "A"}, {"2", ""}, {"3", "C"}}, addresses, names);
    EXPECT_EQ(addresses, "1;2;3");
    EXPECT_EQ(names, "A;;C");
    join_entry_texts({}, addresses, names);
    EXPECT_EQ(addresses, "");
    EXPECT_EQ(names, "");
}

TEST(abook_texts_test, rename_keeps_the_parent_path_and_leaf_is_the_last_level) {
    struct row_t {
        const char* old_path;
        const char* text;
        const char* renamed;
        const char* leaf;
    };
    for (const row_t& row : {
             row_t{"Work/Clients", "Partners", "Work/Partners", "Clients"},
             row_t{"Work", "Job", "Job", "Work"},
             row_t{"a/b/c", "x/y", "a/b/x/y", "c"},
             row_t{"ends/", "z", "ends/z", ""},
             row_t{"/root", "r", "/r", "root"},
         }) {
        SCOPED_TRACE(row.old_path);
        EXPECT_EQ(renamed_tag_path(base::string_t(row.old_path), base::string_t(row.text)),
                  row.renamed);
        EXPECT_EQ(tag_leaf_name(base::string_t(row.old_path)), row.leaf);
    }
}

std::string books_text(const book_rows_t& books) {
    std::string out;
    for (const book_row_t& b : books)
        out += "[" + std::to_string(b.id) + "=" + b.name.c_str() + "]";
    return out;
}

TEST(abook_texts_test, manage_apply_sends_only_changed_names_and_removed_rows) {
    const book_rows_t opened{{1, "Work"}, {2, "Team"}, {3, "me"}};
    struct row_t {
        const char* what;
        book_rows_t rows;
        const char* renames;
        const char* deletes;
    };
    for (const row_t& row : {
             row_t{"unchanged", opened, "", ""},
             row_t{"renamed", {{1, "Job"}, {2, "Team"}, {3, "me"}}, "[1=Job]", ""},
             // An emptied name keeps the old one rather than naming a book "".
             row_t{"emptied", {{1, ""}, {2, "Team"}, {3, "me"}}, "", ""},
             row_t{"second removed", {{1, "Work"}, {3, "us"}}, "[3=us]", "[2=Team]"},
             row_t{"all removed", {}, "", "[1=Work][2=Team][3=me]"},
             // A row of a book the page never listed changes nothing.
             row_t{"stranger", {{1, "Work"}, {2, "Team"}, {3, "me"}, {9, "x"}}, "", ""},
         }) {
        SCOPED_TRACE(row.what);
        const manage_books_changes_t changes = manage_books_changes(opened, row.rows);
        EXPECT_EQ(books_text(changes.renames), row.renames);
        EXPECT_EQ(books_text(changes.deletes), row.deletes);
    }
}

// A chain of `levels` tags "l1", "l1/l2", ... as the model nests them.
struct chain_t {
    abook::tag_node_t root;
    std::vector<abook::tag_node_t*> nodes;
    explicit chain_t(int levels, int untagged_level = 0) {
        abook::tag_node_t* parent = &root;
        std::string path;
        for (int i = 1; i <= levels; ++i) {
            path += (i > 1 ? "/l" : "l") + std::to_string(i);
            auto node = std::make_unique<abook::tag_node_t>();
            node->has_tag = i != untagged_level;
            node->tag.name = base::string_t(path.c_str());
            node->parent = parent;
            nodes.push_back(node.get());
            parent->children.push_back(std::move(node));
            parent = nodes.back();
        }
    }
};

TEST(abook_texts_test, the_plan_nests_sixteen_levels_then_hangs_the_rest_flat) {
    const chain_t chain(20);
    EXPECT_EQ(tag_node_plan(chain.root, 0).size(), 1u);
    const tag_node_plans_t fifteenth = tag_node_plan(*chain.nodes[14], 15);
    ASSERT_EQ(fifteenth.size(), 1u);
    EXPECT_EQ(fifteenth[0].depth, 16u);
    EXPECT_EQ(fifteenth[0].leaf_text, "");

    const tag_node_plans_t flat = tag_node_plan(*chain.nodes[15], 16);
    ASSERT_EQ(flat.size(), 4u);
    EXPECT_EQ(flat[0].leaf_text, "l17");
    EXPECT_EQ(flat[3].leaf_text, "l17/l18/l19/l20");
    for (const tag_node_plan_t& plan : flat) {
        EXPECT_EQ(plan.depth, 17u);
        EXPECT_TRUE(tag_node_plan(*plan.source, plan.depth).empty());
    }
}

TEST(abook_texts_test, an_untagged_node_hides_what_lies_under_it) {
    const chain_t chain(4, 2);
    EXPECT_TRUE(tag_node_plan(*chain.nodes[0], 1).empty());
    // Flat too: the untagged level cuts the hanging subtree.
    const chain_t deep(19, 18);
    const tag_node_plans_t flat = tag_node_plan(*deep.nodes[15], 16);
    ASSERT_EQ(flat.size(), 1u);
    EXPECT_EQ(flat[0].leaf_text, "l17");
}

}  // namespace
}  // namespace ui
