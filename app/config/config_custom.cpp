// app/config/config_custom.cpp: lookup in the embedded custom-client table.
#include "app/config/config_custom.h"

#include <cstring>

#include "app/config/config_table.h"

namespace app {
namespace {

const custom_entry_t* entries_ = nullptr;
uint32_t entry_count_ = 0;

}  // namespace

void set_custom_entries(const custom_entry_t* entries, uint32_t count) {
    entries_ = entries;
    entry_count_ = entries ? count : 0;
}

const custom_entry_t* find_custom_entry(const char* name) {
    if (!name)
        return nullptr;
    for (uint32_t i = 0; i < entry_count_; ++i)
        if (entries_[i].name && strcmp(entries_[i].name, name) == 0)
            return &entries_[i];
    return nullptr;
}

bool custom_client_present() {
    return find_custom_entry("custom_defaults") != nullptr ||
           find_custom_entry("custom_overrides") != nullptr;
}

base::string_t custom_client_id() {
    for (const char* table_name : {"custom_overrides", "custom_defaults"}) {
        const custom_entry_t* entry = find_custom_entry(table_name);
        if (!entry)
            continue;
        config_table_t table;
        config_parse_text(reinterpret_cast<const char*>(entry->data), entry->length, table);
        if (const base::string_t* id = table.find("qx.custom_client_id"))
            return *id;
    }
    return base::string_t();
}

}  // namespace app
