// A permission source arrives in IPC 0x0d from another process (binary
// form) and as "<index>|<payload>" text. The first byte picks the form;
// neither may crash, and what reads back writes a form that reads back to
// itself. Texts lose a trailing NUL and a leading byte-order mark each
// time they are read, so texts holding a NUL are left out of that check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "service/admission/permission_source.h"

namespace {

// A configuration without layers: every profile look-up misses.
class empty_store_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t&, base::string_t&, uint8_t*,
                  void*) const override {
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 16))
        return 0;
    const uint8_t* body = data + 1;
    const uint32_t n = uint32_t(size - 1);
    if (data[0] & 1) {
        empty_store_t store;
        service::permission_source_t target;
        const base::string_t text =
            base::string_t::from_bytes(reinterpret_cast<const char*>(body), n);
        try {
            (void)service::permission_source_t::parse_text(store, text, target);
        } catch (const base::invalid_state_exception_t&) {
            // index 1 without any profile: "No Profile found!"
        }
        return 0;
    }
    base::prot::data_reader_be_t reader(body, n);
    service::permission_source_t source;
    try {
        source.read(reader);
    } catch (const base::strconv_exception_t&) {
        return 0;
    }
    if (reader.failed())
        return 0;
    const base::string_t& text = source.text();
    if (memchr(text.c_str(), 0, text.length()) || memchr(text.c_str(), 0xef, text.length()))
        return 0;
    const base::string_t once = source.to_hex();
    service::permission_source_t again;
    if (!again.from_hex(once) || again.to_hex() != once)
        abort();
    return 0;
}
