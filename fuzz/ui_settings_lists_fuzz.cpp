// The settings window's texts from files other users or tools may have
// written: the access-list key (parsed, then edited row by row), profile
// display names mapped back to ids, and page names from the command line.
// Input: three texts separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "app/roles/cmdline.h"
#include "base/config/config_binding.h"
#include "base/config/config_store.h"
#include "service/admission/permission_profile.h"
#include "ui/settings/acl_rules.h"
#include "ui/settings/page_plan.h"

namespace {

class map_store_t : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        auto it = values.find(key.c_str());
        if (it == values.end())
            return false;
        value = base::string_t(it->second.c_str());
        return true;
    }
    bool set_text(int32_t, const base::string_t& key, const base::string_t& text) override {
        values[key.c_str()] = text.c_str();
        return true;
    }
    std::map<std::string, std::string> values;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const std::string acl = input.substr(0, first);
    const std::string rest = first == std::string::npos ? "" : input.substr(first + 1);
    const size_t second = rest.find('\0');
    const std::string edits = rest.substr(0, second);
    const std::string names = second == std::string::npos ? "" : rest.substr(second + 1);

    map_store_t store;
    store.values["qx.security.acl_list"] = acl;
    base::config_list_t list(store, 6, base::string_t("qx.security.acl_list"));
    (void)list.entries();
    // Each line an edit of the row before it.
    base::string_t previous;
    size_t at = 0;
    while (at <= edits.size()) {
        size_t end = edits.find('\n', at);
        if (end == std::string::npos)
            end = edits.size();
        const base::string_t typed(edits.substr(at, end - at).c_str());
        const settings::acl_edit_t result = settings::acl_apply_edit(list, previous, typed);
        if (result == settings::acl_edit_t::accepted) {
            previous = settings::acl_trim(typed);
            base::string_t value;
            if (!list.get(previous, value))
                __builtin_trap();  // an accepted name is in the list
        }
        at = end + 1;
    }

    const base::string_t name(names.c_str());
    (void)service::profile_id_from_display_name(name, nullptr);
    base::string_t notice;
    const uint32_t id = app::settings_page_id_from_name(name, &notice);
    (void)settings::page_target(id);
    (void)app::settings_page_name(id);
    return 0;
}
