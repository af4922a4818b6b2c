// The address-book pages' texts and the tag column's node plan: lines of
// the input are the add page's addresses and names, a tag path with its
// new name, then the tags of a book (nested by "/" as the model nests
// them). Every result must keep the texts' promises; the plan must show
// each reachable tag once, never deeper than one level below the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frontend/abook/abook_model.h"
#include "ui/abook/abook_texts.h"

namespace {

base::string_t text_of(const std::string& s) {
    base::string_t t;
    t.append(s.data(), uint32_t(s.size()));
    return t;
}

bool has(const base::string_t& t, char c) {
    return std::memchr(t.c_str(), c, t.length()) != nullptr;
}

void check_entries(const std::string& addresses, const std::string& names) {
    const auto entries = ui::split_entry_texts(text_of(addresses), text_of(names));
    if (addresses.empty() && !entries.empty())
        std::abort();
    if (addresses.find(';') == std::string::npos) {
        if (!addresses.empty() && entries.size() != 1)
            std::abort();
        return;
    }
    for (const ui::entry_text_t& e : entries)
        if (e.address.empty() || e.name.empty() || has(e.address, ';') || has(e.name, ';'))
            std::abort();
    // Joined again, the texts name the same entries.
    if (entries.size() > 1) {
        base::string_t a, n;
        ui::join_entry_texts(entries, a, n);
        const auto again = ui::split_entry_texts(a, n);
        if (again.size() != entries.size())
            std::abort();
        for (size_t i = 0; i < again.size(); ++i)
            if (!again[i].address.equals(entries[i].address) ||
                !again[i].name.equals(entries[i].name))
                std::abort();
    }
}

void check_rename(const std::string& path, const std::string& text) {
    const base::string_t renamed = ui::renamed_tag_path(text_of(path), text_of(text));
    const size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    if (renamed.length() != parent.size() + text.size() ||
        std::memcmp(renamed.c_str(), parent.data(), parent.size()) != 0)
        std::abort();
    const base::string_t leaf = ui::tag_leaf_name(text_of(path));
    if (leaf.length() != path.size() - parent.size())
        std::abort();
}

// As the model nests a book's tags: a node per path prefix, the tag's own
// node last (a second node when its prefix came first).
void add_tag(abook::tag_node_t& root, const base::string_t& name) {
    abook::tag_node_t* parent = &root;
    uint32_t start = 0;
    for (;;) {
        const int32_t slash = name.find("/", start);
        const base::string_t prefix = slash < 0 ? name : name.substr(0, slash);
        if (prefix.equals(name)) {
            auto node = std::make_unique<abook::tag_node_t>();
            node->has_tag = true;
            node->tag.name = name;
            node->parent = parent;
            parent->children.push_back(std::move(node));
            return;
        }
        abook::tag_node_t* found = nullptr;
        for (const auto& child : parent->children)
            if (child->tag.name.equals(prefix))
                found = child.get();
        if (found == nullptr) {
            auto node = std::make_unique<abook::tag_node_t>();
            node->has_tag = true;
            node->tag.name = prefix;
            node->parent = parent;
            found = node.get();
            parent->children.push_back(std::move(node));
        }
        parent = found;
        start = uint32_t(slash) + 1;
    }
}

size_t count_nodes(const abook::tag_node_t& node) {
    size_t n = 0;
    for (const auto& child : node.children)
        n += 1 + count_nodes(*child);
    return n;
}

size_t walk(const abook::tag_node_t& node, uint32_t depth) {
    size_t shown = 0;
    for (const ui::tag_node_plan_t& plan : ui::tag_node_plan(node, depth)) {
        if (plan.source == nullptr || !plan.source->has_tag ||
            plan.depth > ui::tag_tree_max_depth + 1)
            std::abort();
        if (plan.depth <= ui::tag_tree_max_depth) {
            if (plan.depth != depth + 1 || !plan.leaf_text.empty())
                std::abort();
        } else {
            // A flat leaf shows the end of its own name.
            const base::string_t& name = plan.source->tag.name;
            if (plan.leaf_text.length() > name.length() ||
                std::memcmp(name.c_str() + name.length() - plan.leaf_text.length(),
                            plan.leaf_text.c_str(), plan.leaf_text.length()) != 0)
                std::abort();
        }
        shown += 1 + walk(*plan.source, plan.depth);
    }
    return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(char(data[i]));
    }
    while (lines.size() < 4)
        lines.emplace_back();
    check_entries(lines[0], lines[1]);
    check_rename(lines[2], lines[3]);

    abook::tag_node_t root;
    // Every node is tagged here, so every node shows exactly once.
    for (size_t i = 4; i < lines.size() && i < 4 + 4096; ++i)
        add_tag(root, text_of(lines[i]));
    if (walk(root, 0) != count_nodes(root))
        std::abort();
    return 0;
}
