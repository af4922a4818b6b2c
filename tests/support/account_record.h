// tests/support/account_record.h: the account record a desktop session's
// account cache keeps in its user's file, read back as the tray stores it:
// what runs that sign in through a real service check.
#pragma once

#include <string>

#include "account/account_info.h"
#include "account/account_info_cache.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace test {

// The record in the user file `user_conf`; an empty one (state 0) while
// there is none.
inline account::account_info_t stored_account(const std::string& user_conf) {
    account::account_info_t info;
    const std::string conf = read_file(user_conf);
    const std::string key = std::string(account::account_info_cache_t::key_info) + "=";
    const size_t at = conf.find(key);
    if (at == std::string::npos)
        return info;
    const size_t end = conf.find('\n', at);
    const std::string hex = conf.substr(at + key.size(), end - at - key.size());
    const base::string_t text = account::account_info_cache_t::decode_value(hex.c_str());
    (void)account::account_info_t::from_text(text, &info);
    return info;
}

// Whether the record in `user_conf` reached `state` within the ceiling.
inline bool wait_account_state(const std::string& user_conf, uint8_t state) {
    return wait_until([&] { return stored_account(user_conf).state == state; });
}

}  // namespace test
