// ui/account/account_picture.h: the picture the desktop shows for the
// local user, which the identity shown to peers and the settings window
// may use: the "Icon=" line of the user's AccountsService entry, else
// ~/.face, else ~/.face.icon.
#pragma once

#include "base/memory/ref_counted.h"
#include "base/text/string.h"

namespace codec {
class image_t;
}

namespace account {

// Where the lookup looks; the defaults are the system's. Tests point them
// at folders of their own.
struct picture_places_t {
    // The folder of AccountsService's user entries, with its last slash.
    base::string_t accounts_folder = "/var/lib/AccountsService/users/";
    // The user's name; empty: the current user's.
    base::string_t user_name;
    // Read from the environment when unset.
    bool home_given = false;
    bool home_set = false;
    base::string_t home;
};

// The path of the picture file. The entry's first "Icon=" line wins, its
// value trimmed of white space (returned as it is, even empty or naming no
// file); without an entry, an empty one or no such line, ~/.face then
// ~/.face.icon when they exist. Throws base::exception_t "Could not read
// user config file" when the entry reads short, and
// base::file_not_found_exception_t when no picture is found (HOME unset
// included).
base::string_t account_picture_path(const picture_places_t& places = {});

// The picture of account_picture_path, decoded; null for any failure of
// the lookup or the decoding.
base::ref_ptr_t<codec::image_t> load_account_picture(const picture_places_t& places = {});

}  // namespace account
