// ui/front_text.h: texts and small answers of the graphical roles: the
// product name and window title, aliases, the installation flag, the
// bandwidth-limit text of a support command, tracked web links, the
// network status and invitation texts, whether a sign-in is required.
// No state but the installation flag; any thread.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/text/query.h"
#include "base/text/string.h"
#include "base/text/uri.h"

namespace base {
class config_store_t;
}

namespace ui {

class gui_app_t;

const char* product_name();  // "Quenlix"
// "qx.ui.window_title" when some layer holds a non-empty text, else the
// product name.
base::string_t window_title(const base::config_store_t& config);
bool text_has_at(const base::string_t& text);
// Whether "qx.vexnet.alias" contains '@'. A key no layer holds ends the
// process.
bool alias_is_registered(const base::config_store_t& config);
// False for null, for a registered alias and for a portable copy.
bool alias_choice_available(const base::config_store_t* config);
// Set once at start-up, before other threads read it: whether this copy is
// installed (the installed IPC namespace).
void installation_flag_set(bool installed);
bool installation_flag_get();
// An http or https address without blanks or control characters: what a
// link from a peer, a server or a configuration may open, never a file or
// another scheme's handler.
bool is_web_link(const base::string_t& text);

// "enable_bandwidth_limit=V,limit_after=W" (either order, empty pieces
// between commas ignored, values decimal or "#" hexadecimal). False for
// anything else, and for a value that does not fit below 0xFFFFFFFF; the
// outputs are untouched when a key is missing.
bool parse_bandwidth_limit(const base::string_t& text, uint32_t& limit, uint32_t& limit_after);
// utm_source=qxlinux.
base::query_t tracking_query();
// A copy of `url` with the query utm_medium=app&utm_source=qxlinux (and
// utm_campaign when `campaign` is not empty). A URL that has a query
// already keeps it and gets the tracking pairs it lacks (a warning line);
// never throws for that.
base::uri_t tracked_link(const base::uri_t& url, const base::string_t& campaign);
// The text of a closed or refused connection to the network.
base::string_t app_status_text(const gui_app_t& app, const result_t& result);
// The invitation to a session: the own address and the invitation link.
base::string_t invitation_text(const gui_app_t& app, const base::string_t& own_address);
// Whether the login mode asks for a sign-in and the user is not signed in.
bool login_required(const gui_app_t& app, const base::config_store_t& config);
// At least 2 bytes, the first two '/'.
bool is_double_slash_path(const base::string_t& text);

}  // namespace ui
