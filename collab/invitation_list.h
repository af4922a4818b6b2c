// collab/invitation_list.h: a persistent list of invitations kept under one
// key of the user's configuration (layer 7): the created or the received
// invitations of the front end, and the step that uses up a created one
// when its invitee connects with its token.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "collab/invitation_packets.h"

namespace base {
class config_store_t;
}

namespace collab {

// The keys of the front end's two lists.
inline constexpr const char* created_list_key = "qx.invite.created_list_encrypted";
inline constexpr const char* received_list_key = "qx.invite.received_list_encrypted";

// Stored form: the lower-case hex of the UTF-8 text in which the records'
// list forms follow each other, separated by ';'; an empty list is the
// empty value. Not locked: one thread at a time.
class invitation_list_t {
public:
    static constexpr int32_t layer = 7;

    // `store` borrowed for the list's life; may be null (nothing is read
    // or written).
    invitation_list_t(base::config_store_t* store, const char* key);

    // Replaces the records by those stored; a missing or malformed value
    // gives an empty list, malformed fields their defaults.
    void load();
    // Writes the records to the key in layer 7; false when the store
    // refused the write.
    bool save();
    // Removes every expired record, then saves (also when none was).
    void purge_expired();
    // Removes the first record with `token` and saves; nothing when none.
    void remove(const base::shared_buffer_t& token);
    void append(const invitation_t& record);
    // Uses up the first record with `token`: true, and the record gone,
    // only when it is for `client_id` and still valid; otherwise false and
    // the record stays.
    bool redeem(const base::shared_buffer_t& token, uint32_t client_id);

    // The stored value of `records` (for tests and benchmarks).
    static base::string_t encode(std::vector<invitation_t>& records);
    // The records of a stored value.
    static std::vector<invitation_t> decode(const base::string_t& value);

    std::vector<invitation_t>& records() { return records_; }
    uint32_t count() const { return uint32_t(records_.size()); }

private:
    int32_t find(const base::shared_buffer_t& token);

    base::config_store_t* store_;
    base::string_t key_;
    std::vector<invitation_t> records_;
};

}  // namespace collab
