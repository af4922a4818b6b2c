#include "ui/settings/acl_rules.h"

#include <cstring>
#include <string>

#include "base/config/config_binding.h"

namespace settings {

base::string_t acl_trim(const base::string_t& text) {
    const std::string s = text.c_str();
    const char* blanks = " \t\n\v\f\r";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return base::string_t();
    const size_t last = s.find_last_not_of(blanks);
    return base::string_t(s.substr(first, last - first + 1).c_str());
}

bool acl_name_valid(const base::string_t& name) {
    return !name.empty() && !strpbrk(name.c_str(), ":;,");
}

acl_edit_t acl_apply_edit(base::config_list_t& list, const base::string_t& old_name,
                          const base::string_t& typed) {
    const base::string_t name = acl_trim(typed);
    if (name == old_name)
        return acl_edit_t::unchanged;
    base::string_t existing;
    if (!acl_name_valid(name) || list.get(name, existing))
        return acl_edit_t::refused;
    if (!old_name.empty())
        list.remove(old_name);
    (void)list.set(name, base::string_t("true"));
    return acl_edit_t::accepted;
}

}  // namespace settings
