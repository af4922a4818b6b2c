#include "relay/relay_roster.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "relay/relay_codec.h"

namespace relay {

namespace {

constexpr uint8_t packet_revision = 2;
constexpr uint8_t item_revision = 1;

constexpr uint8_t code_success = 1;
constexpr uint8_t code_not_supported = 18;
constexpr uint8_t code_not_found = 23;
constexpr uint8_t code_roster_limit = 26;
constexpr uint8_t code_contents_limit = 43;

constexpr uint32_t wire_id = 0x1;
constexpr uint32_t wire_extra = 0x2;
constexpr uint32_t query_bytes = 0x2;
constexpr uint32_t query_with_tags = 0x4;
constexpr uint32_t answer_with_tags = 0x4;

const char* const full_text = "address book full";

// Stream id, type, revision, request id, result, kind and the 64-bit word
// in front of every successful answer's body.
constexpr uint32_t answer_head_bytes = 2 + 1 + 1 + 4 + 1 + 1 + 8;
constexpr uint32_t body_budget = max_frame_bytes - answer_head_bytes;
// An entry of kinds 14 to 20: id, result, text length (then the text).
constexpr uint32_t result_entry_bytes = 8 + 1 + 4;

bool read_string(base::prot::data_reader_t& r, std::string& out) {
    uint32_t n = 0;
    r.read_u32(n);
    if (r.failed() || n > r.remaining()) {
        r.on_overflow();
        return false;
    }
    out.assign(reinterpret_cast<const char*>(r.current()), n);
    return r.skip(n);
}

void write_string(base::prot::data_writer_t& w, const std::string& s) {
    w.write_u32(uint32_t(s.size()));
    if (!s.empty())
        w.write_bytes(s.data(), uint32_t(s.size()));
}

bool read_ids(base::prot::data_reader_t& r, std::vector<uint64_t>& ids) {
    uint32_t n = 0;
    if (!read_count(r, 8, n))
        return false;
    ids.resize(n);
    for (uint64_t& id : ids)
        r.read_u64(id);
    return !r.failed();
}

bool read_strings(base::prot::data_reader_t& r, std::vector<std::string>& list) {
    uint32_t n = 0;
    if (!read_count(r, 4, n))
        return false;
    list.resize(n);
    for (std::string& s : list)
        if (!read_string(r, s))
            return false;
    return true;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

// Request kinds as numbered on the wire. Named here apart from the
// clients' own list on purpose: tests that speak through the clients'
// classes then check that both sides number them alike.
enum request_kind_t : uint8_t {
    kind_get_rosters = 1,
    kind_add_roster = 2,
    kind_delete_roster = 3,
    kind_update_roster = 4,
    kind_get_items = 5,
    kind_add_item = 6,
    kind_delete_item = 7,
    kind_update_item = 8,
    kind_tag_item = 9,
    kind_untag_item = 10,
    kind_get_tags = 11,
    kind_delete_tag = 12,
    kind_rename_tag = 13,
    kind_add_items = 14,
    kind_delete_items = 15,
    kind_move_items = 16,
    kind_tag_items = 17,
    kind_untag_items = 18,
    kind_delete_tags = 19,
    kind_rename_tags = 20,
};

// One parsed request: the fields its kind carries.
struct roster_store_t::request_t {
    uint32_t request_id = 0;
    uint8_t kind = 0;
    uint64_t value = 0;
    uint64_t roster_id = 0;
    std::string name;
    item_t item;
    uint32_t query_flags = 0;
    std::string filter_text;
    std::vector<std::string> filter_tags;
    uint32_t offset = 0;
    uint32_t limit = 0;
    std::string tag;
    std::string new_tag;
    uint64_t tags_item_id = 0;
    std::vector<item_t> items;
    std::vector<uint64_t> ids;
    std::vector<std::string> tag_names;
    uint64_t source = 0;
    uint64_t target = 0;
    bool bad_item_revision = false;
};

// The body of a successful answer, written as the request is served.
class roster_store_t::reply_t {
public:
    reply_t() : writer_(buffer_) {}
    base::prot::data_writer_t& out() { return writer_; }
    const base::prot::byte_buffer_t& bytes() const { return buffer_; }
    bool wrong_item_revision = false;

private:
    base::prot::byte_buffer_t buffer_;
    base::prot::data_writer_be_t writer_;
};

namespace {

struct item_codec_t {
    template <typename item_t>
    static bool read(base::prot::data_reader_t& r, uint32_t flags, item_t& item) {
        if (flags & wire_id)
            r.read_u64(item.id);
        if (!read_string(r, item.name))
            return false;
        r.read_u32(item.client_id);
        if (!read_string(r, item.alias) || !read_string(r, item.host))
            return false;
        if (flags & wire_extra)
            return read_string(r, item.extra);
        return !r.failed();
    }
    template <typename item_t>
    static void write(base::prot::data_writer_t& w, const item_t& item, bool with_tags) {
        w.write_u64(item.id);
        write_string(w, item.name);
        w.write_u32(item.client_id);
        write_string(w, item.alias);
        write_string(w, item.host);
        write_string(w, item.extra);
        if (!with_tags)
            return;
        w.write_u32(uint32_t(item.tags.size()));
        for (const std::string& t : item.tags)
            write_string(w, t);
    }
};

void write_result(base::prot::data_writer_t& w, uint64_t id, uint8_t code,
                  const std::string& text) {
    w.write_u64(id);
    w.write_u8(code);
    write_string(w, text);
}

}  // namespace

roster_store_t::roster_store_t() = default;
roster_store_t::~roster_store_t() = default;

void roster_store_t::set_failure(uint8_t kind, uint8_t code) {
    if (code == 0 || code == code_success)
        failures_.erase(kind);
    else
        failures_[kind] = code;
}

void roster_store_t::set_fault(uint8_t kind, fault_t fault) {
    if (fault == fault_t::none)
        faults_.erase(kind);
    else
        faults_[kind] = fault;
}

size_t roster_store_t::roster_count(uint32_t owner) const {
    auto it = owners_.find(owner);
    return it == owners_.end() ? 0 : it->second.size();
}

size_t roster_store_t::owner_bytes(uint32_t owner) const {
    auto it = owners_.find(owner);
    size_t total = 0;
    if (it != owners_.end())
        for (const roster_t& r : it->second)
            total += r.bytes;
    return total;
}

// What an entry costs in memory beside its text: counted so that a flood of
// empty items is bounded too.
size_t roster_store_t::item_bytes(const item_t& item) {
    size_t n = 64 + item.name.size() + item.alias.size() + item.host.size() + item.extra.size();
    for (const std::string& t : item.tags)
        n += 16 + t.size();
    return n;
}

void roster_store_t::recount(roster_t& roster) {
    roster.bytes = 64 + roster.name.size();
    for (const item_t& i : roster.items)
        roster.bytes += item_bytes(i);
}

uint64_t roster_store_t::answer_bound(const request_t& q) {
    switch (q.kind) {
    case 14: return 4 + uint64_t(q.items.size()) * (result_entry_bytes + strlen(full_text));
    case 15:
    case 16:
    case 17:
    case 18:
    case 20: return 4 + uint64_t(q.ids.size()) * result_entry_bytes;
    case 19: {
        uint64_t n = 4;
        for (const std::string& t : q.tag_names)
            n += result_entry_bytes + t.size();
        return n;
    }
    default: return 0;
    }
}

uint64_t roster_store_t::growth_bound(uint32_t owner, const request_t& q) {
    uint64_t tags = 0;
    for (const std::string& t : q.tag_names)
        tags += 16 + t.size();
    switch (q.kind) {
    case 2: return 64 + q.name.size();
    case 4: return q.name.size();
    case 6:
    case 8: return item_bytes(q.item);
    case 9: return 16 + q.tag.size();
    case 13: {
        const roster_t* r = find_roster(owner, q.roster_id);
        return r ? uint64_t(r->items.size()) * (16 + q.new_tag.size()) : 0;
    }
    case 14: {
        uint64_t n = 0;
        for (const item_t& i : q.items)
            n += item_bytes(i);
        return n;
    }
    case 17: return uint64_t(q.ids.size()) * tags;
    case 20: return uint64_t(q.ids.size()) * (16 + q.new_tag.size());
    default: return 0;
    }
}

roster_store_t::roster_t* roster_store_t::find_roster(uint32_t owner, uint64_t id) {
    for (roster_t& r : books(owner))
        if (r.id == id)
            return &r;
    return nullptr;
}

void roster_store_t::answer(uint32_t owner, base::prot::data_reader_t& r,
                            base::shared_buffer_t& out) {
    out = base::shared_buffer_t();
    request_t q;
    uint8_t revision = 0;
    r.read_u8(revision);
    r.read_u32(q.request_id);
    r.read_u8(q.kind);
    r.read_u64(q.value);
    if (!r.failed() && revision != packet_revision)
        r.on_overflow();
    if (r.failed())
        return;
    bool ok = true;
    auto item_block = [&] {
        uint8_t block = 0;
        r.read_u8(block);
        if (!r.failed() && block != item_revision)
            q.bad_item_revision = true;
        r.read_u64(q.roster_id);
    };
    switch (q.kind) {
    case kind_get_rosters: break;
    case kind_add_roster: ok = read_string(r, q.name); break;
    case kind_delete_roster: r.read_u64(q.roster_id); break;
    case kind_update_roster:
        r.read_u64(q.roster_id);
        ok = read_string(r, q.name);
        break;
    case kind_get_items: {
        item_block();
        r.read_u32(q.query_flags);
        uint8_t mode = 0;
        r.read_u8(mode);
        ok = read_string(r, q.filter_text) && read_strings(r, q.filter_tags);
        if (ok && (q.query_flags & query_bytes)) {
            uint8_t skipped = 0;
            r.read_u8(skipped);
            r.read_u8(skipped);
        }
        r.read_u32(q.offset);
        r.read_u32(q.limit);
        break;
    }
    case kind_add_item:
    case kind_update_item:
        item_block();
        ok = item_codec_t::read(r, q.kind == kind_add_item ? wire_extra : wire_id | wire_extra,
                                q.item);
        break;
    case kind_delete_item:
        r.read_u64(q.roster_id);
        r.read_u64(q.item.id);
        break;
    case kind_tag_item:
    case kind_untag_item:
        r.read_u64(q.roster_id);
        r.read_u64(q.item.id);
        ok = read_string(r, q.tag);
        break;
    case kind_get_tags:
        r.read_u64(q.roster_id);
        r.read_u64(q.tags_item_id);
        break;
    case kind_delete_tag:
        r.read_u64(q.roster_id);
        ok = read_string(r, q.tag);
        break;
    case kind_rename_tag:
        r.read_u64(q.roster_id);
        ok = read_string(r, q.tag) && read_string(r, q.new_tag);
        break;
    case kind_add_items: {
        item_block();
        uint32_t n = 0;
        // An item without id takes at least 20 bytes (five lengths or words).
        ok = read_count(r, 20, n);
        for (uint32_t i = 0; ok && i < n; ++i) {
            q.items.emplace_back();
            ok = item_codec_t::read(r, wire_extra, q.items.back());
        }
        break;
    }
    case kind_delete_items:
        r.read_u64(q.roster_id);
        ok = read_ids(r, q.ids);
        break;
    case kind_move_items:
        r.read_u64(q.source);
        r.read_u64(q.target);
        ok = read_ids(r, q.ids);
        break;
    case kind_tag_items:
    case kind_untag_items:
        r.read_u64(q.roster_id);
        ok = read_ids(r, q.ids) && read_strings(r, q.tag_names);
        break;
    case kind_delete_tags:
        r.read_u64(q.roster_id);
        ok = read_strings(r, q.tag_names);
        break;
    case kind_rename_tags:
        r.read_u64(q.roster_id);
        ok = read_ids(r, q.ids) && read_string(r, q.tag) && read_string(r, q.new_tag);
        break;
    default: break;  // no body
    }
    if (ok && q.bad_item_revision)
        r.on_overflow();
    if (!ok || r.failed()) {
        r.on_overflow();
        return;
    }

    reply_t reply;
    const auto fault_it = faults_.find(q.kind);
    const fault_t fault = fault_it == faults_.end() ? fault_t::none : fault_it->second;
    reply.wrong_item_revision = fault == fault_t::wrong_item_revision;
    uint8_t code = 0;
    const auto forced = failures_.find(q.kind);
    if (forced != failures_.end()) {
        code = forced->second;
    } else if (answer_bound(q) > body_budget ||
               owner_bytes(owner) + growth_bound(owner, q) > max_owner_bytes) {
        // Refused before anything changes.
        code = code_contents_limit;
    } else {
        code = serve(owner, q, reply);
        if (code == code_success && reply.bytes().readable() > body_budget) {
            // Only a listing can get here (the others were bounded above):
            // it changed nothing.
            code = code_contents_limit;
        }
        if (code == code_success) {
            if (q.kind == kind_add_roster)
                recount(books(owner).back());
            for (uint64_t id : {q.roster_id, q.source, q.target})
                if (roster_t* touched = id ? find_roster(owner, id) : nullptr)
                    recount(*touched);
        }
    }

    frame_builder_t f(roster_store_t::answer_type);
    f.out().write_u8(fault == fault_t::wrong_revision ? packet_revision - 1 : packet_revision);
    f.out().write_u32(q.request_id);
    f.out().write_u8(code);
    if (code == code_success) {
        f.out().write_u8(q.kind);
        f.out().write_u64(0);
        if (const uint8_t* body = reply.bytes().read_pointer())
            f.out().write_bytes(body, reply.bytes().readable());
    }
    out = f.take();
    if (fault == fault_t::truncated && out.size() > 4) {
        // Past the frame's head: the packet loses its last bytes.
        const uint32_t cut = out.size() > 12 ? 3 : 1;
        out = base::shared_buffer_t::from_bytes(out.data(), out.size() - cut);
    }
}

uint8_t roster_store_t::serve(uint32_t owner, const request_t& q, reply_t& reply) {
    base::prot::data_writer_t& w = reply.out();
    std::vector<roster_t>& list = books(owner);
    if (q.kind == 0 || q.kind > kind_rename_tags)
        return code_not_supported;
    if (q.kind == kind_get_rosters) {
        w.write_u32(uint32_t(list.size()));
        for (const roster_t& r : list) {
            w.write_u64(r.id);
            write_string(w, r.name);
            w.write_u16(r.attributes);
        }
        return code_success;
    }
    if ((q.kind == kind_add_roster || q.kind == kind_update_roster) &&
        q.name.size() > max_name_bytes)
        return code_contents_limit;
    if (q.kind == kind_add_roster) {
        if (list.size() >= max_rosters)
            return code_roster_limit;
        roster_t r;
        r.id = next_id_++;
        r.name = q.name;
        list.push_back(r);
        w.write_u64(r.id);
        return code_success;
    }
    if (q.kind == kind_move_items) {
        roster_t* from = find_roster(owner, q.source);
        roster_t* to = find_roster(owner, q.target);
        if (!from || !to)
            return code_not_found;
        w.write_u32(uint32_t(q.ids.size()));
        for (uint64_t id : q.ids) {
            auto it = std::find_if(from->items.begin(), from->items.end(),
                                   [&](const item_t& i) { return i.id == id; });
            uint8_t code = code_not_found;
            if (it != from->items.end() && to->items.size() < max_items) {
                to->items.push_back(*it);
                from->items.erase(it);
                code = code_success;
            } else if (it != from->items.end()) {
                code = code_contents_limit;
            }
            write_result(w, id, code, "");
        }
        return code_success;
    }
    roster_t* roster = find_roster(owner, q.roster_id);
    if (!roster)
        return code_not_found;
    switch (q.kind) {
    case kind_delete_roster: list.erase(list.begin() + (roster - list.data())); return code_success;
    case kind_update_roster: roster->name = q.name; return code_success;
    default: return serve_items(*roster, q, reply);
    }
}

uint8_t roster_store_t::serve_items(roster_t& roster, const request_t& q, reply_t& reply) {
    base::prot::data_writer_t& w = reply.out();
    auto find_item = [&](uint64_t id) -> item_t* {
        for (item_t& i : roster.items)
            if (i.id == id)
                return &i;
        return nullptr;
    };
    auto add_tag = [](item_t& item, const std::string& tag) {
        if (std::find(item.tags.begin(), item.tags.end(), tag) == item.tags.end())
            item.tags.push_back(tag);
    };
    auto remove_tag = [](item_t& item, const std::string& tag) {
        const auto end = std::remove(item.tags.begin(), item.tags.end(), tag);
        const bool had = end != item.tags.end();
        item.tags.erase(end, item.tags.end());
        return had;
    };
    switch (q.kind) {
    case kind_get_items: {
        const std::string filter = lower(q.filter_text);
        std::vector<const item_t*> hits;
        for (const item_t& i : roster.items) {
            // The searched text is built only for a filter: a plain page
            // request asks nothing of it.
            if (!filter.empty()) {
                const std::string text = std::to_string(i.client_id) + "\n" + lower(i.alias) +
                                         "\n" + lower(i.host) + "\n" + lower(i.name);
                if (text.find(filter) == std::string::npos)
                    continue;
            }
            bool tagged = true;
            for (const std::string& t : q.filter_tags)
                tagged = tagged && std::find(i.tags.begin(), i.tags.end(), t) != i.tags.end();
            if (tagged)
                hits.push_back(&i);
        }
        const bool with_tags = q.query_flags & query_with_tags;
        w.write_u8(reply.wrong_item_revision ? item_revision + 1 : item_revision);
        w.write_u32(with_tags ? answer_with_tags : 0);
        w.write_u32(uint32_t(hits.size()));
        const size_t from = std::min<size_t>(q.offset, hits.size());
        size_t n = std::min<size_t>(q.limit, hits.size() - from);
        // The page ends with the last item that fits the frame.
        uint64_t bytes = 1 + 4 + 4 + 4;
        for (size_t k = 0; k < n; ++k) {
            const item_t& i = *hits[from + k];
            uint64_t one = 8 + 4 + i.name.size() + 4 + 4 + i.alias.size() + 4 + i.host.size() + 4 +
                           i.extra.size();
            if (with_tags) {
                one += 4;
                for (const std::string& t : i.tags)
                    one += 4 + t.size();
            }
            if (bytes + one > body_budget) {
                n = k;
                break;
            }
            bytes += one;
        }
        w.write_u32(uint32_t(n));
        for (size_t k = from; k < from + n; ++k)
            item_codec_t::write(w, *hits[k], with_tags);
        return code_success;
    }
    case kind_add_item: {
        if (roster.items.size() >= max_items)
            return code_contents_limit;
        item_t item = q.item;
        item.id = next_id_++;
        item.tags.clear();
        roster.items.push_back(item);
        w.write_u64(item.id);
        return code_success;
    }
    case kind_delete_item: {
        item_t* item = find_item(q.item.id);
        if (!item)
            return code_not_found;
        roster.items.erase(roster.items.begin() + (item - roster.items.data()));
        return code_success;
    }
    case kind_update_item: {
        item_t* item = find_item(q.item.id);
        if (!item)
            return code_not_found;
        std::vector<std::string> tags = std::move(item->tags);
        *item = q.item;
        item->tags = std::move(tags);
        return code_success;
    }
    case kind_tag_item:
    case kind_untag_item: {
        item_t* item = find_item(q.item.id);
        if (!item)
            return code_not_found;
        if (q.kind == kind_tag_item)
            add_tag(*item, q.tag);
        else if (!remove_tag(*item, q.tag))
            return code_not_found;
        return code_success;
    }
    case kind_get_tags: {
        std::map<std::string, uint32_t> counts;
        if (q.tags_item_id != 0) {
            const item_t* item = find_item(q.tags_item_id);
            if (!item)
                return code_not_found;
            for (const std::string& t : item->tags)
                counts[t] = 1;
        } else {
            for (const item_t& i : roster.items)
                for (const std::string& t : i.tags)
                    ++counts[t];
        }
        w.write_u32(uint32_t(counts.size()));
        for (const auto& [name, count] : counts) {
            write_string(w, name);
            w.write_u32(count);
        }
        w.write_u64(q.tags_item_id);
        return code_success;
    }
    case kind_delete_tag:
    case kind_rename_tag: {
        bool found = false;
        for (item_t& i : roster.items) {
            if (!remove_tag(i, q.tag))
                continue;
            found = true;
            if (q.kind == kind_rename_tag)
                add_tag(i, q.new_tag);
        }
        return found ? code_success : code_not_found;
    }
    case kind_add_items: {
        w.write_u32(uint32_t(q.items.size()));
        for (const item_t& entry : q.items) {
            if (roster.items.size() >= max_items) {
                write_result(w, 0, code_contents_limit, full_text);
                continue;
            }
            item_t item = entry;
            item.id = next_id_++;
            item.tags.clear();
            roster.items.push_back(item);
            write_result(w, item.id, code_success, "");
        }
        return code_success;
    }
    case kind_delete_tags: {
        w.write_u32(uint32_t(q.tag_names.size()));
        for (size_t k = 0; k < q.tag_names.size(); ++k) {
            bool found = false;
            for (item_t& i : roster.items)
                found = remove_tag(i, q.tag_names[k]) || found;
            write_result(w, k, found ? code_success : code_not_found, q.tag_names[k]);
        }
        return code_success;
    }
    default: break;  // 15, 17, 18, 20: one result per item id
    }
    w.write_u32(uint32_t(q.ids.size()));
    for (uint64_t id : q.ids) {
        item_t* item = find_item(id);
        uint8_t code = item ? code_success : code_not_found;
        if (item && q.kind == kind_delete_items) {
            roster.items.erase(roster.items.begin() + (item - roster.items.data()));
        } else if (item && q.kind == kind_tag_items) {
            for (const std::string& t : q.tag_names)
                add_tag(*item, t);
        } else if (item && q.kind == kind_untag_items) {
            for (const std::string& t : q.tag_names)
                remove_tag(*item, t);
        } else if (item && q.kind == kind_rename_tags) {
            if (remove_tag(*item, q.tag))
                add_tag(*item, q.new_tag);
            else
                code = code_not_found;
        }
        write_result(w, id, code, "");
    }
    return code_success;
}

}  // namespace relay
