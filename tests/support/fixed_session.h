// tests/support/fixed_session.h: a desktop-session provider whose answers
// the test sets, installed for the object's life.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "base/system/session_provider.h"

namespace test {

class fixed_session_t : public base::session_provider_t {
public:
    // Session `number` of `user` on `display` (an X11 session unless told
    // otherwise); installs itself unless `install` is false, and puts the
    // provider before it back at the end.
    explicit fixed_session_t(uint32_t number, int64_t user = -2, std::string display = "",
                             bool install = true)
        : number_(number),
          user_(user == -2 ? int64_t(number) : user),
          display_(std::move(display)),
          installed_(install),
          previous_(base::session_provider_get()) {
        if (installed_)
            base::session_provider_set(this);
    }
    ~fixed_session_t() override {
        if (installed_)
            base::session_provider_set(previous_ == this ? nullptr : previous_);
    }

    uint32_t current_session() const override { return number_.load(); }
    int64_t active_user() const override { return user_.load(); }
    bool is_x11_session() const override { return x11_.load(); }
    bool is_x11_session_quick() const override { return x11_.load(); }
    bool is_available() const override { return true; }
    std::string display_name() const override { return display_; }

    // Another session becomes active (an X11 one unless `x11` is false),
    // and the listeners hear of it.
    void switch_to(uint32_t number, int64_t user, bool x11 = true) {
        x11_ = x11;
        user_ = user;
        number_ = number;
        notify_listeners();
    }

private:
    std::atomic<uint32_t> number_;
    std::atomic<int64_t> user_;
    const std::string display_;
    std::atomic<bool> x11_{true};
    const bool installed_;
    base::session_provider_t* previous_;
};

}  // namespace test
