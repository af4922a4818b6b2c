// ui/settings/two_factor_check.h: the verification step of the two-factor
// set-up: which typed code asks for the time, which answer still counts,
// and whether the code matches the key at that time; and the account
// label the enrolment shows. One thread (the dialog's GUI thread).
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace settings {

class two_factor_check_t {
public:
    enum class step_t {
        ask_time,  // six bytes: ask for the time, keep the button as it is
        disable,   // any other length: the button goes off at once
    };
    enum class answer_t {
        dropped,    // the entry changed since the question: ignore
        unchanged,  // no codes (digest failure) or empty text
        enable,
        disable,
    };

    // `key` is borrowed for the check's life.
    explicit two_factor_check_t(const base::shared_buffer_t& key) : key_(key) {}

    // Every change of the entry.
    step_t on_edit(const base::string_t& text);
    // The answer to the last question: `time_ms` since 1970 (0: the caller
    // takes the local clock before calling). `text` is the entry now.
    answer_t on_time(uint64_t time_ms, const base::string_t& text) const;

    uint32_t edits() const { return edits_; }

private:
    const base::shared_buffer_t& key_;
    uint32_t edits_ = 0;
    uint32_t checked_ = 0;
};

// The alias when set, else the ID in decimal, "-" for ID 0. An ID text
// that is not a number throws base::strconv_exception_t ("uint32_t").
base::string_t two_factor_label(const base::string_t& alias, const base::string_t& id_text);

}  // namespace settings
