// spine/spine_meetings.h: the plug-in host's meeting and chat interfaces
// as framework families. Their implementations belong to the host's peers;
// this process only carries their calls. Requests that carry a callback
// object are posted and answered by a posted call on that object.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "quiver/module.h"
#include "spine/spine_records.h"

namespace spine {

constexpr quiver::iid_t iid_meeting_callback{0xe5c5950915eadcfbull, 0x7b4069828a455aa3ull};
constexpr quiver::iid_t iid_meeting{0x53504b1888da4c7cull, 0x1a04d7e74418c1d5ull};
constexpr quiver::iid_t iid_meeting_service_callback{0x1c6a6e369038eaa0ull, 0x7f2617d5cae8f7a8ull};
constexpr quiver::iid_t iid_meeting_service{0xc396936828a6a3bdull, 0x4f62edb88033dd1dull};
constexpr quiver::iid_t iid_chat_widget{0x73e86c7ce2435f67ull, 0x8e171e272e2fe0f8ull};
constexpr quiver::iid_t iid_chat_service{0x34be02146c01439full, 0xb200c1c2ba229582ull};
constexpr quiver::iid_t iid_chat_service_callback{0xf3e5f15d12e374e3ull, 0x603f22b488149749ull};

// ---- Interfaces ------------------------------------------------------------

// Named by an interface declared before it.
class i_chat_service_callback_t;

// Told how a request on a meeting ended.
class i_meeting_callback_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_meeting_callback;
    virtual void meeting_join_callback(int32_t code) = 0;
    virtual void meeting_leave_callback(int32_t code) = 0;
    virtual void meeting_show_callback(int32_t code) = 0;

protected:
    ~i_meeting_callback_t() = default;
};

// One meeting.
class i_meeting_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_meeting;
    virtual uint64_t meeting_get_id() = 0;
    virtual base::string_t meeting_get_title() = 0;
    virtual void meeting_join(const meeting_join_params_t& params,
                              const quiver::iface_ptr_t<i_meeting_callback_t>& callback) = 0;
    virtual void meeting_leave(const quiver::iface_ptr_t<i_meeting_callback_t>& callback) = 0;
    virtual void meeting_show(const quiver::iface_ptr_t<i_meeting_callback_t>& callback) = 0;

protected:
    ~i_meeting_t() = default;
};

// Handed the meeting a request made or found.
class i_meeting_service_callback_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_meeting_service_callback;
    virtual void meeting_create_callback(int32_t code,
                                         const quiver::iface_ptr_t<i_meeting_t>& meeting) = 0;
    virtual void meeting_get_callback(int32_t code,
                                      const quiver::iface_ptr_t<i_meeting_t>& meeting) = 0;

protected:
    ~i_meeting_service_callback_t() = default;
};

// Creates meetings and looks them up.
class i_meeting_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_meeting_service;
    virtual void meeting_create(
        const meeting_create_params_t& params,
        const quiver::iface_ptr_t<i_meeting_service_callback_t>& callback) = 0;
    virtual void meeting_get(uint64_t id,
                             const quiver::iface_ptr_t<i_meeting_service_callback_t>& callback) = 0;

protected:
    ~i_meeting_service_t() = default;
};

// One chat widget.
class i_chat_widget_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_chat_widget;
    virtual uint64_t chat_widget_get_layout() = 0;
    virtual bool chat_widget_set_channel(const chat_channel_id_t& channel) = 0;

protected:
    ~i_chat_widget_t() = default;
};

// The chat service.
class i_chat_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_chat_service;
    virtual void chat_reconnect_server(
        const quiver::iface_ptr_t<i_chat_service_callback_t>& callback) = 0;
    virtual void chat_create_channel(
        const chat_channel_params_t& params,
        const quiver::iface_ptr_t<i_chat_service_callback_t>& callback) = 0;
    virtual void chat_join_channel(
        const chat_join_params_t& params,
        const quiver::iface_ptr_t<i_chat_service_callback_t>& callback) = 0;
    virtual void chat_update_server_settings(const chat_server_settings_t& settings) = 0;
    virtual chat_server_settings_t get_server_settings(uint64_t server) = 0;
    virtual chat_server_role_t get_current_server_role(uint64_t server) = 0;
    virtual quiver::iface_ptr_t<i_chat_widget_t> chat_create_widget() = 0;
    virtual int32_t chat_open_create_chats_dialog() = 0;
    virtual int32_t chat_open_create_community_dialog() = 0;

protected:
    ~i_chat_service_t() = default;
};

// Told how a chat request ended.
class i_chat_service_callback_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_chat_service_callback;
    virtual void chat_callback_reconnect(int32_t code) = 0;
    virtual void chat_callback_created_channel(const chat_channel_id_t& channel, int32_t code) = 0;
    virtual void chat_callback_joined_channel(int32_t code) = 0;

protected:
    ~i_chat_service_callback_t() = default;
};

// ---- Methods, in slot order per interface ---------------------------------

QX_METHOD(meeting_join_callback_m, &i_meeting_callback_t::meeting_join_callback, post,
          0x5b84b43842c7a9d8ull, 0x0e0600fd45073a0dull,
          "spine::i_meeting_callback_t::meeting_join_callback");
QX_METHOD(meeting_leave_callback_m, &i_meeting_callback_t::meeting_leave_callback, post,
          0x666d799c8484ac5full, 0x3b98eb555a248e63ull,
          "spine::i_meeting_callback_t::meeting_leave_callback");
QX_METHOD(meeting_show_callback_m, &i_meeting_callback_t::meeting_show_callback, post,
          0xd484a90cb8010237ull, 0x4acdaa0d5e1968f8ull,
          "spine::i_meeting_callback_t::meeting_show_callback");
QX_METHOD(meeting_get_id_m, &i_meeting_t::meeting_get_id, send, 0xa400663c56dcad45ull,
          0x71ed0e95fd3d0a26ull, "spine::i_meeting_t::meeting_get_id");
QX_METHOD(meeting_get_title_m, &i_meeting_t::meeting_get_title, send, 0x9d433919ac6aec3eull,
          0xe7d7fe4d388ab860ull, "spine::i_meeting_t::meeting_get_title");
QX_METHOD(meeting_join_m, &i_meeting_t::meeting_join, post, 0x058694de962236acull,
          0x8d9d6eff391a46b6ull, "spine::i_meeting_t::meeting_join");
QX_METHOD(meeting_leave_m, &i_meeting_t::meeting_leave, post, 0x4f9dad339334e033ull,
          0x1433dff933edd177ull, "spine::i_meeting_t::meeting_leave");
QX_METHOD(meeting_show_m, &i_meeting_t::meeting_show, post, 0x9a581d8e1301b8e2ull,
          0xad5fa427a6c6c964ull, "spine::i_meeting_t::meeting_show");
QX_METHOD(meeting_create_callback_m, &i_meeting_service_callback_t::meeting_create_callback, post,
          0xd77c22b0c67ea1fdull, 0xda41d1016d516f09ull,
          "spine::i_meeting_service_callback_t::meeting_create_callback");
QX_METHOD(meeting_get_callback_m, &i_meeting_service_callback_t::meeting_get_callback, post,
          0xe220487b76fb2ce4ull, 0x2155ef1bb731e734ull,
          "spine::i_meeting_service_callback_t::meeting_get_callback");
QX_METHOD(meeting_create_m, &i_meeting_service_t::meeting_create, post, 0x50cc586466a4168aull,
          0x3e1d7f829b65346aull, "spine::i_meeting_service_t::meeting_create");
QX_METHOD(meeting_get_m, &i_meeting_service_t::meeting_get, post, 0x83490f343ab35d63ull,
          0xa3740086e743e17cull, "spine::i_meeting_service_t::meeting_get");
QX_METHOD(chat_widget_get_layout_m, &i_chat_widget_t::chat_widget_get_layout, send,
          0x8ed5a124de9329aeull, 0x2eb7d4b4c76947b7ull,
          "spine::i_chat_widget_t::chat_widget_get_layout");
QX_METHOD(chat_widget_set_channel_m, &i_chat_widget_t::chat_widget_set_channel, send,
          0xfb6c4cba218f21d8ull, 0xdb96f39ee2f2ce7aull,
          "spine::i_chat_widget_t::chat_widget_set_channel");
QX_METHOD(chat_reconnect_server_m, &i_chat_service_t::chat_reconnect_server, post,
          0xaca721c0cd1ab056ull, 0x3a32857c0a08c6a1ull,
          "spine::i_chat_service_t::chat_reconnect_server");
QX_METHOD(chat_create_channel_m, &i_chat_service_t::chat_create_channel, post,
          0xda28200f69e03494ull, 0x49c2bc381224c9ccull,
          "spine::i_chat_service_t::chat_create_channel");
QX_METHOD(chat_join_channel_m, &i_chat_service_t::chat_join_channel, post, 0xe5bddf580f0e0f14ull,
          0xbfa71189f8257037ull, "spine::i_chat_service_t::chat_join_channel");
QX_METHOD(chat_update_server_settings_m, &i_chat_service_t::chat_update_server_settings, post,
          0x0a6ce9a0397677beull, 0xa39570c8103bd371ull,
          "spine::i_chat_service_t::chat_update_server_settings");
QX_METHOD(get_server_settings_m, &i_chat_service_t::get_server_settings, send,
          0xc6a29dc14ad78045ull, 0x376e7124aed168a6ull,
          "spine::i_chat_service_t::get_server_settings");
QX_METHOD(get_current_server_role_m, &i_chat_service_t::get_current_server_role, send,
          0x379b9d0fbac0a056ull, 0x312ca4c00312e2eaull,
          "spine::i_chat_service_t::get_current_server_role");
QX_METHOD(chat_create_widget_m, &i_chat_service_t::chat_create_widget, send, 0x3def0bcd1816db07ull,
          0x860f54fe766c3628ull, "spine::i_chat_service_t::chat_create_widget");
QX_METHOD(chat_open_create_chats_dialog_m, &i_chat_service_t::chat_open_create_chats_dialog, send,
          0xb4a233494774045dull, 0xf31eb4cd964c21e2ull,
          "spine::i_chat_service_t::chat_open_create_chats_dialog");
QX_METHOD(chat_open_create_community_dialog_m, &i_chat_service_t::chat_open_create_community_dialog,
          send, 0xfd9c8a289cf6c213ull, 0x8ae2fbbc40d0d86bull,
          "spine::i_chat_service_t::chat_open_create_community_dialog");
QX_METHOD(chat_callback_reconnect_m, &i_chat_service_callback_t::chat_callback_reconnect, post,
          0x5b3244af275ca8ceull, 0xba4cf99e186518e4ull,
          "spine::i_chat_service_callback_t::chat_callback_reconnect");
QX_METHOD(chat_callback_created_channel_m,
          &i_chat_service_callback_t::chat_callback_created_channel, post, 0x0a09be161d9bb45bull,
          0x3b903a962901cd50ull, "spine::i_chat_service_callback_t::chat_callback_created_channel");
QX_METHOD(chat_callback_joined_channel_m, &i_chat_service_callback_t::chat_callback_joined_channel,
          post, 0x633f472001a40a76ull, 0x4709fa3bfb6f866bull,
          "spine::i_chat_service_callback_t::chat_callback_joined_channel");

// ---- Caller sides ----------------------------------------------------------

class meeting_callback_proxy_t final : public quiver::rpc_proxy_t<i_meeting_callback_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void meeting_join_callback(int32_t code) override { call<meeting_join_callback_m>(code); }
    void meeting_leave_callback(int32_t code) override { call<meeting_leave_callback_m>(code); }
    void meeting_show_callback(int32_t code) override { call<meeting_show_callback_m>(code); }
};

class meeting_proxy_t final : public quiver::rpc_proxy_t<i_meeting_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    uint64_t meeting_get_id() override { return call<meeting_get_id_m>(); }
    base::string_t meeting_get_title() override { return call<meeting_get_title_m>(); }
    void meeting_join(const meeting_join_params_t& params,
                      const quiver::iface_ptr_t<i_meeting_callback_t>& callback) override {
        call<meeting_join_m>(params, callback);
    }
    void meeting_leave(const quiver::iface_ptr_t<i_meeting_callback_t>& callback) override {
        call<meeting_leave_m>(callback);
    }
    void meeting_show(const quiver::iface_ptr_t<i_meeting_callback_t>& callback) override {
        call<meeting_show_m>(callback);
    }
};

class meeting_service_callback_proxy_t final
    : public quiver::rpc_proxy_t<i_meeting_service_callback_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void meeting_create_callback(int32_t code,
                                 const quiver::iface_ptr_t<i_meeting_t>& meeting) override {
        call<meeting_create_callback_m>(code, meeting);
    }
    void meeting_get_callback(int32_t code,
                              const quiver::iface_ptr_t<i_meeting_t>& meeting) override {
        call<meeting_get_callback_m>(code, meeting);
    }
};

class meeting_service_proxy_t final : public quiver::rpc_proxy_t<i_meeting_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void meeting_create(
        const meeting_create_params_t& params,
        const quiver::iface_ptr_t<i_meeting_service_callback_t>& callback) override {
        call<meeting_create_m>(params, callback);
    }
    void meeting_get(uint64_t id,
                     const quiver::iface_ptr_t<i_meeting_service_callback_t>& callback) override {
        call<meeting_get_m>(id, callback);
    }
};

class chat_widget_proxy_t final : public quiver::rpc_proxy_t<i_chat_widget_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    uint64_t chat_widget_get_layout() override { return call<chat_widget_get_layout_m>(); }
    bool chat_widget_set_channel(const chat_channel_id_t& channel) override {
        return call<chat_widget_set_channel_m>(channel);
    }
};

class chat_service_proxy_t final : public quiver::rpc_proxy_t<i_chat_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void chat_reconnect_server(
        const quiver::iface_ptr_t<i_chat_service_callback_t>& callback) override {
        call<chat_reconnect_server_m>(callback);
    }
    void chat_create_channel(
        const chat_channel_params_t& params,
        const quiver::iface_ptr_t<i_chat_service_callback_t>& callback) override {
        call<chat_create_channel_m>(params, callback);
    }
    void chat_join_channel(
        const chat_join_params_t& params,
        const quiver::iface_ptr_t<i_chat_service_callback_t>& callback) override {
        call<chat_join_channel_m>(params, callback);
    }
    void chat_update_server_settings(const chat_server_settings_t& settings) override {
        call<chat_update_server_settings_m>(settings);
    }
    chat_server_settings_t get_server_settings(uint64_t server) override {
        return call<get_server_settings_m>(server);
    }
    chat_server_role_t get_current_server_role(uint64_t server) override {
        return call<get_current_server_role_m>(server);
    }
    quiver::iface_ptr_t<i_chat_widget_t> chat_create_widget() override {
        return call<chat_create_widget_m>();
    }
    int32_t chat_open_create_chats_dialog() override {
        return call<chat_open_create_chats_dialog_m>();
    }
    int32_t chat_open_create_community_dialog() override {
        return call<chat_open_create_community_dialog_m>();
    }
};

class chat_service_callback_proxy_t final : public quiver::rpc_proxy_t<i_chat_service_callback_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void chat_callback_reconnect(int32_t code) override { call<chat_callback_reconnect_m>(code); }
    void chat_callback_created_channel(const chat_channel_id_t& channel, int32_t code) override {
        call<chat_callback_created_channel_m>(channel, code);
    }
    void chat_callback_joined_channel(int32_t code) override {
        call<chat_callback_joined_channel_m>(code);
    }
};

// ---- Families, in registration order ---------------------------------------

using meeting_callback_family_t =
    quiver::interface_family_t<meeting_callback_proxy_t, meeting_join_callback_m,
                               meeting_leave_callback_m, meeting_show_callback_m>;
using meeting_family_t =
    quiver::interface_family_t<meeting_proxy_t, meeting_get_id_m, meeting_get_title_m,
                               meeting_join_m, meeting_leave_m, meeting_show_m>;
using meeting_service_callback_family_t =
    quiver::interface_family_t<meeting_service_callback_proxy_t, meeting_create_callback_m,
                               meeting_get_callback_m>;
using meeting_service_family_t =
    quiver::interface_family_t<meeting_service_proxy_t, meeting_create_m, meeting_get_m>;
using chat_widget_family_t =
    quiver::interface_family_t<chat_widget_proxy_t, chat_widget_get_layout_m,
                               chat_widget_set_channel_m>;
using chat_service_family_t = quiver::interface_family_t<
    chat_service_proxy_t, chat_reconnect_server_m, chat_create_channel_m, chat_join_channel_m,
    chat_update_server_settings_m, get_server_settings_m, get_current_server_role_m,
    chat_create_widget_m, chat_open_create_chats_dialog_m, chat_open_create_community_dialog_m>;
using chat_service_callback_family_t =
    quiver::interface_family_t<chat_service_callback_proxy_t, chat_callback_reconnect_m,
                               chat_callback_created_channel_m, chat_callback_joined_channel_m>;

}  // namespace spine
