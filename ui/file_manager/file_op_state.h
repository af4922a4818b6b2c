// ui/file_manager/file_op_state.h: the engine's job record as the
// operation rows read it.
#pragma once

#include "ui/file_op_item.h"

namespace file_transfer {
class file_transfer_t;
}

namespace file_manager {

// Kind, state, counters, elapsed time, id, first and last entry and
// folder; a failed job's reason is its last error.
ui::file_op_state_t file_op_state_of(const file_transfer::file_transfer_t& job);

}  // namespace file_manager
