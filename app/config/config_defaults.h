// app/config/config_defaults.h: the built-in tables, in the file format of
// app/config/config_table.h.
#pragma once

#include <string>

namespace app {

// Layer 1: the default of every key that a binding reads. A typed read of
// a key that no layer holds ends the process, so a new bound key needs its
// line here.
const std::string& config_default_table();

// Layer 12 (locked): the definitions of the four built-in permission
// profiles, and nothing else.
const std::string& config_profile_table();

// The permission words of the profile keys, by permission index (17).
extern const char* const config_permission_words[17];

}  // namespace app
