// app/desktop_launcher.h: the desktop-entry file that starts a front end
// connecting to one address-book entry ("Add to Desktop"). Entry names and
// addresses come from address books and the network, so every value is
// cleaned and escaped before it reaches the file: a name must never add a
// line of its own to an executable file.
#pragma once

#include <string>

#include "base/text/string.h"

namespace abook {
class abook_item_t;
}

namespace app {

// Where and with what a launcher is written; write_desktop_launcher(item)
// fills it from the running program.
struct desktop_launcher_setup_t {
    base::string_t folder;   // the user's desktop folder
    base::string_t program;  // absolute path of this executable
    base::string_t prefix;   // product prefix; "qx" is the standard build
    // The entry's thumbnail; empty gives the program's own icon name.
    base::string_t icon;
};

// Writes "<product name>_<client ID>.desktop" (for an entry without client
// ID: the address reduced to letters, digits, ".", "-", "_", "@") through
// a temporary file renamed over the old launcher, mode 0755. Returns the
// path written; empty when the entry has no address or the write failed
// (logged).
base::string_t write_desktop_launcher(const abook::abook_item_t& item,
                                      const desktop_launcher_setup_t& setup);
// With the user's desktop folder, this executable and the entry's
// thumbnail when one is readable.
base::string_t write_desktop_launcher(const abook::abook_item_t& item);

// One argument of an Exec line: quoted when it holds anything but letters,
// digits and "/._-", with the desktop-entry escapes; "%" always doubled.
std::string desktop_exec_argument(const std::string& argument);
// A string value: control characters dropped, "\" escaped.
std::string desktop_string_value(const std::string& text);

}  // namespace app
