// ui/session/screenshot.h: where the viewer's screenshots go and how one is
// written: the next free "quenlix%05i.png" in the pictures folder or the
// configured folder. No GTK here; the role hands in its path helpers.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "base/threads/callback.h"

namespace base {
class config_store_t;
}
namespace codec {
class image_buffer_t;
}

namespace ui::session {

struct screenshot_places_t {
    // "qx.privacy.scrshot.path_cfg" (2: the folder of
    // "qx.privacy.scrshot.path") and that path; borrowed.
    base::config_store_t* config = nullptr;
    // The user's pictures folder; throws base::exception_t when none is
    // known.
    base::callback_t<base::string_t()> pictures_folder;
    // "~" and variables of each word, commands never run.
    base::callback_t<base::string_t(const base::string_t&)> expand_words;
};

// Highest file number tried.
inline constexpr int32_t screenshot_last_number = 99998;

// Writes `picture` as a PNG under the first free number, created
// exclusively so that no existing file is ever overwritten. The path
// written, or "" with an error line (no folder, an unreadable setting, no
// free number, a write error). Any thread.
base::string_t write_screenshot(const screenshot_places_t& places,
                                const codec::image_buffer_t& picture);

}  // namespace ui::session
