// app/config/config_custom.h: the custom-client data embedded in the program
// (named byte blocks: "custom_defaults", "custom_overrides", "custom_icon",
// "custom_logo", ...). A plain build embeds nothing.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace app {

struct custom_entry_t {
    const char* name;
    const uint8_t* data;
    uint32_t length;
};

// Installs the embedded table: once, at start, before other threads read
// it. The entries are borrowed and must outlive the process's use (the
// build's generated table is static). Null clears it.
void set_custom_entries(const custom_entry_t* entries, uint32_t count);

// The entry of that name, or null.
const custom_entry_t* find_custom_entry(const char* name);

// Whether a custom-client table ("custom_defaults" or "custom_overrides")
// is embedded.
bool custom_client_present();

// "qx.custom_client_id" of the embedded tables (overrides first), empty
// when there is none.
base::string_t custom_client_id();
inline base::string_t get_custom_client_id() { return custom_client_id(); }

}  // namespace app
