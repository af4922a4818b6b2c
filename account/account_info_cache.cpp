#include "account/account_info_cache.h"

#include <cstring>

#include "base/config/config_binding.h"
#include "base/text/encoding.h"

namespace account {

namespace {

// The pieces of `text` between commas, empty ones skipped.
std::vector<base::string_t> split_skip_empty(const base::string_t& text) {
    std::vector<base::string_t> pieces;
    const char* s = text.c_str();
    uint32_t start = 0;
    for (uint32_t i = 0; i <= text.length(); ++i) {
        if (i == text.length() || s[i] == ',') {
            if (i > start)
                pieces.push_back(base::string_t::from_bytes(s + start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

}  // namespace

account_info_cache_owner_t::~account_info_cache_owner_t() = default;

account_info_cache_t::account_info_cache_t(base::config_store_t& store,
                                           account_info_cache_owner_t* owner)
    : logger_("account_info_cache"), store_(store), owner_(owner) {
    store_.watch_keys(key_info, this);
    store_.watch_keys(key_auth_methods, this);
    store_.watch_keys(key_oauth_providers, this);
    base::mutex_guard_t guard(mutex_);
    (void)read_info();
    (void)read_auth_methods();
    read_oauth_providers();
}

account_info_cache_t::~account_info_cache_t() { store_.unwatch_keys(this); }

quiver::i_base_t* account_info_cache_t::query_interface(const quiver::iid_t& id) {
    if (id == i_account_info_cache_t::iid || id == quiver::i_base_t::iid)
        return answer(static_cast<i_account_info_cache_t*>(this));
    return nullptr;
}

base::string_t account_info_cache_t::encode_value(const base::string_t& text) {
    base::shared_buffer_t bytes(text.length() + 1);
    std::memcpy(bytes.data(), text.c_str(), text.length());
    bytes.data()[text.length()] = 0;
    return base::to_hex(bytes);
}

base::string_t account_info_cache_t::decode_value(const base::string_t& stored) {
    if (stored.empty())
        return {};
    base::shared_buffer_t bytes = base::from_hex(stored);
    if (!bytes.has_storage())
        return {};
    const char* data = reinterpret_cast<const char*>(bytes.data());
    uint32_t begin = 0, end = bytes.size();
    if (end >= 3 && uint8_t(data[0]) == 0xef && uint8_t(data[1]) == 0xbb &&
        uint8_t(data[2]) == 0xbf)
        begin = 3;
    if (end > begin && data[end - 1] == 0)
        --end;
    return base::string_t::from_bytes(data + begin, end - begin);
}

base::string_t account_info_cache_t::auth_methods_text(const std::vector<uint8_t>& methods) {
    base::string_t text;
    for (uint8_t m : methods)
        text.append(base::string_t::format("%u,", unsigned(m)));
    return text;
}

bool account_info_cache_t::parse_auth_methods(const base::string_t& text,
                                              std::vector<uint8_t>& methods) {
    methods.clear();
    for (const base::string_t& piece : split_skip_empty(text)) {
        uint64_t value = 0;
        if (!base::string_to_u64(piece, value) || value > 255)
            return false;
        methods.push_back(uint8_t(value));
    }
    return true;
}

base::string_t account_info_cache_t::read_value(const char* key) const {
    base::string_t stored;
    if (!store_.get_from(base::config_store_t::all_layers, key, stored, nullptr, nullptr))
        return {};
    return decode_value(stored);
}

void account_info_cache_t::write_value(const char* key, const base::string_t& text) {
    if (!store_.set_text(user_conf_layer, key, encode_value(text)))
        logger_.error("%s could not be written", key);
}

bool account_info_cache_t::read_info() {
    const base::string_t text = read_value(key_info);
    if (text.empty())
        return false;
    return account_info_t::from_text(text, &info_);
}

bool account_info_cache_t::read_auth_methods() {
    if (parse_auth_methods(read_value(key_auth_methods), auth_methods_))
        return true;
    logger_.error("%s holds a code that is no login method", key_auth_methods);
    return false;
}

void account_info_cache_t::read_oauth_providers() {
    oauth_providers_ = split_skip_empty(read_value(key_oauth_providers));
}

account_info_t account_info_cache_t::get_account_info() {
    base::string_t relay_type;
    uint32_t type = 0;
    if (store_.get_from(base::config_store_t::all_layers, "qx.vexnet.relay.type", relay_type,
                        nullptr, nullptr) &&
        base::string_to_u32(relay_type, type) && type == 1)
        return account_info_t();
    base::mutex_guard_t guard(mutex_);
    return info_;
}

void account_info_cache_t::set_account_info(const account_info_t& info) {
    base::mutex_guard_t guard(mutex_);
    write_value(key_info, info.to_text());
}

std::vector<uint8_t> account_info_cache_t::get_auth_methods() {
    base::mutex_guard_t guard(mutex_);
    return auth_methods_;
}

void account_info_cache_t::set_auth_methods(const std::vector<uint8_t>& methods) {
    base::mutex_guard_t guard(mutex_);
    write_value(key_auth_methods, auth_methods_text(methods));
}

std::vector<base::string_t> account_info_cache_t::get_oauth_providers() {
    base::mutex_guard_t guard(mutex_);
    return oauth_providers_;
}

void account_info_cache_t::set_oauth_providers(const std::vector<base::string_t>& providers) {
    base::string_t text;
    for (size_t i = 0; i < providers.size(); ++i) {
        if (i != 0)
            text.append(",");
        text.append(providers[i]);
    }
    base::mutex_guard_t guard(mutex_);
    write_value(key_oauth_providers, text);
}

void account_info_cache_t::on_key_changed(const base::string_t& key, int32_t) {
    if (key == key_info) {
        {
            base::mutex_guard_t guard(mutex_);
            (void)read_info();
        }
        if (owner_)
            owner_->info_changed();
    } else if (key == key_auth_methods) {
        {
            base::mutex_guard_t guard(mutex_);
            (void)read_auth_methods();
        }
        if (owner_)
            owner_->auth_methods_changed();
    } else if (key == key_oauth_providers) {
        {
            base::mutex_guard_t guard(mutex_);
            read_oauth_providers();
        }
        if (owner_)
            owner_->oauth_providers_changed();
    }
}

}  // namespace account
