// x11/screen_frame_model.cpp: the frames around watched monitors.
#include "x11/screen_frame_model.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/log/log.h"
#include "base/math/color.h"
#include "x11/monitors.h"
#include "x11/screen_frame.h"

namespace x11 {
namespace {

base::logger_t& screen_frame_model_logger() {
    static base::logger_t logger("screen_frame");
    return logger;
}

constexpr const char* feature_key = "qx.features.screen_frame";
constexpr const char* mode_key = "qx.privacy.screen_frame.mode";
constexpr const char* watched_key = "qx.privacy.screen_frame.color.watched";
constexpr const char* default_key = "qx.privacy.screen_frame.color.default";
constexpr const char* width_key = "qx.privacy.screen_frame.width";

std::string setting(const base::config_store_t& store, const char* key, const char* fallback) {
    base::string_t value;
    if (!store.get_from(base::config_store_t::all_layers, key, value, nullptr, nullptr))
        return fallback;
    return value.c_str();
}

void refused(const char* key, const std::string& text) {
    screen_frame_model_logger().error("%s \"%s\" does not convert; its default is used", key,
                                      text.c_str());
}

bool flag(const base::config_store_t& store, const char* key, bool fallback) {
    const std::string text = setting(store, key, fallback ? "true" : "false");
    bool value = fallback;
    if (!base::string_to_bool(text.c_str(), value)) {
        refused(key, text);
        return fallback;
    }
    return value;
}

uint32_t number(const base::config_store_t& store, const char* key, uint32_t fallback) {
    const std::string text = setting(store, key, std::to_string(fallback).c_str());
    uint32_t value = fallback;
    if (!base::string_to_u32(text.c_str(), value)) {
        refused(key, text);
        return fallback;
    }
    return value;
}

base::color_t colour(const base::config_store_t& store, const char* key, const char* fallback) {
    const std::string text = setting(store, key, fallback);
    base::color_t value;
    if (!base::string_to_color(text.c_str(), value)) {
        refused(key, text);
        (void)base::string_to_color(fallback, value);
    }
    return value;
}

}  // namespace

screen_frame_model_t::screen_frame_model_t(base::config_store_t& store, watched_sessions_t& watched,
                                           std::unique_ptr<base::monitor_list_t> monitors)
    : store_(store), watched_(watched), monitors_(std::move(monitors)) {
    (void)store_.watch_keys("qx.privacy.screen_frame.*", this);
    (void)store_.watch_keys(feature_key, this);
    base::mutex_guard_t guard(mutex_);
    rebuild();
}

screen_frame_model_t::~screen_frame_model_t() {
    store_.unwatch_keys(this);
    base::mutex_guard_t guard(mutex_);
    remove_frames();
}

void screen_frame_model_t::set_watched(uint32_t session, uint8_t monitor) {
    base::mutex_guard_t guard(mutex_);
    auto found = watched_.find(session);
    if (found != watched_.end() && found->second == monitor)
        return;
    watched_[session] = monitor;
    rebuild();
}

void screen_frame_model_t::remove_session(uint32_t session) {
    base::mutex_guard_t guard(mutex_);
    if (watched_.erase(session) == 0)
        return;
    // The monitor it watched must not keep the watched colour.
    rebuild();
}

void screen_frame_model_t::replace_watched(const watched_sessions_t& sessions) {
    base::mutex_guard_t guard(mutex_);
    if (sessions == watched_)
        return;
    watched_ = sessions;
    rebuild();
}

void screen_frame_model_t::settings_changed() {
    base::mutex_guard_t guard(mutex_);
    rebuild();
}

void screen_frame_model_t::on_key_changed(const base::string_t&, int32_t) { settings_changed(); }

void screen_frame_model_t::remove_frames() {
    windows_.clear();
    bars_.clear();
}

void screen_frame_model_t::rebuild() {
    // Every bar goes first, whatever the rebuild does next: nothing of an
    // earlier state may stay on screen.
    remove_frames();
    if (!flag(store_, feature_key, true) || number(store_, mode_key, 0) != 1 || watched_.empty() ||
        !monitors_)
        return;
    const uint32_t thickness = std::max<uint32_t>(number(store_, width_key, 5), 2);
    const base::color_t watched_colour = colour(store_, watched_key, "#EF443B80");
    const base::color_t default_colour = colour(store_, default_key, "#DDDDDD80");
    std::vector<bar_t> bars;
    for (uint32_t i = 0; i < monitors_->count(); ++i) {
        const base::monitor_t* monitor = monitors_->at(i);
        if (!monitor)
            continue;
        const base::rect_t& r = monitor->rect();
        const int64_t w = std::abs(int64_t(r.x2) - r.x1);
        const int64_t h = std::abs(int64_t(r.y2) - r.y1);
        const int64_t t = thickness;
        if (w < 2 * t || h < 2 * t)
            continue;
        const uint32_t index = monitors_->index_of(monitor->name());
        const bool is_watched =
            std::any_of(watched_.begin(), watched_.end(),
                        [&](const auto& entry) { return entry.second == index; });
        const base::color_t c = is_watched ? watched_colour : default_colour;
        // The opacity byte holds a percentage.
        const uint8_t opacity = uint8_t(std::min<uint32_t>(c.a, 100) * 255 / 100);
        auto bar = [&](int64_t bw, int64_t bh, int64_t x, int64_t y) {
            bars.push_back(
                {int32_t(bw), int32_t(bh), int32_t(x), int32_t(y), c.r, c.g, c.b, opacity});
        };
        bar(w, t, r.x1, r.y1);
        bar(w, t, r.x1, r.y2 - t);
        bar(t, h - 2 * t, r.x1, r.y1 + t);
        bar(t, h - 2 * t, r.x2 - t, r.y1 + t);
    }
    for (const bar_t& b : bars)
        windows_.emplace_back(
            new screen_frame_t(b.width, b.height, b.x, b.y, b.red, b.green, b.blue, b.opacity));
    bars_ = std::move(bars);
}

std::vector<screen_frame_model_t::bar_t> screen_frame_model_t::bars() const {
    base::mutex_guard_t guard(mutex_);
    return bars_;
}

std::vector<unsigned long> screen_frame_model_t::bar_windows() const {
    base::mutex_guard_t guard(mutex_);
    std::vector<unsigned long> ids;
    for (const auto& window : windows_)
        ids.push_back(window->id());
    return ids;
}

}  // namespace x11
