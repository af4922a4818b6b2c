#include "collab/invitation_list.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/config/config_store.h"
#include "base/text/encoding.h"

namespace collab {

invitation_list_t::invitation_list_t(base::config_store_t* store, const char* key)
    : store_(store), key_(key) {}

base::string_t invitation_list_t::encode(std::vector<invitation_t>& records) {
    std::string text;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i)
            text += ';';
        text += records[i].serialize().c_str();
    }
    if (text.empty())
        return base::string_t();
    return base::to_hex(base::shared_buffer_t::from_bytes(text.data(), uint32_t(text.size())));
}

std::vector<invitation_t> invitation_list_t::decode(const base::string_t& value) {
    std::vector<invitation_t> out;
    if (value.empty())
        return out;
    const base::shared_buffer_t bytes = bytes_of_hex(value.c_str(), value.length());
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const size_t length = bytes.size();
    if (length == 0)
        return out;
    out.reserve(size_t(std::count(text, text + length, ';')) + 1);
    size_t start = 0;
    while (start <= length) {
        const void* at = std::memchr(text + start, ';', length - start);
        const size_t end = at ? size_t(static_cast<const char*>(at) - text) : length;
        if (end > start)
            out.push_back(invitation_t::parse(text + start, end - start));
        start = end + 1;
    }
    return out;
}

void invitation_list_t::load() {
    records_.clear();
    base::string_t value;
    if (store_ && store_->get_from(base::config_store_t::all_layers, key_, value, nullptr, nullptr))
        records_ = decode(value);
}

bool invitation_list_t::save() { return store_ && store_->set_text(layer, key_, encode(records_)); }

void invitation_list_t::purge_expired() {
    std::vector<invitation_t> kept;
    for (invitation_t& r : records_)
        if (!r.expired())
            kept.push_back(r);
    records_.swap(kept);
    (void)save();
}

int32_t invitation_list_t::find(const base::shared_buffer_t& token) {
    for (size_t i = 0; i < records_.size(); ++i)
        if (records_[i].token() == token)
            return int32_t(i);
    return -1;
}

void invitation_list_t::remove(const base::shared_buffer_t& token) {
    const int32_t i = find(token);
    if (i < 0)
        return;
    records_.erase(records_.begin() + i);
    (void)save();
}

void invitation_list_t::append(const invitation_t& record) {
    records_.push_back(record);
    (void)save();
}

bool invitation_list_t::redeem(const base::shared_buffer_t& token, uint32_t client_id) {
    if (token.size() == 0)
        return false;
    const int32_t i = find(token);
    if (i < 0)
        return false;
    const invitation_t& r = records_[size_t(i)];
    if (r.client_id() != client_id || r.expired())
        return false;
    records_.erase(records_.begin() + i);
    (void)save();
    return true;
}

}  // namespace collab
