#include "ui/session/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "codec/image.h"
#include "codec/image_buffer.h"

namespace ui::session {

namespace {

bool read_text(base::config_store_t& config, const char* key, base::string_t& out) {
    return config.get_from(base::config_store_t::all_layers, base::string_t(key), out, nullptr,
                           nullptr);
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

base::string_t write_screenshot(const screenshot_places_t& places,
                                const codec::image_buffer_t& picture) {
    const base::logger_t logger("screenshot");
    logger.info("Taking a screenshot.");
    if (!places.config) {
        logger.error("No settings: the screenshot is not written.");
        return {};
    }
    base::string_t text;
    uint32_t path_cfg = 1;
    if (read_text(*places.config, "qx.privacy.scrshot.path_cfg", text) &&
        !base::string_to_u32(text, path_cfg)) {
        logger.error("qx.privacy.scrshot.path_cfg \"%s\" is no number: no screenshot.",
                     text.c_str());
        return {};
    }
    base::string_t folder;
    if (path_cfg == 2 && read_text(*places.config, "qx.privacy.scrshot.path", text) &&
        !text.empty())
        folder = places.expand_words.is_set() ? places.expand_words(text) : text;
    try {
        if (folder.empty())
            folder = places.pictures_folder.is_set() ? places.pictures_folder() : base::string_t();
    } catch (const std::exception& e) {
        logger.error("No pictures folder: %s", e.what());
        return {};
    }
    if (folder.empty()) {
        logger.error("No pictures folder: the screenshot is not written.");
        return {};
    }
    base::shared_buffer_t png;
    try {
        const base::ref_ptr_t<codec::image_t> image(new codec::image_t(picture, false));
        png = image->save_png_to_buffer();
    } catch (const std::exception& e) {
        logger.error("Screenshot not encoded: %s", e.what());
        return {};
    }
    for (int32_t number = 0; number <= screenshot_last_number; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "quenlix%05i.png", number);
        const base::string_t path = folder + "/" + name;
        // Created exclusively: a file made meanwhile by anyone is never
        // overwritten; the next number is tried instead.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            logger.error("Screenshot %s not written: %s", path.c_str(), std::strerror(errno));
            return {};
        }
        const bool written = write_all(fd, png.data(), png.size());
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            logger.error("Screenshot %s not written whole.", path.c_str());
            ::unlink(path.c_str());
            return {};
        }
        logger.info("Screenshot written to %s.", path.c_str());
        return path;
    }
    logger.error("Every screenshot name in %s is taken.", folder.c_str());
    return {};
}

}  // namespace ui::session
