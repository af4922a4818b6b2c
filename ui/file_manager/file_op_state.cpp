// ui/file_manager/file_op_state.cpp
#include "ui/file_manager/file_op_state.h"

#include "session/file_transfer/transfer_record.h"

namespace file_manager {

ui::file_op_state_t file_op_state_of(const file_transfer::file_transfer_t& job) {
    ui::file_op_state_t s;
    s.type = job.kind();
    s.state = job.state();
    s.total_bytes = job.total_bytes;
    s.done_bytes = job.done_bytes;
    s.files = job.files;
    s.folders = job.folders;
    s.done_count = job.done_count;
    s.error_code = job.last_error;
    s.reason = job.last_error;
    s.elapsed_ms = job.elapsed_ms();
    s.id = job.id();
    if (const file_transfer::file_entry_t* e = job.first_entry())
        s.first = ui::file_op_entry_t{e->name(), e->is_folder()};
    if (const file_transfer::file_entry_t* e = job.last_entry())
        s.last = ui::file_op_entry_t{e->name(), e->is_folder()};
    s.folder = job.folder();
    return s;
}

}  // namespace file_manager
