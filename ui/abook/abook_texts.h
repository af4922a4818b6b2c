// ui/abook/abook_texts.h: the texts the address-book panel's pages turn into
// requests, and the tag column's plan of nodes: no widgets, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"

namespace abook {
struct tag_node_t;
}

namespace ui {

// One entry the add page sends: its connect address and name, as typed.
struct entry_text_t {
    base::string_t address;
    base::string_t name;
};

// The entries named by the add page's two texts. Without a ";" in
// `addresses`, one entry with the whole names text as its name (so a ";"
// typed in a single entry's name stays). Otherwise both texts split at ";",
// empty parts dropped, each address taking the next unused name, else its
// own address. Nothing for an empty address text.
std::vector<entry_text_t> split_entry_texts(const base::string_t& addresses,
                                            const base::string_t& names);

// The entries' addresses and names joined with ";" in order (an entry
// without a name adds an empty part), as the add page shows them.
void join_entry_texts(const std::vector<entry_text_t>& entries, base::string_t& addresses,
                      base::string_t& names);

// The full path a rename gives a tag: `old_path` up to and including its
// last "/", then `text`; `text` alone for a root tag.
base::string_t renamed_tag_path(const base::string_t& old_path, const base::string_t& text);

// The part of a tag path behind its last "/" (the whole path without one).
base::string_t tag_leaf_name(const base::string_t& path);

// An address book as the manage page lists it: its id and name.
struct book_row_t {
    uint64_t id = 0;
    base::string_t name;
};
using book_rows_t = std::vector<book_row_t>;

// What "Apply" on the manage page sends.
struct manage_books_changes_t {
    book_rows_t renames;  // only names the user changed, never to empty
    book_rows_t deletes;  // opened books whose rows were removed, in order
};

// `opened`: the books as the page showed them when it opened; `rows`: the
// rows left, with their names as edited now. A book listed elsewhere since
// is no business of the page, and a name left untouched is not sent, so a
// rename made elsewhere meanwhile stands; an emptied name keeps the old.
manage_books_changes_t manage_books_changes(const book_rows_t& opened, const book_rows_t& rows);

// Nodes nest this deep at most: the descendants of a node at this depth
// hang under it as leaves, showing the rest of their path.
constexpr uint32_t tag_tree_max_depth = 16;

// One node the tag column shows under a parent: the model's node, its depth
// (1 for a root) and, for a tag hung flat under the deepest level, the rest
// of its path shown instead of the last level.
struct tag_node_plan_t {
    const abook::tag_node_t* source = nullptr;
    uint32_t depth = 0;
    base::string_t leaf_text;
};
using tag_node_plans_t = std::vector<tag_node_plan_t>;

// The nodes shown under `parent` sitting at `depth` (0: the model's root):
// its tagged children one level down up to the deepest level, whose whole
// tagged subtree then hangs under it flat; nothing below that. Untagged
// nodes are skipped with what lies under them.
tag_node_plans_t tag_node_plan(const abook::tag_node_t& parent, uint32_t depth);

}  // namespace ui
