// spine/spine_navigation.h: the plug-in host's navigation, menu and dialog
// interfaces as framework families. Their implementations belong to the
// host's peers; this process only carries their calls. An interface list
// travels as its count and then each element as a reference tagged with
// the element interface's ID.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "quiver/module.h"

namespace spine {

constexpr quiver::iid_t iid_navigation_target{0xf8afad226c3f7197ull, 0x1204826c4d0da6b3ull};
constexpr quiver::iid_t iid_simple_navigation_service{0x5ddac78b13db0375ull, 0x9b11a663b99fe55bull};
constexpr quiver::iid_t iid_navigation_service_listener{0x0fd153267a43ee7dull,
                                                        0x999814c80c583812ull};
constexpr quiver::iid_t iid_navigation_service{0x8d08a3a696485759ull, 0x00f8339de728c066ull};
constexpr quiver::iid_t iid_menu_entry{0x26ae822fd3ba1d4cull, 0x00f925ec3a1a88d1ull};
constexpr quiver::iid_t iid_menu_service{0x9233247864d72c47ull, 0x2aec367197d4b284ull};
constexpr quiver::iid_t iid_dialog{0x7d11fb42ef00f34full, 0x0359d9e5a426b1a1ull};
constexpr quiver::iid_t iid_dialog_service{0x45a40cb0f435132bull, 0x569e48870a5fe534ull};

// ---- Interfaces ------------------------------------------------------------

// A place a navigation service can show.
class i_navigation_target_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_navigation_target;
    virtual uint64_t navigation_target_get_layout() = 0;
    virtual void navigate_from() = 0;

protected:
    ~i_navigation_target_t() = default;
};

// Goes to a named place.
class i_simple_navigation_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_simple_navigation_service;
    virtual void navigate_to(const base::string_t& target) = 0;

protected:
    ~i_simple_navigation_service_t() = default;
};

// Told of targets as they are registered.
class i_navigation_service_listener_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_navigation_service_listener;
    virtual void on_navigation_target_registered(const base::string_t& name) = 0;

protected:
    ~i_navigation_service_listener_t() = default;
};

// Navigation with targets, listeners and a way back.
class i_navigation_service_t : public i_simple_navigation_service_t {
public:
    static constexpr quiver::iid_t iid = iid_navigation_service;
    virtual void navigate_back() = 0;
    virtual void register_navigation_target(
        const base::string_t& name, const quiver::iface_ptr_t<i_navigation_target_t>& target) = 0;
    virtual std::vector<quiver::iface_ptr_t<i_navigation_target_t>> get_all_navigation_targets(
        const base::string_t& name) = 0;
    virtual void register_listener(
        const base::string_t& name,
        const quiver::iface_ptr_t<i_navigation_service_listener_t>& listener) = 0;
    virtual void unregister_listener(const base::string_t& name) = 0;

protected:
    ~i_navigation_service_t() = default;
};

// One entry of a host menu.
class i_menu_entry_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_menu_entry;
    virtual void menu_entry_invoke() = 0;
    virtual base::string_t get_title() = 0;
    virtual base::shared_buffer_t get_icon() = 0;
    virtual base::string_t get_hint() = 0;

protected:
    ~i_menu_entry_t() = default;
};

// Menus made of registered entries.
class i_menu_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_menu_service;
    virtual void register_menu_entry(const base::string_t& menu,
                                     const quiver::iface_ptr_t<i_menu_entry_t>& entry) = 0;
    virtual std::vector<quiver::iface_ptr_t<i_menu_entry_t>> get_menu_entries(
        const base::string_t& menu) = 0;

protected:
    ~i_menu_service_t() = default;
};

// A dialog a host can show.
class i_dialog_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_dialog;
    virtual uint64_t dialog_get_layout() = 0;

protected:
    ~i_dialog_t() = default;
};

// Shows and closes dialogs.
class i_dialog_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_dialog_service;
    virtual void show_dialog(const quiver::iface_ptr_t<i_dialog_t>& dialog) = 0;
    virtual void close_dialog() = 0;
    virtual void show_message_dialog(const base::string_t& title, const base::string_t& text) = 0;

protected:
    ~i_dialog_service_t() = default;
};

// ---- Methods, in slot order per interface ---------------------------------

// navigate_to has one MID whether called through the simple or the full
// service: its invoker asks the target for the simple one, which every
// full service also answers.

QX_METHOD(navigation_target_get_layout_m, &i_navigation_target_t::navigation_target_get_layout,
          send, 0x902faa662ab97146ull, 0xe36615dd9749f66cull,
          "spine::i_navigation_target_t::navigation_target_get_layout");
QX_METHOD(navigate_from_m, &i_navigation_target_t::navigate_from, post, 0x499da20d5a40bc99ull,
          0xbfbe7b2cf427b216ull, "spine::i_navigation_target_t::navigate_from");
QX_METHOD(navigate_to_m, &i_simple_navigation_service_t::navigate_to, post, 0x1c6899eb087e16d2ull,
          0x6fb80025cffcf62cull, "spine::i_simple_navigation_service_t::navigate_to");
QX_METHOD(on_navigation_target_registered_m,
          &i_navigation_service_listener_t::on_navigation_target_registered, post,
          0xf3d2e9765e11f588ull, 0x81dd899700ed9a54ull,
          "spine::i_navigation_service_listener_t::on_navigation_target_registered");
QX_METHOD(navigate_back_m, &i_navigation_service_t::navigate_back, post, 0x1c2682edd204a2cdull,
          0xd82d76e5e3274411ull, "spine::i_navigation_service_t::navigate_back");
QX_METHOD(register_navigation_target_m, &i_navigation_service_t::register_navigation_target, post,
          0x7ba52a58e4fb73dfull, 0xa4fcc6960ee48f4dull,
          "spine::i_navigation_service_t::register_navigation_target");
QX_METHOD(get_all_navigation_targets_m, &i_navigation_service_t::get_all_navigation_targets, send,
          0x71314ca48160b88cull, 0x9ebd83496c0edcd6ull,
          "spine::i_navigation_service_t::get_all_navigation_targets");
QX_METHOD(register_listener_m, &i_navigation_service_t::register_listener, post,
          0x56513397090a98e4ull, 0x00d2193d4a1d429eull,
          "spine::i_navigation_service_t::register_listener");
QX_METHOD(unregister_listener_m, &i_navigation_service_t::unregister_listener, post,
          0x8c60901f46ef5d42ull, 0x2dc8160c4996071bull,
          "spine::i_navigation_service_t::unregister_listener");
QX_METHOD(menu_entry_invoke_m, &i_menu_entry_t::menu_entry_invoke, post, 0xe6b29663bd92649aull,
          0xfa623650c59a35e3ull, "spine::i_menu_entry_t::menu_entry_invoke");
QX_METHOD(get_title_m, &i_menu_entry_t::get_title, send, 0x2a331eca3dd5ebb9ull,
          0x902963a4019ec145ull, "spine::i_menu_entry_t::get_title");
QX_METHOD(get_icon_m, &i_menu_entry_t::get_icon, send, 0x0c78f93e7ee4477bull, 0xa2d4bc5d30a05c2full,
          "spine::i_menu_entry_t::get_icon");
QX_METHOD(get_hint_m, &i_menu_entry_t::get_hint, send, 0x243175960710d7f1ull, 0xd8b81e4991a89085ull,
          "spine::i_menu_entry_t::get_hint");
QX_METHOD(register_menu_entry_m, &i_menu_service_t::register_menu_entry, post,
          0xe6df9dd70fcb2652ull, 0x5acc4a7291b31e8aull,
          "spine::i_menu_service_t::register_menu_entry");
QX_METHOD(get_menu_entries_m, &i_menu_service_t::get_menu_entries, send, 0x692788a79f2c7ddbull,
          0x6a4c5aa464212b71ull, "spine::i_menu_service_t::get_menu_entries");
QX_METHOD(dialog_get_layout_m, &i_dialog_t::dialog_get_layout, send, 0x735ac43415a4b616ull,
          0x34c466d2e1f9a44bull, "spine::i_dialog_t::dialog_get_layout");
QX_METHOD(show_dialog_m, &i_dialog_service_t::show_dialog, post, 0x01099c845dce07e9ull,
          0xe3efb0767fb031c5ull, "spine::i_dialog_service_t::show_dialog");
QX_METHOD(close_dialog_m, &i_dialog_service_t::close_dialog, post, 0xa8772d021c657861ull,
          0x30ba0c70fd673049ull, "spine::i_dialog_service_t::close_dialog");
QX_METHOD(show_message_dialog_m, &i_dialog_service_t::show_message_dialog, post,
          0x09fa84e2fb67a119ull, 0x755fe0f5216481edull,
          "spine::i_dialog_service_t::show_message_dialog");

// ---- Caller sides ----------------------------------------------------------

class navigation_target_proxy_t final : public quiver::rpc_proxy_t<i_navigation_target_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    uint64_t navigation_target_get_layout() override {
        return call<navigation_target_get_layout_m>();
    }
    void navigate_from() override { call<navigate_from_m>(); }
};

class simple_navigation_service_proxy_t final
    : public quiver::rpc_proxy_t<i_simple_navigation_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void navigate_to(const base::string_t& target) override { call<navigate_to_m>(target); }
};

class navigation_service_listener_proxy_t final
    : public quiver::rpc_proxy_t<i_navigation_service_listener_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void on_navigation_target_registered(const base::string_t& name) override {
        call<on_navigation_target_registered_m>(name);
    }
};

class navigation_service_proxy_t final
    : public quiver::rpc_proxy_t<i_navigation_service_t, i_simple_navigation_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void navigate_to(const base::string_t& target) override { call<navigate_to_m>(target); }
    void navigate_back() override { call<navigate_back_m>(); }
    void register_navigation_target(
        const base::string_t& name,
        const quiver::iface_ptr_t<i_navigation_target_t>& target) override {
        call<register_navigation_target_m>(name, target);
    }
    std::vector<quiver::iface_ptr_t<i_navigation_target_t>> get_all_navigation_targets(
        const base::string_t& name) override {
        return call<get_all_navigation_targets_m>(name);
    }
    void register_listener(
        const base::string_t& name,
        const quiver::iface_ptr_t<i_navigation_service_listener_t>& listener) override {
        call<register_listener_m>(name, listener);
    }
    void unregister_listener(const base::string_t& name) override {
        call<unregister_listener_m>(name);
    }
};

class menu_entry_proxy_t final : public quiver::rpc_proxy_t<i_menu_entry_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void menu_entry_invoke() override { call<menu_entry_invoke_m>(); }
    base::string_t get_title() override { return call<get_title_m>(); }
    base::shared_buffer_t get_icon() override { return call<get_icon_m>(); }
    base::string_t get_hint() override { return call<get_hint_m>(); }
};

class menu_service_proxy_t final : public quiver::rpc_proxy_t<i_menu_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void register_menu_entry(const base::string_t& menu,
                             const quiver::iface_ptr_t<i_menu_entry_t>& entry) override {
        call<register_menu_entry_m>(menu, entry);
    }
    std::vector<quiver::iface_ptr_t<i_menu_entry_t>> get_menu_entries(
        const base::string_t& menu) override {
        return call<get_menu_entries_m>(menu);
    }
};

class dialog_proxy_t final : public quiver::rpc_proxy_t<i_dialog_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    uint64_t dialog_get_layout() override { return call<dialog_get_layout_m>(); }
};

class dialog_service_proxy_t final : public quiver::rpc_proxy_t<i_dialog_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void show_dialog(const quiver::iface_ptr_t<i_dialog_t>& dialog) override {
        call<show_dialog_m>(dialog);
    }
    void close_dialog() override { call<close_dialog_m>(); }
    void show_message_dialog(const base::string_t& title, const base::string_t& text) override {
        call<show_message_dialog_m>(title, text);
    }
};

// ---- Families, in registration order ---------------------------------------

using navigation_target_family_t =
    quiver::interface_family_t<navigation_target_proxy_t, navigation_target_get_layout_m,
                               navigate_from_m>;
using simple_navigation_service_family_t =
    quiver::interface_family_t<simple_navigation_service_proxy_t, navigate_to_m>;
using navigation_service_listener_family_t =
    quiver::interface_family_t<navigation_service_listener_proxy_t,
                               on_navigation_target_registered_m>;
using navigation_service_family_t =
    quiver::interface_family_t<navigation_service_proxy_t, navigate_back_m,
                               register_navigation_target_m, get_all_navigation_targets_m,
                               register_listener_m, unregister_listener_m>;
using menu_entry_family_t = quiver::interface_family_t<menu_entry_proxy_t, menu_entry_invoke_m,
                                                       get_title_m, get_icon_m, get_hint_m>;
using menu_service_family_t =
    quiver::interface_family_t<menu_service_proxy_t, register_menu_entry_m, get_menu_entries_m>;
using dialog_family_t = quiver::interface_family_t<dialog_proxy_t, dialog_get_layout_m>;
using dialog_service_family_t = quiver::interface_family_t<dialog_service_proxy_t, show_dialog_m,
                                                           close_dialog_m, show_message_dialog_m>;

}  // namespace spine
