// The cached client configuration is text in system.conf, which anyone who
// can write that file may change: any text goes through load_cached, the
// overlay it installs must serve reads, listings and a new installation,
// and nothing that fails the check (no key is configured) may change a
// read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/config/vxcl_config_store.h"
#include "base/log/log.h"
#include "base/text/string.h"

namespace {

void check(bool ok) {
    if (!ok)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::ensure_utf8_locale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    app::vxcl_config_store_t store;
    static const std::string defaults = "qx.ui.lang=\nqx.a=1\n";
    store.add_table_layer(1, defaults.data(), defaults.size());
    // A text layer holds no line breaks: the input is cut at the first.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find_first_of("\n\r"));
    const std::string table = "qx.vxcl.cached_config.v1=" + text + "\n";
    store.add_table_layer(5, table.data(), table.size());
    store.load_cached();
    const auto overlay = store.overlay();
    check(overlay != nullptr);
    // Without a key every entry is emptied.
    for (const auto& e : overlay->entries)
        check(e.items.empty());
    base::string_t value;
    int32_t layer = 0;
    check(store.get("qx.a", value, nullptr, &layer) && value == "1" && layer == 1);
    base::config_pairs_t pairs;
    store.list_keys(pairs, "qx.");
    store.apply(overlay);
    return 0;
}
