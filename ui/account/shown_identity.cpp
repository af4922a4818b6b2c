#include "ui/account/shown_identity.h"

#include <algorithm>
#include <cstring>

#include "base/errors/exception.h"
#include "base/system/process.h"
#include "base/system/sysinfo.h"
#include "codec/image.h"
#include "codec/image_buffer.h"

namespace account {

namespace {

constexpr const char* key_id = "qx.vexnet.id";
constexpr const char* key_alias = "qx.vexnet.alias";
constexpr const char* key_name_show = "qx.privacy.name.show";
constexpr const char* key_name = "qx.privacy.name";
constexpr const char* key_image_show = "qx.privacy.image.show";
constexpr const char* key_trigger = "qx.privacy.trigger";

constexpr int32_t builtin_side = 200;

base::string_t custom_picture_path(const identity_places_t& places) {
    if (!places.custom_picture.empty())
        return places.custom_picture;
    const base::string_t folder = base::user_data_folder();
    return folder.empty() ? base::string_t() : folder + "/user.png";
}

// At most max_shown_side on each side, the aspect kept.
base::ref_ptr_t<codec::image_t> bounded(const base::ref_ptr_t<codec::image_t>& image) {
    const int32_t w = image->width(), h = image->height();
    if (w <= max_shown_side && h <= max_shown_side)
        return image;
    const double scale = double(max_shown_side) / double(std::max(w, h));
    return image->scaled(std::max(1, int32_t(w * scale + 0.5)),
                         std::max(1, int32_t(h * scale + 0.5)));
}

// By the setting: 1 the desktop's picture, 2 the custom one, else none.
base::ref_ptr_t<codec::image_t> chosen_picture(uint32_t show, const identity_places_t& places) {
    base::ref_ptr_t<codec::image_t> image;
    if (show == 1)
        image = load_account_picture(places.account);
    else if (show == 2)
        image = base::ref_ptr_t<codec::image_t>(new codec::image_t(custom_picture_path(places)));
    return image ? bounded(image) : image;
}

uint32_t read_u32(base::config_store_t& config, const char* key) {
    base::config_value_t value(config, key);
    return *value.load_u32();
}

base::string_t read_text(base::config_store_t& config, const char* key) {
    base::config_binding_t binding(config, 0, key);
    return binding.load_string();
}

}  // namespace

base::ref_ptr_t<codec::image_t> builtin_picture() {
    // A grey head and shoulders on a light ground, drawn once.
    static const base::shared_buffer_t png = [] {
        codec::image_buffer_t buffer(builtin_side, builtin_side, codec::pixel_format_r8g8b8);
        const int32_t c = builtin_side / 2;
        for (int32_t y = 0; y < builtin_side; ++y) {
            uint8_t* row = buffer.pixels() + size_t(y) * buffer.info().stride;
            for (int32_t x = 0; x < builtin_side; ++x) {
                const int32_t dx = x - c, dy = y - 78, sy = y - 200;
                const bool head = dx * dx + dy * dy <= 42 * 42;
                const bool body = dx * dx + sy * sy <= 80 * 80;
                const uint8_t v = head || body ? 150 : 222;
                std::memset(row + x * 3, v, 3);
            }
        }
        return codec::image_t(buffer, false).save_png_to_buffer();
    }();
    return base::ref_ptr_t<codec::image_t>(new codec::image_t(png));
}

base::string_t shown_name(base::config_store_t& config) {
    if (read_u32(config, key_name_show) == 2)
        return read_text(config, key_name);
    return base::current_user_name();
}

base::ref_ptr_t<codec::image_t> shown_picture(base::config_store_t& config,
                                              const identity_places_t& places) {
    try {
        return chosen_picture(read_u32(config, key_image_show), places);
    } catch (const base::exception_t&) {
        return {};
    }
}

shown_identity_t::shown_identity_t(i_identity_listener_t* listener, base::config_store_t& config,
                                   bool with_picture, identity_places_t places)
    : logger_("shown_identity"),
      listener_(listener),
      config_(config),
      with_picture_(with_picture),
      places_(std::move(places)),
      id_watch_(config, 6, key_id, [this] { recompute(); }),
      alias_watch_(config, 6, key_alias, [this] { recompute(); }),
      name_show_watch_(config, 7, key_name_show, [this] { recompute(); }),
      name_watch_(config, 7, key_name, [this] { recompute(); }),
      image_show_watch_(config, 7, key_image_show, [this] { recompute(); }),
      trigger_watch_(config, 7, key_trigger, [this] { recompute(); }) {
    recompute();
}

shown_identity_t::~shown_identity_t() = default;

void shown_identity_t::start() {
    started_ = true;
    recompute();
}

void shown_identity_t::recompute() {
    {
        base::mutex_guard_t guard(lock_);
        client_id_ = *id_watch_.load_u32();
        const base::string_t alias = alias_watch_.load_string();
        if (!alias.empty())
            address_text_ = alias;
        else if (client_id_ != 0)
            address_text_ = base::string_t::format("%u", client_id_);
        else
            address_text_ = "-";
    }
    update_name();
    update_picture();
    if (started_ && listener_)
        listener_->on_identity_changed();
}

void shown_identity_t::update_name() {
    base::mutex_guard_t guard(lock_);
    try {
        name_ = shown_name(config_);
    } catch (const base::exception_t& e) {
        logger_.warning("the shown name stays: %s", e.what());
    }
}

void shown_identity_t::update_picture() {
    if (!with_picture_)
        return;
    base::mutex_guard_t guard(lock_);
    uint32_t show = 0;
    try {
        show = *image_show_watch_.load_u32();
        base::ref_ptr_t<codec::image_t> image = chosen_picture(show, places_);
        if (show == 0 || show > 2)
            image = builtin_picture();
        if (!image)
            throw base::exception_t("no picture");
        picture_ = image->save_png_to_buffer();
        return;
    } catch (const base::exception_t& e) {
        if (show == 0)
            return;
        logger_.warning("the chosen picture cannot be shown (%s): the built-in one is", e.what());
    }
    try {
        picture_ = builtin_picture()->save_png_to_buffer();
    } catch (const base::exception_t& e) {
        logger_.error("no picture to show: %s", e.what());
    }
}

uint32_t shown_identity_t::client_id() const {
    base::mutex_guard_t guard(lock_);
    return client_id_;
}

base::string_t shown_identity_t::address_text() const {
    base::mutex_guard_t guard(lock_);
    return address_text_;
}

base::string_t shown_identity_t::name() const {
    base::mutex_guard_t guard(lock_);
    return name_;
}

base::shared_buffer_t shown_identity_t::picture() const {
    base::mutex_guard_t guard(lock_);
    return picture_;
}

}  // namespace account
