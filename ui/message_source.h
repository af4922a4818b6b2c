// ui/message_source.h: where the user interface finds in-app messages.
// A placement (a channel) shows the message its source holds for it, hears
// when that changes, and tells the source when the user closed it or did
// something with it. The account layer's message store is the real
// source; tests give their own.
#pragma once

#include <cstdint>

#include "ui/message_record.h"

namespace ui {

// What a placement hears of its channel. Every operation has an empty
// default.
class channel_observer_t {
public:
    virtual ~channel_observer_t();
    // A complete message for this audience.
    virtual void on_message(const inapp_message_t& message);
    // The channel's message was dropped (disabled, or the store was reset).
    virtual void on_channel_disabled(uint32_t channel);
    // The service has no message for the channel.
    virtual void on_message_not_found(uint32_t channel);
    // The channel has a message that is incomplete or for another audience.
    virtual void on_message_unavailable(uint32_t channel);
};

// Any thread.
class message_source_t {
public:
    // Events of report_interaction.
    static constexpr uint8_t event_shown = 0;
    static constexpr uint8_t event_accepted = 1;
    static constexpr uint8_t event_declined = 2;

    virtual ~message_source_t();

    // Whether the channel holds a message that can be shown now.
    virtual bool is_ready(uint32_t channel) const = 0;
    // Copies that message into `out`; `out` is untouched otherwise.
    virtual bool find_message(uint32_t channel, inapp_message_t& out) const = 0;
    // A global observer hears of every channel until removed; one
    // registered for a channel hears its next notification only.
    virtual void add_observer(channel_observer_t* observer) = 0;
    virtual void observe_channel(uint32_t channel, channel_observer_t* observer) = 0;
    virtual void remove_observer(channel_observer_t* observer) = 0;
    // The user closed the channel's message: it is not shown again until
    // a new one arrives.
    virtual void dismiss_channel(uint32_t channel) = 0;
    // Shown, accepted or declined (event_*).
    virtual void report_interaction(uint8_t event, const inapp_message_t& message) = 0;
};

}  // namespace ui
