// ui/settings/acl_rules.h: what an edit of one row of the access list does
// to the stored list: the typed text trimmed, refused when empty, already
// listed or holding a separator, else stored in place of the row's old
// name. One thread (the page's).
#pragma once

#include "base/text/string.h"

namespace base {
class config_list_t;
}

namespace settings {

enum class acl_edit_t {
    unchanged,  // the trimmed text is the old one: nothing written
    accepted,   // the old name left the list, the new one came in
    refused,    // the row goes, the list stays
};

// Blanks (space, tab, line feed, vertical tab, form feed, carriage return)
// cut from both ends.
base::string_t acl_trim(const base::string_t& text);
// Not empty and without ":", ";" and ",".
bool acl_name_valid(const base::string_t& name);
// `old_name`: the row's text before the edit ("" for a new row).
acl_edit_t acl_apply_edit(base::config_list_t& list, const base::string_t& old_name,
                          const base::string_t& typed);

}  // namespace settings
