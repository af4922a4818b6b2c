// ui/settings/password_rating.h: the live rating of the set-password
// dialog: whether the two typed texts match, how strong the longer one is,
// and whether a profile already uses it. Plain functions: any thread.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "service/admission/profile_store.h"

namespace base {
class config_store_t;
}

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

// Whether some profile (disabled and removed ones too) already has a
// password, for a dialog that asks at every keystroke: the profiles'
// digests are read once and again only after a profile key changed, so a
// keystroke costs one digest per profile with a password. The digests
// are wiped when read again and when the index goes. GUI thread; the
// store may tell of a change on any thread.
class profile_password_index_t : private service::profile_change_observer_t {
public:
    // `config` is borrowed and outlives the index.
    explicit profile_password_index_t(base::config_store_t& config);
    profile_password_index_t(const profile_password_index_t&) = delete;
    profile_password_index_t& operator=(const profile_password_index_t&) = delete;
    ~profile_password_index_t() override;

    bool in_use(const base::string_t& password);

private:
    void on_profiles_changed(const base::string_t& key, int32_t layer) override;
    void forget();

    std::atomic<bool> stale_{true};
    std::vector<std::pair<base::shared_buffer_t, base::shared_buffer_t>> digests_;
    // Last: its watch ends first.
    service::permission_profile_store_t store_;
};

// The translation key and background colour ("#RRGGBB") of a rating.
const char* password_rating_key(password_rating_t rating);
const char* password_rating_colour(password_rating_t rating);

}  // namespace settings
