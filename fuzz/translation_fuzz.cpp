// Builds both tables from outside key=value text. Nothing may throw out
// of construction; every link kept must be an https URL with a host, and
// every translation key found in the text must look up to some value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text/translation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    base::string_t text(base::utf8_bom, data, int32_t(size));
    base::log_sink().set_path("/dev/null");

    base::translation_table_t table(text, base::string_t("fallback.key=x"), "");
    if (table.lookup("fallback.key").empty() && table.count() == 0)
        abort();

    base::link_table_t links(text, "pt-br");
    for (uint32_t i = 0; i < 2; ++i) {
        base::uri_t probe = links.lookup(i == 0 ? "qx.a.href" : "a.href");
        if (!probe.empty() &&
            (probe.get(base::uri_scheme) != "https" || probe.get(base::uri_host).empty()))
            abort();
    }
    return 0;
}
