// The access list's text (a list setting anyone with write access to
// user or system configuration may edit) and a peer's alias (sent by the
// peer) meet in acl_allows_peer. The input is "<list>\n<alias>"; nothing
// may crash or hang, and an entry "*" admits every alias.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/config/config_store.h"
#include "base/text/string.h"
#include "service/admission/access_list.h"

namespace {

class acl_store_t final : public base::config_store_t {
public:
    explicit acl_store_t(base::string_t list) : list_(std::move(list)) {}
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        if (key == "qx.security.acl_enabled") {
            value = "true";
            return true;
        }
        if (key == "qx.security.acl_list") {
            value = list_;
            return true;
        }
        return false;
    }

private:
    base::string_t list_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const void* newline = memchr(text, '\n', size);
    const size_t split = newline ? size_t(static_cast<const char*>(newline) - text) : size;
    const base::string_t list = base::string_t::from_bytes(text, uint32_t(split));
    const base::string_t alias =
        newline ? base::string_t::from_bytes(text + split + 1, uint32_t(size - split - 1))
                : base::string_t();
    acl_store_t store(list);
    (void)service::acl_allows_peer(store, 123, alias);
    base::string_t with_star(list);
    with_star.append(";*:true");
    acl_store_t open_store(with_star);
    if (memchr(alias.c_str(), 0, alias.length()) == nullptr &&
        !service::acl_allows_peer(open_store, 123, alias))
        abort();
    return 0;
}
