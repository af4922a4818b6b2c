// Configuration files are written by other processes (and by hand): parse
// any bytes, then check that writing the table and reading it back gives
// the same table, and that no value spans lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/config/config_table.h"
#include "app/config/config_value.h"
#include "base/text/string.h"

namespace {

void check(bool ok) {
    if (!ok)
        abort();
}

bool same(const base::string_t& a, const base::string_t& b) {
    return a.length() == b.length() && memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::ensure_utf8_locale();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);

    app::config_table_t table;
    app::config_parse_text(bytes, size, table);
    for (const app::config_pair_t& entry : table.entries()) {
        check(app::config_key_is_valid(entry.name));
        const std::string encoded = app::config_encode_value(entry.value);
        check(encoded.find('\n') == std::string::npos && encoded.find('\r') == std::string::npos);
    }
    const std::string text = app::config_format_text(table);
    app::config_table_t back;
    app::config_parse_text(text.data(), text.size(), back);
    check(back.count() == table.count());
    for (uint32_t i = 0; i < table.count(); ++i) {
        check(same(back.entries()[i].name, table.entries()[i].name));
        check(same(back.entries()[i].value, table.entries()[i].value));
    }

    // The same bytes as a list setting: formatting and parsing again is
    // stable.
    const base::string_t list_text = base::string_t::from_bytes(bytes, uint32_t(size));
    app::config_pairs_t pairs, again;
    app::config_list_t::parse(list_text, pairs);
    app::config_list_t::parse(app::config_list_t::format(pairs), again);
    check(again.size() == pairs.size());
    return 0;
}
