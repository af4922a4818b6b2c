#include "ui/abook/abook_texts.h"

#include <cstring>

#include "frontend/abook/abook_model.h"

namespace ui {
namespace {

// The last "/" by byte, or -1: texts from the server may hold a NUL.
int32_t last_slash(const base::string_t& path) {
    for (uint32_t i = path.length(); i > 0; --i)
        if (path.c_str()[i - 1] == '/')
            return int32_t(i - 1);
    return -1;
}

std::vector<base::string_t> split_parts(const base::string_t& text) {
    std::vector<base::string_t> parts;
    const char* p = text.c_str();
    const char* end = p + text.length();
    while (p <= end) {
        const char* stop = p;
        while (stop < end && *stop != ';')
            ++stop;
        if (stop > p) {
            base::string_t part;
            part.append(p, uint32_t(stop - p));
            parts.push_back(std::move(part));
        }
        p = stop + 1;
    }
    return parts;
}

void add_plans(const abook::tag_node_t& node, const base::string_t& prefix,
               tag_node_plans_t& plans) {
    for (const auto& child : node.children) {
        if (!child->has_tag)
            continue;
        const base::string_t& name = child->tag.name;
        tag_node_plan_t plan;
        plan.source = child.get();
        plan.depth = tag_tree_max_depth + 1;
        const bool under = name.length() >= prefix.length() &&
                           std::memcmp(name.c_str(), prefix.c_str(), prefix.length()) == 0;
        plan.leaf_text = under ? name.substr(prefix.length()) : name;
        plans.push_back(std::move(plan));
        add_plans(*child, prefix, plans);
    }
}

}  // namespace

std::vector<entry_text_t> split_entry_texts(const base::string_t& addresses,
                                            const base::string_t& names) {
    std::vector<entry_text_t> entries;
    if (addresses.empty())
        return entries;
    if (std::memchr(addresses.c_str(), ';', addresses.length()) == nullptr) {
        entries.push_back(entry_text_t{addresses, names});
        return entries;
    }
    const std::vector<base::string_t> address_parts = split_parts(addresses);
    const std::vector<base::string_t> name_parts = split_parts(names);
    for (size_t i = 0; i < address_parts.size(); ++i)
        entries.push_back(entry_text_t{address_parts[i],
                                       i < name_parts.size() ? name_parts[i] : address_parts[i]});
    return entries;
}

void join_entry_texts(const std::vector<entry_text_t>& entries, base::string_t& addresses,
                      base::string_t& names) {
    addresses = base::string_t();
    names = base::string_t();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            addresses.append(";");
            names.append(";");
        }
        addresses.append(entries[i].address);
        names.append(entries[i].name);
    }
}

base::string_t renamed_tag_path(const base::string_t& old_path, const base::string_t& text) {
    const int32_t slash = last_slash(old_path);
    if (slash < 0)
        return text;
    base::string_t path = old_path.substr(0, slash + 1);
    path.append(text);
    return path;
}

base::string_t tag_leaf_name(const base::string_t& path) {
    const int32_t slash = last_slash(path);
    return slash < 0 ? path : path.substr(uint32_t(slash) + 1);
}

manage_books_changes_t manage_books_changes(const book_rows_t& opened, const book_rows_t& rows) {
    manage_books_changes_t changes;
    for (const book_row_t& row : rows) {
        if (row.name.empty())
            continue;
        for (const book_row_t& book : opened) {
            if (book.id != row.id)
                continue;
            if (!book.name.equals(row.name))
                changes.renames.push_back(row);
            break;
        }
    }
    for (const book_row_t& book : opened) {
        bool kept = false;
        for (const book_row_t& row : rows)
            kept = kept || row.id == book.id;
        if (!kept)
            changes.deletes.push_back(book);
    }
    return changes;
}

tag_node_plans_t tag_node_plan(const abook::tag_node_t& parent, uint32_t depth) {
    tag_node_plans_t plans;
    if (depth < tag_tree_max_depth) {
        for (const auto& child : parent.children) {
            if (!child->has_tag)
                continue;
            tag_node_plan_t plan;
            plan.source = child.get();
            plan.depth = depth + 1;
            plans.push_back(std::move(plan));
        }
    } else if (depth == tag_tree_max_depth) {
        // Deeper levels would nest boxes without bound: they hang here,
        // flat.
        add_plans(parent, base::string_t::format("%s/", parent.tag.name.c_str()), plans);
    }
    return plans;
}

}  // namespace ui
