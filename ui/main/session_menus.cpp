// ui/main/session_menus.cpp
#include "ui/main/session_menus.h"

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/main/menu_pictures.h"

namespace ui::main {
namespace {

void set_shown(menu_item_t* item, bool shown) {
    if (item != nullptr && widget_gtk(*item) != nullptr)
        gtk_widget_set_visible(widget_gtk(*item), shown);
}

void set_sensitive(menu_item_t* item, bool sensitive) {
    if (item != nullptr && widget_gtk(*item) != nullptr)
        gtk_widget_set_sensitive(widget_gtk(*item), sensitive);
}

// Selects the entry of `value` among `entries`; a value out of range
// leaves the group as it is.
void select(radio_menu_item_t* const* entries, uint32_t count, uint32_t value) {
    if (value < count && entries[value] != nullptr)
        entries[value]->set_selected(true);
}

struct special_key_t {
    const char* key;
    uint32_t code;
};
constexpr special_key_t special_keys[] = {
    {"qx.menu.keyboard.back", 115},      {"qx.menu.keyboard.home", 116},
    {"qx.menu.keyboard.apps", 123},      {"qx.menu.keyboard.menu", 117},
    {"qx.menu.keyboard.power", 118},     {"qx.menu.keyboard.volume_down", 120},
    {"qx.menu.keyboard.volume_up", 119}, {"qx.menu.keyboard.dpad_center", 121},
};

constexpr uint32_t android = 6;

}  // namespace

// ---- session_menu_t ----

bool config_flag(const gui_app_t& app, const char* key, bool fallback) {
    base::string_t text;
    bool on = fallback;
    if (app.config().get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                              nullptr) &&
        base::string_to_bool(text, on))
        return on;
    return fallback;
}

session_menu_t::session_menu_t(gui_app_t& app, i_active_session_t* session, bool needs_session)
    : app_(app), session_(session), needs_session_(needs_session) {}

session_menu_t::~session_menu_t() = default;

void session_menu_t::popup(GtkWidget* anchor) {
    if ((needs_session_ && session_ == nullptr) || widget_gtk(*this) == nullptr)
        return;
    refresh();
    popup_below(anchor);
}

void session_menu_t::begin_build() { attach(gtk_menu_new(), base::string_t()); }

void session_menu_t::end_build() { gtk_widget_show_all(widget_gtk(*this)); }

void session_menu_t::append(menu_item_t* item) {
    owned_.push_back(base::ref_ptr_t<menu_item_t>(item));
    order_.push_back(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(widget_gtk(*this)), widget_gtk(*item));
}

image_menu_item_t& session_menu_t::add_plain(const char* key, const base::closure_t& action) {
    auto* item = new image_menu_item_t(nullptr);
    item->attach_item(gtk_menu_item_new_with_label(translate(app_, key).c_str()), &app_, 0);
    item->set_image(menu_picture(key));
    append(item);
    if (action.is_set())
        item->on_activate(plain_handler_t([action](GObject*) {
            base::closure_t run = action;
            run();
        }));
    return *item;
}

check_menu_item_t& session_menu_t::add_check(const char* key, uint32_t feature_state,
                                             const base::callback_t<void(bool)>& action) {
    auto* item = new check_menu_item_t(nullptr);
    item->populate(translate(app_, key), &app_, feature_state);
    append(item);
    // After the entry's own handler: the state read is the flipped one.
    item->on_activate(plain_handler_t([item, action](GObject*) {
        base::callback_t<void(bool)> run = action;
        run(item->is_checked());
    }));
    return *item;
}

radio_menu_item_t& session_menu_t::add_radio(const char* key,
                                             const base::locked_ref_ptr_t<toggle_group_t>& group,
                                             const base::callback_t<void()>& action) {
    auto* item = new radio_menu_item_t(nullptr);
    item->attach_with_group(gtk_menu_item_new_with_label(translate(app_, key).c_str()), group,
                            &app_, 0);
    append(item);
    item->on_activate(plain_handler_t([item, action](GObject*) {
        if (!item->is_selected())
            return;
        base::callback_t<void()> run = action;
        run();
    }));
    return *item;
}

menu_item_t& session_menu_t::add_separator() {
    auto* item = new menu_item_t(nullptr);
    item->attach_item(gtk_separator_menu_item_new(), &app_, 0);
    append(item);
    return *item;
}

// ---- keyboard_menu_t ----

keyboard_menu_t::keyboard_menu_t(gui_app_t& app, i_active_session_t* session)
    : session_menu_t(app, session, true) {}

keyboard_menu_t::~keyboard_menu_t() {
    hide_slot.disconnect();
    release_keys();
}

void keyboard_menu_t::build() {
    begin_build();
    group_.assign(new toggle_group_t());
    const char* const modes[] = {"qx.menu.keyboard.auto", "qx.menu.keyboard.map_11",
                                 "qx.menu.keyboard.translate"};
    for (uint32_t mode = 0; mode < 3; ++mode)
        modes_[mode] = &add_radio(modes[mode], group_, base::callback_t<void()>([this, mode] {
                                      if (session_)
                                          session_->set_keyboard_mode(mode);
                                  }));
    separator_ = &add_separator();
    for (const special_key_t& k : special_keys) {
        image_menu_item_t& item = add_plain(k.key, base::closure_t());
        const uint32_t code = k.code;
        // The remote key is down while the button is held on the entry.
        item.button_press_slot.connect(widget_gtk(item), "button-press-event",
                                       event_handler_t([this, code](GtkWidget*, GdkEvent*) {
                                           if (session_) {
                                               down_.insert(code);
                                               session_->send_key(code, true);
                                           }
                                           return false;
                                       }));
        item.button_release_slot.connect(widget_gtk(item), "button-release-event",
                                         event_handler_t([this, code](GtkWidget*, GdkEvent*) {
                                             if (session_ && down_.erase(code) != 0)
                                                 session_->send_key(code, false);
                                             return false;
                                         }));
        keys_.push_back(&item);
    }
    // A menu closed while the button is held (Escape, a click elsewhere)
    // gets no release on the entry: the key would stay down remotely.
    hide_slot.connect(widget_gtk(*this), "hide",
                      plain_handler_t([this](GObject*) { release_keys(); }));
    end_build();
}

void keyboard_menu_t::release_keys() {
    const std::set<uint32_t> down = std::move(down_);
    down_.clear();
    if (session_ != nullptr)
        for (uint32_t code : down)
            session_->send_key(code, false);
}

void keyboard_menu_t::refresh() {
    const bool keys = session_->peer_os_kind() == android;
    set_shown(separator_, keys);
    for (image_menu_item_t* key : keys_)
        set_shown(key, keys);
    select(modes_, 3, session_->keyboard_mode());
}

// ---- display_menu_t ----

display_menu_t::display_menu_t(gui_app_t& app, i_active_session_t* session)
    : session_menu_t(app, session, true) {}

display_menu_t::~display_menu_t() = default;

void display_menu_t::build() {
    begin_build();
    view_group_.assign(new toggle_group_t());
    quality_group_.assign(new toggle_group_t());
    cursor_group_.assign(new toggle_group_t());
    auto call = [this](auto method, auto... args) {
        return [this, method, args...] {
            if (session_)
                (session_->*method)(args...);
        };
    };
    auto set_flag = [this](void (i_active_session_t::*method)(bool)) {
        return base::callback_t<void(bool)>([this, method](bool on) {
            if (session_)
                (session_->*method)(on);
        });
    };
    fullscreen = &add_plain("qx.menu.display.view.fullscreen",
                            base::closure_t(call(&i_active_session_t::toggle_fullscreen, false)));
    const char* const view_keys[] = {"qx.menu.display.view.original",
                                     "qx.menu.display.view.stretch", "qx.menu.display.view.shrink"};
    for (uint32_t mode = 0; mode < 3; ++mode)
        views[mode] =
            &add_radio(view_keys[mode], view_group_,
                       base::callback_t<void()>(call(&i_active_session_t::set_view_mode, mode)));
    adapt = &add_plain("qx.menu.display.view.adapt",
                       base::closure_t(call(&i_active_session_t::adapt_resolution)));
    night = &add_check("qx.menu.display.view.night_mode", 0,
                       set_flag(&i_active_session_t::set_night_mode));
    first_separator = &add_separator();
    // Listed Best, Speed, Balanced; the presets are 0, 2 and 1.
    const struct {
        const char* key;
        uint32_t preset;
    } quality_keys[] = {{"qx.menu.display.imgqual.best", 0},
                        {"qx.menu.display.imgqual.fast", 2},
                        {"qx.menu.display.imgqual.balanced", 1}};
    for (const auto& q : quality_keys)
        qualities[q.preset] = &add_radio(
            q.key, quality_group_,
            base::callback_t<void()>(call(&i_active_session_t::set_quality_preset, q.preset)));
    adaptive = &add_check("qx.menu.display.imgqual.adaptive", 0,
                          set_flag(&i_active_session_t::set_adaptive_quality));
    lossless = &add_check("qx.menu.display.imgqual.lossless", 0,
                          set_flag(&i_active_session_t::set_lossless));
    second_separator = &add_separator();
    const char* const cursor_keys[] = {"qx.menu.display.show_mouse_cursor.disabled",
                                       "qx.menu.display.show_mouse_cursor.enabled",
                                       "qx.menu.display.show_mouse_cursor.auto"};
    for (uint32_t mode = 0; mode < 3; ++mode)
        cursors[mode] = &add_radio(
            cursor_keys[mode], cursor_group_,
            base::callback_t<void()>(call(&i_active_session_t::set_remote_cursor_mode, mode)));
    follow_cursor = &add_check("qx.menu.display.follow_mouse_cursor", 0,
                               set_flag(&i_active_session_t::set_follow_remote_cursor));
    follow_focus = &add_check("qx.menu.display.follow_remote_focus", 0,
                              set_flag(&i_active_session_t::set_follow_remote_focus));
    end_build();
}

void display_menu_t::set_restricted(bool restricted) {
    set_sensitive(fullscreen, !restricted);
    set_sensitive(adapt, !restricted);
}

void display_menu_t::refresh() {
    const uint32_t view = session_->view_mode();
    const bool adaptive_available = session_->adaptive_quality_available();
    set_sensitive(adaptive, adaptive_available);
    set_sensitive(lossless, session_->lossless_available());
    set_sensitive(follow_focus, session_->follow_remote_focus_available());
    set_sensitive(night, true);
    views[view < 2 ? view : 2]->set_selected(true);
    if (session_->is_playback()) {
        for (menu_item_t* item : std::initializer_list<menu_item_t*>{
                 night, adapt, qualities[0], qualities[1], qualities[2], adaptive, lossless,
                 second_separator, follow_focus, follow_cursor})
            set_shown(item, false);
    } else {
        for (menu_item_t* item : std::initializer_list<menu_item_t*>{
                 night, second_separator, adapt, qualities[0], qualities[1], qualities[2], lossless,
                 follow_focus, follow_cursor})
            set_shown(item, true);
        set_shown(adaptive, adaptive_available);
        select(qualities, 3, session_->quality_preset());
        adaptive->set_checked(session_->adaptive_quality());
        lossless->set_checked(session_->lossless());
    }
    select(cursors, 3, session_->remote_cursor_mode());
    follow_focus->set_checked(session_->follow_remote_focus());
    follow_cursor->set_checked(session_->follow_remote_cursor());
    night->set_checked(session_->night_mode());
}

// ---- actions_menu_t ----

namespace {
bool allowed_and_supported(const service::feature_state_t& state) {
    return state.is_allowed() && state.is_supported();
}
}  // namespace

actions_menu_t::actions_menu_t(gui_app_t& app, i_active_session_t* session)
    : session_menu_t(app, session, true) {}

actions_menu_t::~actions_menu_t() = default;

void actions_menu_t::build() {
    begin_build();
    auto run = [this](void (i_active_session_t::*method)()) {
        return base::closure_t([this, method] {
            if (session_)
                (session_->*method)();
        });
    };
    elevation =
        &add_plain("qx.menu.action.request_elevation", run(&i_active_session_t::request_elevation));
    switch_sides =
        &add_plain("qx.menu.action.switch_sides", run(&i_active_session_t::switch_sides));
    ctrl_alt_del =
        &add_plain("qx.menu.action.ctrlaltdel", run(&i_active_session_t::send_ctrl_alt_del));
    screenshot = &add_plain("qx.menu.action.screenshot", run(&i_active_session_t::take_screenshot));
    restart = &add_plain("qx.menu.action.remote_restart", run(&i_active_session_t::remote_restart));
    // Decided once: the tunnel and VPN entries are part of this menu or not.
    if (config_flag(app_, "qx.features.tcp_tun"))
        tunnel = &add_plain("qx.menu.action.tcp_tunnel", run(&i_active_session_t::open_tcp_tunnel));
    if (config_flag(app_, "qx.features.vpn"))
        vpn = &add_plain("qx.menu.action.vpn", run(&i_active_session_t::open_vpn));
    end_build();
}

void actions_menu_t::refresh() {
    menu_item_t* const all_but_screenshot[] = {elevation, switch_sides, ctrl_alt_del,
                                               restart,   tunnel,       vpn};
    if (session_->is_playback()) {
        for (menu_item_t* item : all_but_screenshot)
            set_shown(item, false);
        set_sensitive(screenshot, true);
        return;
    }
    for (menu_item_t* item : all_but_screenshot)
        set_shown(item, true);
    const service::feature_state_t input = session_->input_state();
    set_sensitive(switch_sides,
                  session_->switch_sides_available() && config_flag(app_, "qx.features.accept"));
    set_sensitive(ctrl_alt_del, allowed_and_supported(session_->sas_state()) && input.is_allowed());
    set_sensitive(restart, session_->remote_restart_available() &&
                               allowed_and_supported(session_->restart_state()) &&
                               input.is_allowed());
    set_sensitive(elevation, session_->request_elevation_available());
    set_sensitive(screenshot, session_->screenshot_available());
    set_sensitive(tunnel, session_->tcp_tunnel_available() &&
                              allowed_and_supported(session_->tcp_tunnel_state()));
    set_sensitive(vpn, session_->vpn_available());
}

// ---- permissions_menu_t ----

namespace {
base::string_t clipboard_files_text(const gui_app_t& app) {
    return base::string_t::format(
        "\t%s", translate(app, "qx.cfg.sec.perm.frontend_clipboard_files").c_str());
}
}  // namespace

permissions_menu_t::permissions_menu_t(gui_app_t& app, i_active_session_t* session)
    : session_menu_t(app, session, true) {}

permissions_menu_t::~permissions_menu_t() = default;

void permissions_menu_t::build() {
    begin_build();
    i_active_session_t* s = session_;
    auto bits = [s](service::feature_state_t (i_active_session_t::*getter)() const) {
        return s ? (s->*getter)().bits() : service::feature_state_t().bits();
    };
    auto set_flag = [this](void (i_active_session_t::*method)(bool)) {
        return base::callback_t<void(bool)>([this, method](bool on) {
            if (session_)
                (session_->*method)(on);
        });
    };
    const bool split = s && s->clipboard_split();
    const uint32_t clipboard_bits = bits(&i_active_session_t::clipboard_state);
    service::feature_state_t clipboard_state;
    clipboard_state.assign_bits(clipboard_bits);
    sound = &add_check("qx.menu.sound", bits(&i_active_session_t::audio_state),
                       set_flag(&i_active_session_t::set_audio));
    input = &add_check("qx.menu.input", bits(&i_active_session_t::input_state),
                       set_flag(&i_active_session_t::set_input));
    add_separator();
    clipboard = &add_check(split ? "qx.cfg.sec.perm.frontend_clipboard" : "qx.menu.clipboard",
                           clipboard_bits,
                           base::callback_t<void(bool)>([this](bool on) { on_clipboard(on); }));
    clipboard_files = &add_check("", 0, set_flag(&i_active_session_t::set_clipboard_files));
    clipboard_files->set_text(clipboard_files_text(app_), &app_,
                              clipboard_state.is_active()
                                  ? bits(&i_active_session_t::clipboard_files_state)
                                  : clipboard_bits);
    add_separator();
    block_input = &add_check("qx.menu.block", bits(&i_active_session_t::block_input_state),
                             set_flag(&i_active_session_t::set_block_input));
    privacy = &add_check("qx.menu.enable_privacy", 0, set_flag(&i_active_session_t::set_privacy));
    service::feature_state_t privacy_state;
    privacy_state.assign_bits(bits(&i_active_session_t::privacy_state));
    privacy->set_text_gated(translate(app_, "qx.menu.enable_privacy"), &app_, true,
                            privacy_state.is_supported());
    lock_desk = &add_check("qx.menu.lock_account", bits(&i_active_session_t::lock_desk_state),
                           set_flag(&i_active_session_t::set_lock_desk));
    hotkeys =
        &add_check("qx.menu.suppress_keys", 0, set_flag(&i_active_session_t::set_transmit_hotkeys));
    end_build();
    show_clipboard_files(split);
}

void permissions_menu_t::show_clipboard_files(bool split) {
    GtkWidget* w = widget_gtk(*clipboard_files);
    gtk_widget_set_no_show_all(w, !split);
    gtk_widget_set_visible(w, split);
}

void permissions_menu_t::on_clipboard(bool on) {
    if (session_ == nullptr)
        return;
    session_->set_clipboard(on);
    session_->set_clipboard_files(on && clipboard_files->is_checked());
    clipboard_files->set_checked(session_->clipboard_files_state().is_enabled());
    set_sensitive(clipboard_files, on);
}

void permissions_menu_t::refresh() {
    // Texts first: a gated text greys its entry, and the sensitivity this
    // menu decides comes after it.
    const service::feature_state_t input_state = session_->input_state();
    input->set_text(translate(app_, "qx.menu.input"), &app_, input_state.bits());
    set_sensitive(input, input_state.is_allowed());
    input->set_checked(input_state.is_enabled());

    const service::feature_state_t clip = session_->clipboard_state();
    const service::feature_state_t files = session_->clipboard_files_state();
    const bool split = session_->clipboard_split();
    clipboard->set_checked(clip.is_enabled());
    if (split) {
        clipboard->set_text(translate(app_, "qx.cfg.sec.perm.frontend_clipboard"), &app_,
                            clip.bits());
        clipboard_files->set_text(clipboard_files_text(app_), &app_,
                                  clip.is_active() ? files.bits() : clip.bits());
    } else {
        clipboard->set_text(translate(app_, "qx.menu.clipboard"), &app_, clip.bits());
    }
    set_sensitive(clipboard_files, clipboard->is_checked());
    clipboard_files->set_checked(files.is_enabled());
    show_clipboard_files(split);

    const service::feature_state_t block = session_->block_input_state();
    block_input->set_text(translate(app_, "qx.menu.block"), &app_, block.bits());
    set_sensitive(block_input, allowed_and_supported(block));
    block_input->set_checked(block.is_enabled());

    const service::feature_state_t audio = session_->audio_state();
    sound->set_text(translate(app_, "qx.menu.sound"), &app_, audio.bits());
    set_sensitive(sound, audio.is_allowed());
    sound->set_checked(audio.is_enabled());

    const service::feature_state_t priv = session_->privacy_state();
    privacy->set_text_gated(translate(app_, "qx.menu.enable_privacy"), &app_, priv.is_allowed(),
                            priv.is_supported());
    set_sensitive(privacy, priv.is_supported());
    privacy->set_checked(priv.is_supported() && priv.is_enabled());
    gtk_widget_set_tooltip_text(widget_gtk(*privacy), "");

    const service::feature_state_t lock = session_->lock_desk_state();
    lock_desk->set_text(translate(app_, "qx.menu.lock_account"), &app_, lock.bits());
    set_sensitive(lock_desk, allowed_and_supported(lock));
    lock_desk->set_checked(lock.is_enabled() && allowed_and_supported(lock));

    set_sensitive(hotkeys, true);
    hotkeys->set_checked(session_->transmit_hotkeys());
    gtk_widget_show_all(widget_gtk(*this));
}

// ---- application_menu_t ----

application_menu_t::application_menu_t(gui_app_t& app, i_active_session_t* session)
    : session_menu_t(app, session, false) {}

application_menu_t::~application_menu_t() = default;

void application_menu_t::build() {
    begin_build();
    auto run = [this](void (i_active_session_t::*method)()) {
        return base::closure_t([this, method] {
            if (session_)
                (session_->*method)();
        });
    };
    const bool settings = config_flag(app_, "qx.ui.cfg_enabled");
    if (settings)
        add_plain("qx.menu.settings", base::closure_t([this] {
                      if (session_)
                          session_->show_settings_page(1);
                  }));
    if (settings && config_flag(app_, "qx.features.accept") &&
        config_flag(app_, "qx.features.unattended") &&
        config_flag(app_, "qx.ui.cfg_enable_security"))
        add_plain("qx.connect.share.set_passwd", run(&i_active_session_t::set_password));
    if (config_flag(app_, "qx.features.address_book") && config_flag(app_, "qx.features.connect"))
        add_plain("qx.menu.address_book", run(&i_active_session_t::show_address_book));
    if (config_flag(app_, "qx.features.sess_playback"))
        add_plain("qx.menu.session_player", run(&i_active_session_t::show_session_recordings));
    add_plain("qx.menu.help", base::closure_t([this] {
                  // A malformed link in the table must not end the menu's
                  // handler with an exception through GTK.
                  try {
                      const base::uri_t link =
                          tracked_link(link_lookup(app_, "qx.menu.help.href"), base::string_t());
                      app_.launch_uri(link.to_string(base::string_t("/")));
                  } catch (const base::exception_t&) {}
              }));
    add_plain("qx.menu.about", run(&i_active_session_t::show_about));
    add_separator();
    add_plain("qx.menu.quit", run(&i_active_session_t::quit));
    end_build();
}

}  // namespace ui::main
