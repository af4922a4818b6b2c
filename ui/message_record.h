// ui/message_record.h: the in-app message record: a short notice the
// network hands the client for one placement (channel) of the user
// interface, its tests (expired, complete, audience) and its one-line
// text form, in which the message store keeps it in the settings.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"

namespace ui {

// The items with `separator` between neighbours; empty when the list or
// the whole result is empty.
base::string_t string_list_join(const base::string_list_t& list, const base::string_t& separator);

class inapp_message_t {
public:
    // An expiry that marks a message that expired and was dealt with.
    static constexpr uint64_t expired_and_handled = ~uint64_t(0);
    enum kind_t : uint32_t { kind_text = 0, kind_picture = 1, kind_picture_text = 2 };
    // display_flags bit 1: shown as new.
    static constexpr uint64_t display_new = 0x2;

    inapp_message_t();

    // Expired at `now_us` (microseconds since 1970), or marked handled.
    bool is_expired(uint64_t now_us) const;
    bool is_expired() const;
    // Whether it holds what its kind needs to be shown (on channel 104: a
    // text, whatever the kind).
    bool is_complete() const;
    // Display flags bit 2 alone hides it; bit 3 (with or without 2) or
    // neither shows it.
    bool is_for_audience() const;

    // Fields joined by ","; the optional ones by kind. `id`, `language` and
    // `tracking_id` are written as they are (the network's identifiers
    // hold no "," or ";"); texts are hex of their bytes and a zero byte.
    base::string_t to_text() const;
    // Throws base::exception_t ("unexpected end of data") when a field is
    // missing and base::strconv_exception_t for a bad number.
    static inapp_message_t from_text(const base::string_t& text);

    // Every field but picture, image_name and fresh.
    bool same_text_form(const inapp_message_t& other) const;

    base::string_t id;
    base::string_t language;
    uint32_t channel = 0;
    uint32_t extra_color = 0;
    uint32_t title_color = 0;
    uint32_t text_color = 0;
    uint16_t value0 = 0;
    uint32_t kind = 0;
    base::string_t title;
    base::string_t text;
    base::string_t image_name;
    base::shared_buffer_t picture;
    base::string_t link;
    uint64_t expiry = 0;
    uint64_t display_flags = 0;
    uint64_t report_flags = 0;
    uint32_t value1 = 0;
    uint32_t delay_s = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    base::string_t tracking_id;
    base::string_map_t parameters;
    bool fresh = false;
};

// The parameters' own text form: key "=" value, joined by ","; and back
// (an item that starts with "=" or holds none is skipped; the first of a
// key wins).
base::string_t parameters_text(const base::string_map_t& parameters);
base::string_map_t parameters_from_text(const base::string_t& text);

}  // namespace ui
