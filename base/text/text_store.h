// base/text/text_store.h: the per-thread result buffer of the system's text
// store. Texts fetched from the store come back in this buffer, so code
// that calls out while holding such a text saves and restores it.
#pragma once

#include <cstdint>

namespace base {

// The calling thread's buffer, text_store_buffer_size() bytes, zeroed when
// the thread first touches it. Valid until the thread ends.
char* text_store_buffer();
// Always 1024.
uint32_t text_store_buffer_size();

}  // namespace base
