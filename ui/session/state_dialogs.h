// ui/session/state_dialogs.h: which connection-state dialog the session
// page shows for which request: title and message keys, the message
// dialog's kind (its buttons), the picture and the comment area. Plain
// data, so the tables are tested without a display.
#pragma once

#include <cstdint>
#include <optional>

#include "base/errors/result.h"

namespace ui::session {

enum class dialog_picture_t : uint8_t {
    prompt,
    warning,
    closed,
    elevation,
    user_close,
    waiting_for_image,
    waking,
};

struct dialog_plan_t {
    const char* title = "";
    const char* message = "";
    uint32_t kind = 1;  // message_dialog_kind_t
    dialog_picture_t picture = dialog_picture_t::closed;
    bool comment = false;  // the comment area with Retry
    bool motd = false;     // a message of the day may sit under the card
    // The message holds %s for the result's name.
    bool formats_result = false;
    bool operator==(const dialog_plan_t&) const = default;
};

// Feature switches the closing dialog reads.
struct closing_features_t {
    bool wake_on_lan = false;     // "qx.features.wol"
    bool wake_on_access = false;  // "qx.features.woa"
    bool comments = false;        // "qx.ui.comment_session" and a session id
};

// The closing-reason dialog of a session's end; none for success and an
// unknown end (the comment dialog may come instead).
std::optional<dialog_plan_t> closing_dialog(result_t result, const closing_features_t& features);
// The notice of a connection state: 1-3 connecting, 5 waiting for accept,
// 7 restarting, 8 waiting for the first picture; none for the others (6
// is the closing dialog).
std::optional<dialog_plan_t> state_dialog(int32_t kind, result_t result);
// Failures 2-8, 10 and 12-15; none for the others.
std::optional<dialog_plan_t> failure_dialog(uint32_t kind);
// Bit 0: the remote side can ask its user; bits 2 and 3: it cannot come
// to the foreground.
const char* password_message(uint32_t flags);
// The password prompt for `flags`; after a refused password it says that
// the last one was wrong.
dialog_plan_t password_dialog(uint32_t flags, bool refused);
// The page's dialog kind while its wake-up dialog is shown.
inline constexpr int32_t wake_dialog_kind = 100;
// A state dialog already shown for `kind` stays for a new request of the
// same kind, unless the result is one of the waking outcomes or a
// time-out, which replace it. The wake-up dialog stays for the service's
// "waking" notice only (it stands for that notice).
bool keeps_state_dialog(int32_t shown_kind, int32_t kind, result_t result);

}  // namespace ui::session
