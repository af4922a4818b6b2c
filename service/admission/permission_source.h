// service/admission/permission_source.h: what the service decided a session may do,
// carried to the backend (IPC 0x0d): nothing yet, a text, a profile id, a
// whole profile or a byte buffer; its binary form (big-endian), hex form
// and text form ("<index>|<payload>"), and the choice of the default
// profile.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "service/admission/permission_profile.h"

namespace base {
class config_store_t;
namespace prot {
class data_reader_t;
class data_writer_t;
}  // namespace prot
}  // namespace base

namespace service {

class permission_source_t {
public:
    enum kind_t : int32_t {
        kind_none = -1,
        kind_text = 0,
        kind_profile_id = 1,
        kind_profile = 2,
        kind_buffer = 3,
    };

    permission_source_t();  // kind -1
    static permission_source_t from_text(const base::string_t& text);
    static permission_source_t from_profile_id(const base::string_t& id);
    explicit permission_source_t(const permission_profile_t& profile);
    // The storage is shared, not copied.
    explicit permission_source_t(const base::shared_buffer_t& buffer);

    int32_t kind() const { return kind_; }
    bool is_text() const { return kind_ == kind_text; }
    const base::string_t& text() const { return text_; }
    const permission_profile_t& profile() const { return profile_; }
    const base::shared_buffer_t& buffer() const { return buffer_; }

    // u32 kind, then a string (kinds 0 and 1), the profile's text form as
    // a string (2) or a length-prefixed buffer (3); other kinds: nothing.
    void write(base::prot::data_writer_t& writer) const;
    // The reverse. A short stream leaves the reader failed (nothing large
    // is allocated: lengths are checked against the bytes present); a
    // profile text that does not parse throws base::strconv_exception_t
    // ("app::permission_profile_t"); any other kind is kept as read.
    void read(base::prot::data_reader_t& reader);
    base::string_t to_hex() const;
    // False (this unchanged) when the text is not hex or the form is short.
    [[nodiscard]] bool from_hex(const base::string_t& hex);

    // "<index>|<payload>" (no "|": both are the whole text). Index 1: the
    // default profile, true. Index 2: the first listed profile whose
    // digest text equals the payload, true; else false. Index 0: target
    // becomes an empty text, false. Anything else (empty, not a number,
    // above 255, 3..255): false, target unchanged.
    [[nodiscard]] static bool parse_text(base::config_store_t& config, const base::string_t& text,
                                         permission_source_t& target);

private:
    int32_t kind_ = kind_none;
    base::string_t text_;
    permission_profile_t profile_;
    base::shared_buffer_t buffer_;
};

// The other name of the same record.
using session_grant_t = permission_source_t;

// Kind 1 naming "_default" when it is defined, not removed and enabled;
// else the first listed profile; else throws base::invalid_state_exception_t
// ("No Profile found!").
permission_source_t select_default_profile(base::config_store_t& config);

}  // namespace service
