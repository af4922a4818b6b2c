#include "base/text/text_store.h"

namespace base {
namespace {
constexpr uint32_t buffer_size = 1024;
thread_local char buffer[buffer_size];
}  // namespace

char* text_store_buffer() { return buffer; }
uint32_t text_store_buffer_size() { return buffer_size; }

}  // namespace base
