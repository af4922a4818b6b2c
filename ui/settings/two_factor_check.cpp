#include "ui/settings/two_factor_check.h"

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "service/admission/two_factor.h"

namespace settings {

two_factor_check_t::step_t two_factor_check_t::on_edit(const base::string_t& text) {
    ++edits_;
    if (text.length() != 6)
        return step_t::disable;
    checked_ = edits_;
    return step_t::ask_time;
}

two_factor_check_t::answer_t two_factor_check_t::on_time(uint64_t time_ms,
                                                         const base::string_t& text) const {
    if (checked_ != edits_)
        return answer_t::dropped;
    const base::string_list_t codes = service::totp_codes(key_, time_ms * 1000);
    if (codes.count() == 0 || text.empty())
        return answer_t::unchanged;
    for (const base::string_t& code : codes)
        if (code == text)
            return answer_t::enable;
    return answer_t::disable;
}

base::string_t two_factor_label(const base::string_t& alias, const base::string_t& id_text) {
    if (!alias.empty())
        return alias;
    uint32_t id = 0;
    if (!base::string_to_u32(id_text, id))
        throw base::strconv_exception_t(id_text, base::string_t("uint32_t"));
    return id == 0 ? base::string_t("-") : base::string_t::format("%u", id);
}

}  // namespace settings
