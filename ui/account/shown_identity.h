// ui/account/shown_identity.h: what a client shows of itself to the other
// side of a session: its address (alias, else client ID), a display name
// and a picture, as the privacy settings choose. shown_identity_t keeps
// them current as the settings change and tells one listener;
// shown_name and shown_picture compute them once. The picture shown to
// peers is at most 256 x 256 pixels (a larger one is scaled down, its
// aspect kept), so a large photo never goes to every peer.
#pragma once

#include <cstdint>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/threads/lock.h"
#include "ui/account/account_picture.h"

namespace account {

class i_identity_listener_t {
public:
    virtual ~i_identity_listener_t() = default;
    virtual void on_identity_changed() = 0;
};

// Where the pictures are looked for; tests point them elsewhere.
struct identity_places_t {
    picture_places_t account;
    // The custom picture; empty: "user.png" in the user's data folder.
    base::string_t custom_picture;
};

constexpr int32_t max_shown_side = 256;

class shown_identity_t {
public:
    // `listener` (may be null) and `config` are borrowed for the object's
    // life. Computes everything once; the listener hears only after start.
    shown_identity_t(i_identity_listener_t* listener, base::config_store_t& config,
                     bool with_picture, identity_places_t places = {});
    shown_identity_t(const shown_identity_t&) = delete;
    shown_identity_t& operator=(const shown_identity_t&) = delete;
    ~shown_identity_t();

    // From now on every recomputation tells the listener; this one too.
    void start();
    // What a change of any of the six keys runs.
    void recompute();

    uint32_t client_id() const;
    base::string_t address_text() const;
    base::string_t name() const;
    // PNG bytes; empty without a picture.
    base::shared_buffer_t picture() const;

private:
    void update_name();
    void update_picture();

    base::logger_t logger_;
    bool started_ = false;
    i_identity_listener_t* listener_;
    base::config_store_t& config_;
    const bool with_picture_;
    const identity_places_t places_;
    uint32_t client_id_ = 0;
    base::string_t address_text_ = "-";
    base::string_t name_ = "-";
    base::shared_buffer_t picture_;
    mutable base::recursive_mutex_t lock_;
    // Last: they call recompute, which uses everything above.
    base::config_watch_t id_watch_, alias_watch_, name_show_watch_, name_watch_, image_show_watch_,
        trigger_watch_;
};

// The display name: "qx.privacy.name" when "qx.privacy.name.show" is 2
// (even empty), else the login name of the process's user. A bad stored
// number throws base::strconv_exception_t.
base::string_t shown_name(base::config_store_t& config);
// By "qx.privacy.image.show": 1 the desktop's picture of the user, 2 the
// custom picture, else none; null for any failure. At most 256 x 256.
base::ref_ptr_t<codec::image_t> shown_picture(base::config_store_t& config,
                                              const identity_places_t& places = {});
// The picture shown when the chosen one is hidden or missing: 200 x 200.
base::ref_ptr_t<codec::image_t> builtin_picture();

}  // namespace account
