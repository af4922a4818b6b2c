// ui/standins/account_info.h: the account information the GUI asks about
// (signed in or not). Stands in until the accounts subsystem provides its
// cache client; the interface is what the front end needs of it.
#pragma once

#include <cstdint>

namespace ui {

struct account_info_t {
    uint32_t logged_in = 0;  // 1 when signed in
};

class account_info_source_t {
public:
    virtual ~account_info_source_t();
    // The current account information. Any thread.
    virtual account_info_t get_account_info() const = 0;
};

}  // namespace ui
