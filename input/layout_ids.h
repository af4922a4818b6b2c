// input/layout_ids.h: the keyboard layout ids both peers of a session speak
// of (1 to 164, each with a fixed name; 0 "unknown"), the mapping from an XKB
// layout and variant to an id, and the process-wide id of the layout active
// on the controlled display.
#pragma once

#include <cstdint>

#include "input/keyboard.h"

namespace input {

// The process-wide current layout id (0 unknown); any thread.
uint32_t current_layout_id();
void set_current_layout_id(uint32_t id);

// The id of an XKB layout and variant (compared whole and case-sensitively);
// 0 when the table has no answer.
uint32_t layout_id_of(const keyboard_layout_t& layout);
// The id's name; "unknown" outside 1..164.
const char* layout_name(uint32_t id);

// Table sizes, for consistency checks: named ids, XKB layouts, XKB rows
// (variant or any-variant entries) and distinct ids reachable from them.
struct layout_table_stats_t {
    uint32_t names = 0;
    uint32_t layouts = 0;
    uint32_t rows = 0;
    uint32_t reachable_ids = 0;
};
layout_table_stats_t layout_table_stats();

}  // namespace input
