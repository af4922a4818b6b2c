// ui/settings/password_rating.h: the live rating of the set-password
// dialog: whether the two typed texts match, how strong the longer one is,
// and whether a profile already uses it. Plain functions: any thread.
#pragma once

#include "base/text/string.h"
#include "base/threads/callback.h"

namespace settings {

enum class password_rating_t {
    not_matching,
    weak,
    in_use,
    medium,
    safe,
};

struct password_verdict_t {
    password_rating_t rating = password_rating_t::weak;
    bool ok_enabled = false;  // the dialog's OK button
};

// Whether some profile (removed ones too) already has this password.
using password_in_use_t = base::callback_t<bool(const base::string_t&)>;

// `first` and `second`: the two entries' texts (bytes). The longer one is
// rated. Weak below 8 bytes, below a score of 20, or common; safe from 10
// bytes with a score above 30; else medium. `in_use` is only asked about a
// password that is not weak.
password_verdict_t rate_passwords(const base::string_t& first, const base::string_t& second,
                                  const password_in_use_t& in_use);

// The translation key and background colour ("#RRGGBB") of a rating.
const char* password_rating_key(password_rating_t rating);
const char* password_rating_colour(password_rating_t rating);

}  // namespace settings
