// session/file_transfer/error_text.h: the file manager's texts of the io
// codes of failed operations and transfers.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace base {
class translation_table_t;
}

namespace file_transfer {

// "qx.file_manager.error.ok" ... "qx.file_manager.error.timed_out"; codes
// 8, 12, 14 and unknown values share "qx.file_manager.error.unknown".
const char* file_manager_error_key(int32_t code);
// The English text of the code's key.
const char* file_manager_error_english(int32_t code);
// The translation of the code's key in `table`, the English text when the
// table is null or lacks the key.
base::string_t file_manager_error_text(const base::translation_table_t* table, int32_t code);

}  // namespace file_transfer
