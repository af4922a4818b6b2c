// The plug-in host module's families: each method's request and reply
// bytes in both byte orders, the member it reaches, inherited methods under
// one MID, registration and the value classes.
#include "spine/spine_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "spine/spine.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/quiver/recording_apartment.h"
#include "tests/support/trace_capture.h"

namespace spine {
namespace {

using quiver::iface_ptr_t;
using quiver::iid_t;
using quiver::test::hex;
using quiver::test::recording_apartment_t;

// One object behind every declared interface; it notes each call.
class host_object_t final
    : public quiver::object_t<
          i_plugin_t, i_notification_provider_t, i_notification_subscriber_t,
          i_notification_service_t, i_cache_t, i_cache_service_t, i_localization_service_t,
          i_navigation_target_t, i_navigation_service_listener_t, i_navigation_service_t,
          i_menu_entry_t, i_menu_service_t, i_dialog_t, i_dialog_service_t, i_meeting_callback_t,
          i_meeting_t, i_meeting_service_callback_t, i_meeting_service_t, i_chat_widget_t,
          i_chat_service_t, i_chat_service_callback_t, i_config_service_t, i_remote_desk_service_t,
          i_version_service_t, i_user_info_service_t, i_user_info_service_callback_t,
          i_toast_service_t> {
public:
    quiver::i_base_t* query_interface(const iid_t& id) override {
        if (id == i_plugin_t::iid || id == quiver::iid_base)
            return answer(static_cast<i_plugin_t*>(this));
        if (id == i_notification_provider_t::iid)
            return answer(static_cast<i_notification_provider_t*>(this));
        if (id == i_notification_subscriber_t::iid)
            return answer(static_cast<i_notification_subscriber_t*>(this));
        if (id == i_notification_service_t::iid)
            return answer(static_cast<i_notification_service_t*>(this));
        if (id == i_cache_t::iid)
            return answer(static_cast<i_cache_t*>(this));
        if (id == i_cache_service_t::iid)
            return answer(static_cast<i_cache_service_t*>(this));
        if (id == i_localization_service_t::iid || id == i_localization_provider_t::iid)
            return answer(static_cast<i_localization_service_t*>(this));
        if (id == i_navigation_target_t::iid)
            return answer(static_cast<i_navigation_target_t*>(this));
        if (id == i_navigation_service_listener_t::iid)
            return answer(static_cast<i_navigation_service_listener_t*>(this));
        if (id == i_navigation_service_t::iid || id == i_simple_navigation_service_t::iid)
            return answer(static_cast<i_navigation_service_t*>(this));
        if (id == i_menu_entry_t::iid)
            return answer(static_cast<i_menu_entry_t*>(this));
        if (id == i_menu_service_t::iid)
            return answer(static_cast<i_menu_service_t*>(this));
        if (id == i_dialog_t::iid)
            return answer(static_cast<i_dialog_t*>(this));
        if (id == i_dialog_service_t::iid)
            return answer(static_cast<i_dialog_service_t*>(this));
        if (id == i_meeting_callback_t::iid)
            return answer(static_cast<i_meeting_callback_t*>(this));
        if (id == i_meeting_t::iid)
            return answer(static_cast<i_meeting_t*>(this));
        if (id == i_meeting_service_callback_t::iid)
            return answer(static_cast<i_meeting_service_callback_t*>(this));
        if (id == i_meeting_service_t::iid)
            return answer(static_cast<i_meeting_service_t*>(this));
        if (id == i_chat_widget_t::iid)
            return answer(static_cast<i_chat_widget_t*>(this));
        if (id == i_chat_service_t::iid)
            return answer(static_cast<i_chat_service_t*>(this));
        if (id == i_chat_service_callback_t::iid)
            return answer(static_cast<i_chat_service_callback_t*>(this));
        if (id == i_config_service_t::iid)
            return answer(static_cast<i_config_service_t*>(this));
        if (id == i_remote_desk_service_t::iid)
            return answer(static_cast<i_remote_desk_service_t*>(this));
        if (id == i_version_service_t::iid)
            return answer(static_cast<i_version_service_t*>(this));
        if (id == i_user_info_service_t::iid)
            return answer(static_cast<i_user_info_service_t*>(this));
        if (id == i_user_info_service_callback_t::iid)
            return answer(static_cast<i_user_info_service_callback_t*>(this));
        if (id == i_toast_service_t::iid)
            return answer(static_cast<i_toast_service_t*>(this));
        return nullptr;
    }
    bool on_load() override { return note("on_load", true); }
    void on_unload() override { note("on_unload"); }
    void on_request_notify(const iid_t& type,
                           const iface_ptr_t<i_notification_subscriber_t>& s) override {
        note("on_request_notify " + text(type) + given(s));
    }
    void on_notify(const iface_ptr_t<quiver::i_base_t>& n) override {
        note("on_notify" + given(n));
    }
    void notification_subscribe(const iid_t& type,
                                const iface_ptr_t<i_notification_subscriber_t>& s) override {
        note("subscribe " + text(type) + given(s));
    }
    void notification_unsubscribe(const iid_t& type,
                                  const iface_ptr_t<i_notification_subscriber_t>& s) override {
        note("unsubscribe " + text(type) + given(s));
    }
    void notification_register_provider(const iid_t& type,
                                        const iface_ptr_t<i_notification_provider_t>& p) override {
        note("register_provider " + text(type) + given(p));
    }
    void notification_unregister_provider(
        const iid_t& type, const iface_ptr_t<i_notification_provider_t>& p) override {
        note("unregister_provider " + text(type) + given(p));
    }
    void notify(const iface_ptr_t<quiver::i_base_t>& n) override { note("notify" + given(n)); }
    void request_notify(const iid_t& type,
                        const iface_ptr_t<i_notification_subscriber_t>& s) override {
        note("request_notify " + text(type) + given(s));
    }
    int32_t cache_get_type() override { return note("cache_get_type", int32_t(-2)); }
    base::string_t cache_get_name() override {
        return note("cache_get_name", base::string_t("abc"));
    }
    base::shared_buffer_t cache_read() override {
        return note("cache_read", quiver::test::buffer_of({0xaa, 0xbb}));
    }
    bool cache_write(const base::shared_buffer_t& b) override {
        return note("cache_write " + std::to_string(b.size()), true);
    }
    bool cache_clear() override { return note("cache_clear", true); }
    iface_ptr_t<i_cache_t> cache_open(int32_t type, const base::string_t& name) override {
        return note("cache_open " + std::to_string(type) + " " + name.c_str(),
                    iface_ptr_t<i_cache_t>());
    }
    base::string_t qx_loc(const base::string_t& key) override {
        return note("qx_loc " + std::string(key.c_str()), base::string_t());
    }
    void localization_register_provider(const iface_ptr_t<i_localization_provider_t>& p,
                                        const base::string_t& name) override {
        note("register " + std::string(name.c_str()) + given(p));
    }
    void localization_unregister_provider(const base::string_t& name) override {
        note("unregister " + std::string(name.c_str()));
    }
    uint64_t navigation_target_get_layout() override { return note("target_layout", 7ull); }
    void navigate_from() override { note("navigate_from"); }
    void on_navigation_target_registered(const base::string_t& name) override {
        note("registered " + std::string(name.c_str()));
    }
    void navigate_to(const base::string_t& where) override {
        note("navigate_to " + std::string(where.c_str()));
    }
    void navigate_back() override { note("navigate_back"); }
    void register_navigation_target(const base::string_t& name,
                                    const iface_ptr_t<i_navigation_target_t>& t) override {
        note("register_target " + std::string(name.c_str()) + given(t));
    }
    std::vector<iface_ptr_t<i_navigation_target_t>> get_all_navigation_targets(
        const base::string_t& name) override {
        return note("all_targets " + std::string(name.c_str()), targets);
    }
    void register_listener(const base::string_t& name,
                           const iface_ptr_t<i_navigation_service_listener_t>& l) override {
        note("register_listener " + std::string(name.c_str()) + given(l));
    }
    void unregister_listener(const base::string_t& name) override {
        note("unregister_listener " + std::string(name.c_str()));
    }
    void menu_entry_invoke() override { note("menu_entry_invoke"); }
    base::string_t get_title() override { return note("get_title", base::string_t("t")); }
    base::shared_buffer_t get_icon() override {
        return note("get_icon", quiver::test::buffer_of({0x89, 0x50}));
    }
    base::string_t get_hint() override { return note("get_hint", base::string_t()); }
    void register_menu_entry(const base::string_t& menu,
                             const iface_ptr_t<i_menu_entry_t>& e) override {
        note("register_entry " + std::string(menu.c_str()) + given(e));
    }
    std::vector<iface_ptr_t<i_menu_entry_t>> get_menu_entries(const base::string_t& menu) override {
        return note("entries " + std::string(menu.c_str()),
                    std::vector<iface_ptr_t<i_menu_entry_t>>());
    }
    uint64_t dialog_get_layout() override { return note("dialog_layout", 0x0102030405060708ull); }
    void show_dialog(const iface_ptr_t<i_dialog_t>& d) override { note("show_dialog" + given(d)); }
    void close_dialog() override { note("close_dialog"); }
    void show_message_dialog(const base::string_t& title, const base::string_t& text) override {
        note("message " + std::string(title.c_str()) + "/" + text.c_str());
    }
    using meeting_cb_t = iface_ptr_t<i_meeting_callback_t>;
    using service_cb_t = iface_ptr_t<i_meeting_service_callback_t>;
    using chat_cb_t = iface_ptr_t<i_chat_service_callback_t>;
    using user_cb_t = iface_ptr_t<i_user_info_service_callback_t>;
    void meeting_join_callback(int32_t code) override { note("join_cb " + std::to_string(code)); }
    void meeting_leave_callback(int32_t code) override { note("leave_cb " + std::to_string(code)); }
    void meeting_show_callback(int32_t code) override { note("show_cb " + std::to_string(code)); }
    uint64_t meeting_get_id() override { return note("meeting_get_id", 42ull); }
    base::string_t meeting_get_title() override {
        return note("meeting_get_title", base::string_t("t"));
    }
    void meeting_join(const meeting_join_params_t& p, const meeting_cb_t& cb) override {
        note("meeting_join " + std::string(p.text1.c_str()) + p.text2.c_str() + " " +
             std::to_string(p.number) + given(cb));
    }
    void meeting_leave(const meeting_cb_t& cb) override { note("meeting_leave" + given(cb)); }
    void meeting_show(const meeting_cb_t& cb) override { note("meeting_show" + given(cb)); }
    void meeting_create_callback(int32_t code, const iface_ptr_t<i_meeting_t>& m) override {
        note("create_cb " + std::to_string(code) + given(m));
    }
    void meeting_get_callback(int32_t code, const iface_ptr_t<i_meeting_t>& m) override {
        note("get_cb " + std::to_string(code) + given(m));
    }
    void meeting_create(const meeting_create_params_t& p, const service_cb_t& cb) override {
        note("meeting_create " + std::string(p.text1.c_str()) + "|" + p.text2.c_str() + "|" +
             p.text3.c_str() + " " + std::to_string(p.number) + given(cb));
    }
    void meeting_get(uint64_t id, const service_cb_t& cb) override {
        note("meeting_get " + std::to_string(id) + given(cb));
    }
    uint64_t chat_widget_get_layout() override { return note("widget_layout", 5ull); }
    bool chat_widget_set_channel(const chat_channel_id_t& c) override {
        return note("set_channel " + std::to_string(c.id), true);
    }
    void chat_reconnect_server(const chat_cb_t& cb) override { note("reconnect" + given(cb)); }
    void chat_create_channel(const chat_channel_params_t& p, const chat_cb_t& cb) override {
        note("create_channel " + std::string(p.text.c_str()) + given(cb));
    }
    void chat_join_channel(const chat_join_params_t& p, const chat_cb_t& cb) override {
        note("join_channel " + std::to_string(p.channel.id) + given(cb));
    }
    void chat_update_server_settings(const chat_server_settings_t& v) override {
        note("update_settings " + std::to_string(v.value1) + std::to_string(v.value6));
    }
    chat_server_settings_t get_server_settings(uint64_t server) override {
        return note("get_settings " + std::to_string(server),
                    chat_server_settings_t{1, 2, 3, 4, 5, 6});
    }
    chat_server_role_t get_current_server_role(uint64_t server) override {
        return note("get_role " + std::to_string(server), chat_server_role_t{9, 2});
    }
    iface_ptr_t<i_chat_widget_t> chat_create_widget() override {
        return note("create_widget", iface_ptr_t<i_chat_widget_t>());
    }
    int32_t chat_open_create_chats_dialog() override { return note("chats_dialog", -3); }
    int32_t chat_open_create_community_dialog() override { return note("community_dialog", 4); }
    void chat_callback_reconnect(int32_t code) override {
        note("reconnect_cb " + std::to_string(code));
    }
    void chat_callback_created_channel(const chat_channel_id_t& c, int32_t code) override {
        note("created_cb " + std::to_string(c.id) + " " + std::to_string(code));
    }
    void chat_callback_joined_channel(int32_t code) override {
        note("joined_cb " + std::to_string(code));
    }
    base::string_t config_get(const base::string_t& key) override {
        return note("config_get " + std::string(key.c_str()), base::string_t("v"));
    }
    void config_set(int32_t scope, const base::string_t& key,
                    const base::string_t& value) override {
        note("config_set " + std::to_string(scope) + " " + key.c_str() + "=" + value.c_str());
    }
    void remote_connect(const base::string_t& to, int32_t mode) override {
        note("remote_connect " + std::string(to.c_str()) + " " + std::to_string(mode));
    }
    std::vector<recent_session_t> remote_get_recent_sessions(uint32_t count) override {
        return note("recent " + std::to_string(count),
                    std::vector<recent_session_t>{recent_session_t{1, "s", true}});
    }
    version_t version_get_current(const base::string_t& component) override {
        return note("version_get " + std::string(component.c_str()), version_t{1, 2, 3});
    }
    void version_set_current(const base::string_t& component, const version_t& v) override {
        note("version_set " + std::string(component.c_str()) + " " + std::to_string(v.major) +
             std::to_string(v.minor) + std::to_string(v.patch));
    }
    std::vector<base::string_t> get_all_components() override {
        return note("components", std::vector<base::string_t>{"a", "bc"});
    }
    void user_info_register(const base::string_t& name, const base::shared_buffer_t& data,
                            const user_cb_t& cb) override {
        note("user_register " + std::string(name.c_str()) + " " + std::to_string(data.size()) +
             given(cb));
    }
    void user_info_get(const user_cb_t& cb) override { note("user_get" + given(cb)); }
    void user_info_get(uint64_t id, const user_cb_t& cb) override {
        note("user_get " + std::to_string(id) + given(cb));
    }
    void user_info_update(const user_info_t& info) override { note("user_update" + of(info)); }
    void user_info_remove_callback(const user_cb_t& cb) override {
        note("user_remove" + given(cb));
    }
    void user_info_callback_register(const user_info_t& info, int32_t code) override {
        note("register_cb" + of(info) + " " + std::to_string(code));
    }
    void user_info_callback_receive(const user_info_t& info, int32_t code) override {
        note("receive_cb" + of(info) + " " + std::to_string(code));
    }
    void user_info_callback_update(const user_info_t& info) override {
        note("update_cb" + of(info));
    }
    void add_toast(uint64_t toast, int32_t number) override {
        note("add_toast " + std::to_string(toast) + " " + std::to_string(number));
    }
    void remove_toast(uint64_t toast) override { note("remove_toast " + std::to_string(toast)); }

    std::string log;
    std::vector<iface_ptr_t<i_navigation_target_t>> targets;

private:
    template <typename T = int>
    T note(const std::string& line, T result = {}) {
        log += line + ";";
        return result;
    }
    static std::string text(const iid_t& id) { return std::to_string(id.first & 0xff); }
    static std::string of(const user_info_t& info) {
        return " " + std::to_string(info.id) + " " + info.names.second.c_str() + " " +
               std::to_string(info.data.size());
    }
    template <typename P>
    static std::string given(const P& p) {
        return p ? " given" : " none";
    }
};

template <bool big_endian>
struct run_t {
    iface_ptr_t<recording_apartment_t<big_endian>> apartment{
        new recording_apartment_t<big_endian>()};
    iface_ptr_t<host_object_t> target{new host_object_t()};
    std::vector<iface_ptr_t<quiver::i_base_t>> proxies;

    run_t() { spine_module_register(); }
    ~run_t() {
        proxies.clear();
        apartment->close();
    }
    template <typename I>
    I& proxy() {
        const quiver::rpc_stub_address_t stub =
            apartment->export_interface(static_cast<i_plugin_t*>(target.peek()), I::iid);
        iface_ptr_t<quiver::i_base_t> made = apartment->acquire_rpc_stub(stub, false);
        EXPECT_TRUE(quiver::query<quiver::i_proxy_control_t>(made)) << "a proxy, not the object";
        proxies.push_back(made);
        I* face = quiver::query<I>(made).peek();
        EXPECT_NE(face, nullptr);
        return *face;
    }
};

// The calls are written once for both byte orders.
struct calls_t {
    std::function<void(run_t<false>&)> little;
    std::function<void(run_t<true>&)> big;
};
#define BOTH(body)                                                  \
    calls_t {                                                       \
        [](run_t<false>& r) { body; }, [](run_t<true>& r) { body; } \
    }

const iid_t type_7{0x1122334455667707ull, 0x99aabbccddeeff00ull};
const char* const type_7_bytes = "0777665544332211 00ffeeddccbbaa99";

struct case_t {
    const char* name;
    quiver::mid_t mid;
    bool sent;
    calls_t call;
    std::string request;  // little-endian body after the handle
    const char* reply;
    const char* reached;
};

TEST(spine_module_test, each_method_has_its_bytes_and_reaches_its_member) {
    const std::string type_7_null = std::string(type_7_bytes) + " 01";
    // A user_info_t with names.second "z": its empty buffer is the count 0
    // alone; names is a whole record (count 2, its own length).
    const std::string user_info_bytes =
        "07000000 36000000 0000000000000000 01000000 00 01000000 00 00000000"
        " 02000000 0f000000 01000000 00 02000000 7a00"
        " 00000000 01000000 00";
    const case_t cases[] = {
        {"on_load", on_load_m::mid, true, BOTH(EXPECT_TRUE(r.proxy<i_plugin_t>().on_load())), "",
         "01", "on_load;"},
        {"on_unload: sent, empty reply", on_unload_m::mid, true,
         BOTH(r.proxy<i_plugin_t>().on_unload()), "", "", "on_unload;"},
        {"on_request_notify", on_request_notify_m::mid, false,
         BOTH(r.proxy<i_notification_provider_t>().on_request_notify(type_7, {})), type_7_null, "",
         "on_request_notify 7 none;"},
        {"on_notify without a value", on_notify_m::mid, false,
         BOTH(r.proxy<i_notification_subscriber_t>().on_notify({})), "01", "", "on_notify none;"},
        {"notification_subscribe", notification_subscribe_m::mid, false,
         BOTH(r.proxy<i_notification_service_t>().notification_subscribe(type_7, {})), type_7_null,
         "", "subscribe 7 none;"},
        {"notification_unsubscribe", notification_unsubscribe_m::mid, false,
         BOTH(r.proxy<i_notification_service_t>().notification_unsubscribe(type_7, {})),
         type_7_null, "", "unsubscribe 7 none;"},
        {"notification_register_provider", notification_register_provider_m::mid, false,
         BOTH(r.proxy<i_notification_service_t>().notification_register_provider(type_7, {})),
         type_7_null, "", "register_provider 7 none;"},
        {"notification_unregister_provider", notification_unregister_provider_m::mid, false,
         BOTH(r.proxy<i_notification_service_t>().notification_unregister_provider(type_7, {})),
         type_7_null, "", "unregister_provider 7 none;"},
        {"notify without a value", notify_m::mid, false,
         BOTH(r.proxy<i_notification_service_t>().notify({})), "01", "", "notify none;"},
        {"request_notify", request_notify_m::mid, false,
         BOTH(r.proxy<i_notification_service_t>().request_notify(type_7, {})), type_7_null, "",
         "request_notify 7 none;"},
        {"cache_get_type", cache_get_type_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_cache_t>().cache_get_type(), -2)), "", "feffffff",
         "cache_get_type;"},
        {"cache_get_name", cache_get_name_m::mid, true,
         BOTH(EXPECT_STREQ(r.proxy<i_cache_t>().cache_get_name().c_str(), "abc")), "",
         "04000000 61626300", "cache_get_name;"},
        {"cache_read", cache_read_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_cache_t>().cache_read().size(), 2u)), "", "02000000 aabb",
         "cache_read;"},
        {"cache_write", cache_write_m::mid, true, BOTH({
             const base::shared_buffer_t bytes = quiver::test::buffer_of({1, 2, 3});
             EXPECT_TRUE(r.proxy<i_cache_t>().cache_write(bytes));
         }),
         "03000000 010203", "01", "cache_write 3;"},
        {"cache_clear", cache_clear_m::mid, true,
         BOTH(EXPECT_TRUE(r.proxy<i_cache_t>().cache_clear())), "", "01", "cache_clear;"},
        {"cache_open answering no entry", cache_open_m::mid, true,
         BOTH(EXPECT_FALSE(r.proxy<i_cache_service_t>().cache_open(1, "x"))),
         "01000000 02000000 7800", "01", "cache_open 1 x;"},
        {"qx_loc through the provider", qx_loc_m::mid, true,
         BOTH(EXPECT_STREQ(r.proxy<i_localization_provider_t>().qx_loc("k").c_str(), "")),
         "02000000 6b00", "01000000 00", "qx_loc k;"},
        {"qx_loc through the service: the same MID", qx_loc_m::mid, true,
         BOTH(EXPECT_STREQ(r.proxy<i_localization_service_t>().qx_loc("k").c_str(), "")),
         "02000000 6b00", "01000000 00", "qx_loc k;"},
        {"localization_register_provider", localization_register_provider_m::mid, false,
         BOTH(r.proxy<i_localization_service_t>().localization_register_provider({}, "qx")),
         "01 03000000 717800", "", "register qx none;"},
        {"localization_unregister_provider", localization_unregister_provider_m::mid, false,
         BOTH(r.proxy<i_localization_service_t>().localization_unregister_provider("qx")),
         "03000000 717800", "", "unregister qx;"},
        {"navigation_target_get_layout", navigation_target_get_layout_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_navigation_target_t>().navigation_target_get_layout(), 7u)), "",
         "0700000000000000", "target_layout;"},
        {"navigate_from", navigate_from_m::mid, false,
         BOTH(r.proxy<i_navigation_target_t>().navigate_from()), "", "", "navigate_from;"},
        {"on_navigation_target_registered", on_navigation_target_registered_m::mid, false,
         BOTH(r.proxy<i_navigation_service_listener_t>().on_navigation_target_registered("x")),
         "02000000 7800", "", "registered x;"},
        {"navigate_to through the simple service", navigate_to_m::mid, false,
         BOTH(r.proxy<i_simple_navigation_service_t>().navigate_to("x")), "02000000 7800", "",
         "navigate_to x;"},
        {"navigate_to through the full service: the same MID", navigate_to_m::mid, false,
         BOTH(r.proxy<i_navigation_service_t>().navigate_to("x")), "02000000 7800", "",
         "navigate_to x;"},
        {"navigate_back", navigate_back_m::mid, false,
         BOTH(r.proxy<i_navigation_service_t>().navigate_back()), "", "", "navigate_back;"},
        {"register_navigation_target", register_navigation_target_m::mid, false,
         BOTH(r.proxy<i_navigation_service_t>().register_navigation_target("x", {})),
         "02000000 7800 01", "", "register_target x none;"},
        {"get_all_navigation_targets, none", get_all_navigation_targets_m::mid, true,
         BOTH(EXPECT_TRUE(
             r.proxy<i_navigation_service_t>().get_all_navigation_targets("x").empty())),
         "02000000 7800", "00000000", "all_targets x;"},
        {"register_listener", register_listener_m::mid, false,
         BOTH(r.proxy<i_navigation_service_t>().register_listener("x", {})), "02000000 7800 01", "",
         "register_listener x none;"},
        {"unregister_listener", unregister_listener_m::mid, false,
         BOTH(r.proxy<i_navigation_service_t>().unregister_listener("x")), "02000000 7800", "",
         "unregister_listener x;"},
        {"menu_entry_invoke", menu_entry_invoke_m::mid, false,
         BOTH(r.proxy<i_menu_entry_t>().menu_entry_invoke()), "", "", "menu_entry_invoke;"},
        {"get_title", get_title_m::mid, true,
         BOTH(EXPECT_STREQ(r.proxy<i_menu_entry_t>().get_title().c_str(), "t")), "",
         "02000000 7400", "get_title;"},
        {"get_icon", get_icon_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_menu_entry_t>().get_icon().size(), 2u)), "", "02000000 8950",
         "get_icon;"},
        {"get_hint, empty", get_hint_m::mid, true,
         BOTH(EXPECT_TRUE(r.proxy<i_menu_entry_t>().get_hint().empty())), "", "01000000 00",
         "get_hint;"},
        {"register_menu_entry", register_menu_entry_m::mid, false,
         BOTH(r.proxy<i_menu_service_t>().register_menu_entry("m", {})), "02000000 6d00 01", "",
         "register_entry m none;"},
        {"get_menu_entries, none", get_menu_entries_m::mid, true,
         BOTH(EXPECT_TRUE(r.proxy<i_menu_service_t>().get_menu_entries("m").empty())),
         "02000000 6d00", "00000000", "entries m;"},
        {"dialog_get_layout", dialog_get_layout_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_dialog_t>().dialog_get_layout(), 0x0102030405060708ull)), "",
         "0807060504030201", "dialog_layout;"},
        {"show_dialog", show_dialog_m::mid, false,
         BOTH(r.proxy<i_dialog_service_t>().show_dialog({})), "01", "", "show_dialog none;"},
        {"close_dialog", close_dialog_m::mid, false,
         BOTH(r.proxy<i_dialog_service_t>().close_dialog()), "", "", "close_dialog;"},
        {"show_message_dialog: both strings in order", show_message_dialog_m::mid, false,
         BOTH(r.proxy<i_dialog_service_t>().show_message_dialog("a", "bc")),
         "02000000 6100 03000000 626300", "", "message a/bc;"},
        // Meetings and chat.
        {"meeting_create with its record", meeting_create_m::mid, false, BOTH({
             meeting_create_params_t p;
             p.text1 = "a";
             p.number = 5;
             r.proxy<i_meeting_service_t>().meeting_create(p, {});
         }),
         "04000000 18000000 02000000 6100 01000000 00 01000000 00 05000000 01", "",
         "meeting_create a|| 5 none;"},
        {"meeting_get", meeting_get_m::mid, false,
         BOTH(r.proxy<i_meeting_service_t>().meeting_get(9, {})), "0900000000000000 01", "",
         "meeting_get 9 none;"},
        {"meeting_create_callback", meeting_create_callback_m::mid, false,
         BOTH(r.proxy<i_meeting_service_callback_t>().meeting_create_callback(3, {})),
         "03000000 01", "", "create_cb 3 none;"},
        {"meeting_get_callback", meeting_get_callback_m::mid, false,
         BOTH(r.proxy<i_meeting_service_callback_t>().meeting_get_callback(-1, {})), "ffffffff 01",
         "", "get_cb -1 none;"},
        {"meeting_get_id", meeting_get_id_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_meeting_t>().meeting_get_id(), 42u)), "", "2a00000000000000",
         "meeting_get_id;"},
        {"meeting_get_title", meeting_get_title_m::mid, true,
         BOTH(EXPECT_STREQ(r.proxy<i_meeting_t>().meeting_get_title().c_str(), "t")), "",
         "02000000 7400", "meeting_get_title;"},
        {"meeting_join with its record", meeting_join_m::mid, false,
         BOTH(r.proxy<i_meeting_t>().meeting_join(meeting_join_params_t{"a", "b", 2}, {})),
         "03000000 14000000 02000000 6100 02000000 6200 02000000 01", "",
         "meeting_join ab 2 none;"},
        {"meeting_leave", meeting_leave_m::mid, false,
         BOTH(r.proxy<i_meeting_t>().meeting_leave({})), "01", "", "meeting_leave none;"},
        {"meeting_show", meeting_show_m::mid, false, BOTH(r.proxy<i_meeting_t>().meeting_show({})),
         "01", "", "meeting_show none;"},
        {"meeting_join_callback", meeting_join_callback_m::mid, false,
         BOTH(r.proxy<i_meeting_callback_t>().meeting_join_callback(1)), "01000000", "",
         "join_cb 1;"},
        {"meeting_leave_callback", meeting_leave_callback_m::mid, false,
         BOTH(r.proxy<i_meeting_callback_t>().meeting_leave_callback(2)), "02000000", "",
         "leave_cb 2;"},
        {"meeting_show_callback", meeting_show_callback_m::mid, false,
         BOTH(r.proxy<i_meeting_callback_t>().meeting_show_callback(3)), "03000000", "",
         "show_cb 3;"},
        {"chat_reconnect_server", chat_reconnect_server_m::mid, false,
         BOTH(r.proxy<i_chat_service_t>().chat_reconnect_server({})), "01", "", "reconnect none;"},
        {"chat_create_channel", chat_create_channel_m::mid, false,
         BOTH(r.proxy<i_chat_service_t>().chat_create_channel(chat_channel_params_t{"c"}, {})),
         "01000000 0a000000 02000000 6300 01", "", "create_channel c none;"},
        {"chat_join_channel: 24 bytes with the nested record", chat_join_channel_m::mid, false,
         BOTH(r.proxy<i_chat_service_t>().chat_join_channel(
             chat_join_params_t{chat_channel_id_t{0x11}}, {})),
         "01000000 14000000 01000000 0c000000 1100000000000000 01", "", "join_channel 17 none;"},
        {"chat_update_server_settings", chat_update_server_settings_m::mid, false,
         BOTH(r.proxy<i_chat_service_t>().chat_update_server_settings(
             chat_server_settings_t{1, 2, 3, 4, 5, 6})),
         "06000000 1c000000 01000000 02000000 03000000 04000000 05000000 06000000", "",
         "update_settings 16;"},
        {"get_server_settings", get_server_settings_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_chat_service_t>().get_server_settings(5).value6, 6u)),
         "0500000000000000",
         "06000000 1c000000 01000000 02000000 03000000 04000000 05000000 06000000",
         "get_settings 5;"},
        {"get_current_server_role", get_current_server_role_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_chat_service_t>().get_current_server_role(5).role, 2u)),
         "0500000000000000", "02000000 10000000 0900000000000000 02000000", "get_role 5;"},
        {"chat_create_widget answering none", chat_create_widget_m::mid, true,
         BOTH(EXPECT_FALSE(r.proxy<i_chat_service_t>().chat_create_widget())), "", "01",
         "create_widget;"},
        {"chat_open_create_chats_dialog", chat_open_create_chats_dialog_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_chat_service_t>().chat_open_create_chats_dialog(), -3)), "",
         "fdffffff", "chats_dialog;"},
        {"chat_open_create_community_dialog", chat_open_create_community_dialog_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_chat_service_t>().chat_open_create_community_dialog(), 4)), "",
         "04000000", "community_dialog;"},
        {"chat_callback_reconnect", chat_callback_reconnect_m::mid, false,
         BOTH(r.proxy<i_chat_service_callback_t>().chat_callback_reconnect(1)), "01000000", "",
         "reconnect_cb 1;"},
        {"chat_callback_created_channel", chat_callback_created_channel_m::mid, false,
         BOTH(r.proxy<i_chat_service_callback_t>().chat_callback_created_channel(
             chat_channel_id_t{7}, 2)),
         "01000000 0c000000 0700000000000000 02000000", "", "created_cb 7 2;"},
        {"chat_callback_joined_channel", chat_callback_joined_channel_m::mid, false,
         BOTH(r.proxy<i_chat_service_callback_t>().chat_callback_joined_channel(3)), "03000000", "",
         "joined_cb 3;"},
        {"chat_widget_get_layout", chat_widget_get_layout_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_chat_widget_t>().chat_widget_get_layout(), 5u)), "",
         "0500000000000000", "widget_layout;"},
        {"chat_widget_set_channel", chat_widget_set_channel_m::mid, true,
         BOTH(
             EXPECT_TRUE(r.proxy<i_chat_widget_t>().chat_widget_set_channel(chat_channel_id_t{7}))),
         "01000000 0c000000 0700000000000000", "01", "set_channel 7;"},
        // Configuration, remote desktop, versions, user information, toasts.
        {"config_get", config_get_m::mid, true,
         BOTH(EXPECT_STREQ(r.proxy<i_config_service_t>().config_get("k").c_str(), "v")),
         "02000000 6b00", "02000000 7600", "config_get k;"},
        {"config_set: sent, empty reply", config_set_m::mid, true,
         BOTH(r.proxy<i_config_service_t>().config_set(2, "k", "v")),
         "02000000 02000000 6b00 02000000 7600", "", "config_set 2 k=v;"},
        {"remote_connect", remote_connect_m::mid, false,
         BOTH(r.proxy<i_remote_desk_service_t>().remote_connect("h", 3)), "02000000 6800 03000000",
         "", "remote_connect h 3;"},
        {"remote_get_recent_sessions", remote_get_recent_sessions_m::mid, true, BOTH({
             const std::vector<recent_session_t> got =
                 r.proxy<i_remote_desk_service_t>().remote_get_recent_sessions(4);
             ASSERT_EQ(got.size(), 1u);
             EXPECT_EQ(got[0].id, 1u);
             EXPECT_STREQ(got[0].name.c_str(), "s");
             EXPECT_TRUE(got[0].flag);
         }),
         "04000000", "01000000 03000000 13000000 0100000000000000 02000000 7300 01", "recent 4;"},
        {"version_get_current: version_t {1,2,3} is 20 bytes", version_get_current_m::mid, true,
         BOTH(EXPECT_EQ(r.proxy<i_version_service_t>().version_get_current("c").patch, 3u)),
         "02000000 6300", "03000000 10000000 01000000 02000000 03000000", "version_get c;"},
        {"version_set_current", version_set_current_m::mid, true,
         BOTH(r.proxy<i_version_service_t>().version_set_current("c", version_t{1, 2, 3})),
         "02000000 6300 03000000 10000000 01000000 02000000 03000000", "", "version_set c 123;"},
        {"get_all_components in order", get_all_components_m::mid, true, BOTH({
             const std::vector<base::string_t> got =
                 r.proxy<i_version_service_t>().get_all_components();
             ASSERT_EQ(got.size(), 2u);
             EXPECT_STREQ(got[1].c_str(), "bc");
         }),
         "", "02000000 02000000 6100 03000000 626300", "components;"},
        {"user_info_register", user_info_register_m::mid, false, BOTH({
             const base::shared_buffer_t data = quiver::test::buffer_of({1, 2});
             r.proxy<i_user_info_service_t>().user_info_register("n", data, {});
         }),
         "02000000 6e00 02000000 0102 01", "", "user_register n 2 none;"},
        {"user_info_get, first overload", user_info_get_1_m::mid, false,
         BOTH(r.proxy<i_user_info_service_t>().user_info_get({})), "01", "", "user_get none;"},
        {"user_info_get, second overload", user_info_get_2_m::mid, false,
         BOTH(r.proxy<i_user_info_service_t>().user_info_get(uint64_t(9), {})),
         "0900000000000000 01", "", "user_get 9 none;"},
        {"user_info_update: empty data, nested names", user_info_update_m::mid, false, BOTH({
             user_info_t info;
             info.names.second = "z";
             r.proxy<i_user_info_service_t>().user_info_update(info);
         }),
         user_info_bytes, "", "user_update 0 z 0;"},
        {"user_info_remove_callback", user_info_remove_callback_m::mid, false,
         BOTH(r.proxy<i_user_info_service_t>().user_info_remove_callback({})), "01", "",
         "user_remove none;"},
        {"user_info_callback_register", user_info_callback_register_m::mid, false, BOTH({
             user_info_t info;
             info.names.second = "z";
             r.proxy<i_user_info_service_callback_t>().user_info_callback_register(info, 5);
         }),
         user_info_bytes + " 05000000", "", "register_cb 0 z 0 5;"},
        {"user_info_callback_receive", user_info_callback_receive_m::mid, false, BOTH({
             user_info_t info;
             info.names.second = "z";
             r.proxy<i_user_info_service_callback_t>().user_info_callback_receive(info, 6);
         }),
         user_info_bytes + " 06000000", "", "receive_cb 0 z 0 6;"},
        {"user_info_callback_update", user_info_callback_update_m::mid, false, BOTH({
             user_info_t info;
             info.names.second = "z";
             r.proxy<i_user_info_service_callback_t>().user_info_callback_update(info);
         }),
         user_info_bytes, "", "update_cb 0 z 0;"},
        {"add_toast", add_toast_m::mid, false,
         BOTH(r.proxy<i_toast_service_t>().add_toast(0x10, -1)), "1000000000000000 ffffffff", "",
         "add_toast 16 -1;"},
        {"remove_toast", remove_toast_m::mid, false,
         BOTH(r.proxy<i_toast_service_t>().remove_toast(0x10)), "1000000000000000", "",
         "remove_toast 16;"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        {
            run_t<false> run;
            c.call.little(run);
            ASSERT_EQ(run.apartment->methods.size(), 1u);
            EXPECT_TRUE(run.apartment->methods[0] == c.mid);
            EXPECT_EQ(run.apartment->sent, c.sent);
            EXPECT_EQ(run.apartment->request, hex(c.request.c_str()));
            EXPECT_EQ(run.apartment->reply, hex(c.reply));
            EXPECT_EQ(run.target->log, c.reached);
        }
        {
            run_t<true> run;
            c.call.big(run);
            EXPECT_EQ(run.apartment->request.size(), hex(c.request.c_str()).size());
            EXPECT_EQ(run.target->log, c.reached);
        }
    }
}

// The service's proxy answers both localization IDs itself; a provider-only
// target is reached through the service's proxy, since qx_loc's invoker
// asks for the provider interface.
TEST(spine_module_test, qx_loc_reaches_a_provider_through_the_services_proxy) {
    class provider_t final : public quiver::object_t<i_localization_provider_t> {
    public:
        quiver::i_base_t* query_interface(const iid_t& id) override {
            if (id == i_localization_provider_t::iid || id == quiver::iid_base)
                return answer(static_cast<i_localization_provider_t*>(this));
            return nullptr;
        }
        base::string_t qx_loc(const base::string_t& key) override {
            return base::string_t((std::string("text of ") + key.c_str()).c_str());
        }
    };
    run_t<false> run;
    iface_ptr_t<provider_t> provider(new provider_t());
    const quiver::rpc_stub_address_t stub =
        run.apartment->export_interface(provider.peek(), i_localization_service_t::iid);
    iface_ptr_t<i_localization_service_t> proxy =
        quiver::query<i_localization_service_t>(run.apartment->acquire_rpc_stub(stub, false));
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(quiver::interface_cast(proxy.peek(), i_localization_provider_t::iid));
    EXPECT_EQ(run.apartment->queries, 0) << "both IDs answered without a message";
    EXPECT_STREQ(proxy->qx_loc("qx_ok").c_str(), "text of qx_ok");
    proxy.clear();
}

// A list of references arrives as proxies in the callee's order; the full
// service's proxy answers the simple service's ID itself.
TEST(spine_module_test, navigation_targets_arrive_in_order) {
    class target_t final : public quiver::object_t<i_navigation_target_t> {
    public:
        explicit target_t(uint64_t layout) : layout_(layout) {}
        quiver::i_base_t* query_interface(const iid_t& id) override {
            if (id == i_navigation_target_t::iid || id == quiver::iid_base)
                return answer(static_cast<i_navigation_target_t*>(this));
            return nullptr;
        }
        uint64_t navigation_target_get_layout() override { return layout_; }
        void navigate_from() override {}

    private:
        uint64_t layout_;
    };
    run_t<false> run;
    for (uint64_t layout : {31u, 32u, 33u})
        run.target->targets.emplace_back(new target_t(layout));
    i_navigation_service_t& service = run.proxy<i_navigation_service_t>();
    EXPECT_TRUE(quiver::interface_cast(&service, i_simple_navigation_service_t::iid));
    EXPECT_EQ(run.apartment->queries, 0);
    std::vector<iface_ptr_t<i_navigation_target_t>> got = service.get_all_navigation_targets("x");
    ASSERT_EQ(got.size(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(quiver::query<quiver::i_proxy_control_t>(got[i])) << "a proxy of the target";
        EXPECT_EQ(got[i]->navigation_target_get_layout(), 31 + i);
    }
    got.clear();
    run.target->targets.clear();
}

// A value of the plug-in host value class, sent to a process that has only
// the module's factories, arrives as a holder listing the class and then
// the root value class, and is sent on with the same bytes.
TEST(spine_module_test, a_host_class_value_passes_through_a_holder) {
    class value_t final : public quiver::object_t<quiver::i_custom_marshal_t> {
    public:
        quiver::i_base_t* query_interface(const iid_t& id) override {
            if (id == quiver::iid_custom_marshal || id == quiver::iid_base)
                return answer(static_cast<quiver::i_custom_marshal_t*>(this));
            return nullptr;
        }
        void marshal(quiver::i_message_writer_t& writer) override {
            writer.write_u32(0xa1b2c3d4);
            writer.write_string("state");
        }
        void unmarshal(quiver::i_message_reader_t&) override {}
        quiver::id_list_t class_ids() override { return spine_value_chain(); }
    };
    class keeper_t final : public quiver::object_t<i_notification_subscriber_t> {
    public:
        quiver::i_base_t* query_interface(const iid_t& id) override {
            if (id == i_notification_subscriber_t::iid || id == quiver::iid_base)
                return answer(static_cast<i_notification_subscriber_t*>(this));
            return nullptr;
        }
        void on_notify(const iface_ptr_t<quiver::i_base_t>& n) override { kept = n; }
        iface_ptr_t<quiver::i_base_t> kept;
    };
    spine_module_register();
    iface_ptr_t<keeper_t> first(new keeper_t()), second(new keeper_t());
    auto send = [](keeper_t* to, const iface_ptr_t<quiver::i_base_t>& value) {
        iface_ptr_t<recording_apartment_t<false>> apartment(new recording_apartment_t<false>());
        const quiver::rpc_stub_address_t stub =
            apartment->export_interface(to, i_notification_subscriber_t::iid);
        quiver::query<i_notification_subscriber_t>(apartment->acquire_rpc_stub(stub, false))
            ->on_notify(value);
        const quiver::test::bytes_t request = apartment->request;
        apartment->close();
        return request;
    };
    const quiver::test::bytes_t sent =
        send(first.peek(), iface_ptr_t<quiver::i_base_t>(new value_t()));
    // Not null, a value, two class IDs, then the tag: the root value class.
    ASSERT_GE(sent.size(), 54u);
    EXPECT_EQ(quiver::test::bytes_t(sent.begin(), sent.begin() + 6), hex("00 01 02000000"));
    EXPECT_EQ(quiver::test::bytes_t(sent.begin() + 38, sent.begin() + 54),
              hex("7bf1ac9400d46732 c3213cd0dc6a210b"));
    iface_ptr_t<quiver::i_value_holder_t> holder =
        quiver::query<quiver::i_value_holder_t>(first->kept);
    ASSERT_TRUE(holder) << "no factory of the class here: the module's default holder";
    const quiver::id_list_t ids = quiver::query<quiver::i_custom_marshal_t>(holder)->class_ids();
    ASSERT_EQ(ids.count(), 2u);
    EXPECT_TRUE(ids[0] == iid_spine_value);
    EXPECT_TRUE(ids[1] == quiver::iid_value);
    EXPECT_EQ(send(second.peek(), first->kept), sent) << "sent on unchanged";
    first->kept.clear();
    second->kept.clear();
}

// A target that answers none of the interfaces: each call logs its own
// line, naming the interface that declares the method, and a sent call
// answers the empty result.
TEST(spine_module_test, a_target_without_the_interface_answers_empty_results) {
    class plain_t final : public quiver::object_t<quiver::i_base_t> {
    public:
        quiver::i_base_t* query_interface(const iid_t& id) override {
            return id == quiver::iid_base ? answer(static_cast<quiver::i_base_t*>(this)) : nullptr;
        }
    };
    spine_module_register();
    iface_ptr_t<recording_apartment_t<false>> apartment(new recording_apartment_t<false>());
    iface_ptr_t<plain_t> plain(new plain_t());
    auto proxy = [&](const iid_t& face) {
        const quiver::rpc_stub_address_t stub = apartment->export_interface(plain.peek(), face);
        return apartment->acquire_rpc_stub(stub, false);
    };
    ::test::trace_capture_t trace;
    const version_t v = quiver::query<i_version_service_t>(proxy(i_version_service_t::iid))
                            ->version_get_current("c");
    EXPECT_EQ(v.major + v.minor + v.patch, 0u);
    EXPECT_TRUE(quiver::query<i_version_service_t>(proxy(i_version_service_t::iid))
                    ->get_all_components()
                    .empty());
    EXPECT_FALSE(
        quiver::query<i_chat_service_t>(proxy(i_chat_service_t::iid))->chat_create_widget());
    quiver::query<i_navigation_service_t>(proxy(i_navigation_service_t::iid))->navigate_to("x");
    const char* const lines[] = {
        "Invalid object during invoke of spine::i_version_service_t::version_get_current",
        "Invalid object during invoke of spine::i_version_service_t::get_all_components",
        "Invalid object during invoke of spine::i_chat_service_t::chat_create_widget",
        "Invalid object during invoke of spine::i_simple_navigation_service_t::navigate_to",
    };
    for (const char* line : lines)
        EXPECT_EQ(trace.count(line), 1u) << line;
    apartment->close();
}

std::string iid_text_of(const quiver::mid_t& mid) { return quiver::iid_text(mid).c_str(); }

// Every run replaces the factories under the same IDs; the tables list the
// inherited qx_loc once, under the provider.
TEST(spine_module_test, registration_keeps_one_factory_per_id) {
    spine_module_register();
    quiver::interface_registry_t& registry = quiver::get_interface_registry();
    const uint32_t interfaces = registry.interface_count();
    const uint32_t methods = registry.method_count();
    const uint32_t types = quiver::get_global_factory_registry().type_count();
    spine_module_register();
    spine_module_register();
    EXPECT_EQ(registry.interface_count(), interfaces);
    EXPECT_EQ(registry.method_count(), methods);
    EXPECT_EQ(quiver::get_global_factory_registry().type_count(), types);
    EXPECT_TRUE(spine_module_registered());

    // Every family in the module's order: its proxy and each method it
    // declares are registered; 29 interfaces, 81 methods (50 posted).
    struct tally_t {
        uint32_t interfaces = 0, methods = 0, posted = 0;
    } tally;
    auto check = [&](auto family) {
        using family_t = decltype(family);
        ++tally.interfaces;
        EXPECT_TRUE(registry.find_interface(family_t::interface_type::iid))
            << quiver::iid_text(family_t::interface_type::iid).c_str();
        for (const quiver::method_info_t& m : family_t::table()) {
            ++tally.methods;
            tally.posted += m.kind == quiver::call_kind_t::post ? 1 : 0;
            EXPECT_TRUE(registry.find_method(m.mid)) << m.name;
        }
    };
    std::apply(
        [&](auto... family) { (check(family), ...); },
        std::tuple<plugin_family_t, notification_provider_family_t,
                   notification_subscriber_family_t, notification_service_family_t,
                   navigation_target_family_t, simple_navigation_service_family_t,
                   navigation_service_listener_family_t, navigation_service_family_t,
                   menu_entry_family_t, menu_service_family_t, dialog_family_t,
                   dialog_service_family_t, config_service_family_t, remote_desk_service_family_t,
                   version_service_family_t, meeting_callback_family_t, meeting_family_t,
                   meeting_service_callback_family_t, meeting_service_family_t, cache_family_t,
                   cache_service_family_t, chat_widget_family_t, chat_service_family_t,
                   chat_service_callback_family_t, user_info_service_family_t,
                   user_info_service_callback_family_t, localization_provider_family_t,
                   localization_service_family_t, toast_service_family_t>());
    EXPECT_EQ(tally.interfaces, 29u);
    EXPECT_EQ(tally.methods, 81u);
    EXPECT_EQ(tally.posted, 50u);
    // The two overloads are two methods, in slots 4 and 5.
    EXPECT_STREQ(iid_text_of(user_info_get_1_m::mid).c_str(),
                 "(0x9f7bc94fef3dc73c, 0xefe74e04ba54a214)");
    EXPECT_STREQ(iid_text_of(user_info_get_2_m::mid).c_str(),
                 "(0x3cd12bbc591b04d2, 0x2ea9c9025bbbc1eb)");
    // IDs print without leading zeros; the root value class is the one
    // every module's class lists end with.
    EXPECT_STREQ(quiver::iid_text(i_notification_subscriber_t::iid).c_str(),
                 "(0x8ec7721c17e08fb, 0x45e4bb56b6b0570e)");
    EXPECT_STREQ(quiver::iid_text(quiver::iid_value).c_str(),
                 "(0x3267d40094acf17b, 0xb216adcd03c21c3)");
    EXPECT_STREQ(quiver::iid_text(iid_spine_value).c_str(),
                 "(0x407f1232ec75e9fe, 0x44d3268ba8da616e)");
    EXPECT_TRUE(registry.find_method(qx_loc_m::mid));
    EXPECT_EQ(localization_service_family_t::method_count, 2u);
    EXPECT_EQ(navigation_service_family_t::method_count, 5u) << "navigate_to is the simple one's";
    EXPECT_STREQ(cache_family_t::table()[2].name, "spine::i_cache_t::cache_read");
    EXPECT_EQ(notification_service_family_t::table()[4].kind, quiver::call_kind_t::post);

    // The value classes: the root lists itself, the module's class itself
    // and then the root; both have default holders.
    EXPECT_EQ(root_value_chain().count(), 1u);
    ASSERT_EQ(spine_value_chain().count(), 2u);
    EXPECT_TRUE(spine_value_chain()[0] == iid_spine_value);
    EXPECT_TRUE(spine_value_chain()[1] == quiver::iid_value);
    EXPECT_TRUE(quiver::get_global_factory_registry().find_type(quiver::iid_value));
    EXPECT_TRUE(quiver::get_global_factory_registry().find_type(iid_spine_value));
}

// The per-user cache service key of uid 1000 every process computes alike.
TEST(spine_module_test, the_per_user_cache_service_key) {
    const iid_t id = cache_service_object_id(1000);
    EXPECT_EQ(id.first, 0xfa3d8345946510a4ull);
    EXPECT_EQ(id.second, 0xafac0f0bde246964ull);
}

}  // namespace
}  // namespace spine
