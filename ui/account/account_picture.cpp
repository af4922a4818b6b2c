#include "ui/account/account_picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/errors/exception.h"
#include "base/system/folders.h"
#include "base/system/process.h"
#include "codec/image.h"

namespace account {

namespace {

// What the entry at `path` says after "Icon=": true with `icon` set when a
// line says it; false for a missing or empty entry or no such line.
bool icon_of_entry(const std::string& path, std::string& icon) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::string text;
    bool complete = ::fstat(fd, &st) == 0;
    if (complete && st.st_size > 0) {
        text.resize(size_t(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        complete = got == text.size();
    }
    ::close(fd);
    if (!complete)
        throw base::exception_t("Could not read user config file");
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, 5, "Icon=") == 0 && end - at >= 5) {
            static const char* const blanks = " \t\r\n\v\f";
            const std::string value = text.substr(at + 5, end - at - 5);
            const size_t first = value.find_first_not_of(blanks);
            icon = first == std::string::npos
                       ? std::string()
                       : value.substr(first, value.find_last_not_of(blanks) - first + 1);
            return true;
        }
        at = end + 1;
    }
    return false;
}

}  // namespace

base::string_t account_picture_path(const picture_places_t& places) {
    const base::string_t name =
        places.user_name.empty() ? base::current_user_name() : places.user_name;
    const std::string entry = std::string(places.accounts_folder.c_str()) + name.c_str();
    std::string icon;
    if (icon_of_entry(entry, icon))
        return base::string_t(icon.c_str());
    const char* home = nullptr;
    if (places.home_given)
        home = places.home_set ? places.home.c_str() : nullptr;
    else
        home = std::getenv("HOME");
    if (!home)
        throw base::file_not_found_exception_t(entry.c_str());
    const std::string face = std::string(home) + "/.face";
    if (base::file_exists(face.c_str()))
        return base::string_t(face.c_str());
    const std::string face_icon = face + ".icon";
    if (base::file_exists(face_icon.c_str()))
        return base::string_t(face_icon.c_str());
    throw base::file_not_found_exception_t(face_icon.c_str());
}

base::ref_ptr_t<codec::image_t> load_account_picture(const picture_places_t& places) {
    try {
        return base::ref_ptr_t<codec::image_t>(new codec::image_t(account_picture_path(places)));
    } catch (const base::exception_t&) {
        return {};
    }
}

}  // namespace account
