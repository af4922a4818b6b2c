// ui/message_source.cpp: the empty defaults of the message observers.
#include "ui/message_source.h"

namespace ui {

channel_observer_t::~channel_observer_t() = default;
void channel_observer_t::on_message(const inapp_message_t&) {}
void channel_observer_t::on_channel_disabled(uint32_t) {}
void channel_observer_t::on_message_not_found(uint32_t) {}
void channel_observer_t::on_message_unavailable(uint32_t) {}

message_source_t::~message_source_t() = default;

}  // namespace ui
