#include "ui/server_time_source.h"

namespace ui {

server_time_listener_t::~server_time_listener_t() = default;
server_time_source_t::~server_time_source_t() = default;

}  // namespace ui
