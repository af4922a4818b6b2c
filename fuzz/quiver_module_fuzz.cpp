// Request bodies of every method of the interface modules, as another
// process or client sends them, through the invoker path: the first byte
// picks the byte order and whether the body's handle is replaced by the
// one export of the fuzzer's apartment (so the member runs), the second
// the method; the rest is the body. Then by-copy values with the same
// bytes (random class lists, tags and lengths). Reading must refuse or
// read within the body; a value that reads is written on unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "account/account_module.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "quiver/app_module.h"
#include "quiver/except.h"
#include "quiver/module.h"
#include "quiver/vexnet/quiver_debug_module.h"
#include "quiver/vexnet/quiver_impl_module.h"
#include "quiver/vexnet/vexnet_listener_module.h"
#include "spine/spine.h"
#include "spine/spine_module.h"

namespace {

using quiver::iface_ptr_t;

// Answers every account interface, the server-time one and the 29 plug-in
// host ones, doing nothing.
class sink_t final
    : public quiver::object_t<
          account::i_account_listener_t, account::i_account_service_t,
          account::i_account_info_cache_t, app::i_server_time_t, spine::i_plugin_t,
          spine::i_notification_provider_t, spine::i_notification_subscriber_t,
          spine::i_notification_service_t, spine::i_cache_t, spine::i_cache_service_t,
          spine::i_localization_service_t, spine::i_navigation_target_t,
          spine::i_navigation_service_listener_t, spine::i_navigation_service_t,
          spine::i_menu_entry_t, spine::i_menu_service_t, spine::i_dialog_t,
          spine::i_dialog_service_t, spine::i_meeting_callback_t, spine::i_meeting_t,
          spine::i_meeting_service_callback_t, spine::i_meeting_service_t, spine::i_chat_widget_t,
          spine::i_chat_service_t, spine::i_chat_service_callback_t, spine::i_config_service_t,
          spine::i_remote_desk_service_t, spine::i_version_service_t, spine::i_user_info_service_t,
          spine::i_user_info_service_callback_t, spine::i_toast_service_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == account::i_account_listener_t::iid || id == quiver::iid_base)
            return answer(static_cast<account::i_account_listener_t*>(this));
        if (id == account::i_account_service_t::iid)
            return answer(static_cast<account::i_account_service_t*>(this));
        if (id == account::i_account_info_cache_t::iid)
            return answer(static_cast<account::i_account_info_cache_t*>(this));
        if (id == app::i_server_time_t::iid)
            return answer(static_cast<app::i_server_time_t*>(this));
        if (id == spine::i_plugin_t::iid)
            return answer(static_cast<spine::i_plugin_t*>(this));
        if (id == spine::i_notification_provider_t::iid)
            return answer(static_cast<spine::i_notification_provider_t*>(this));
        if (id == spine::i_notification_subscriber_t::iid)
            return answer(static_cast<spine::i_notification_subscriber_t*>(this));
        if (id == spine::i_notification_service_t::iid)
            return answer(static_cast<spine::i_notification_service_t*>(this));
        if (id == spine::i_cache_t::iid)
            return answer(static_cast<spine::i_cache_t*>(this));
        if (id == spine::i_cache_service_t::iid)
            return answer(static_cast<spine::i_cache_service_t*>(this));
        if (id == spine::i_localization_service_t::iid ||
            id == spine::i_localization_provider_t::iid)
            return answer(static_cast<spine::i_localization_service_t*>(this));
        if (id == spine::i_navigation_target_t::iid)
            return answer(static_cast<spine::i_navigation_target_t*>(this));
        if (id == spine::i_navigation_service_listener_t::iid)
            return answer(static_cast<spine::i_navigation_service_listener_t*>(this));
        if (id == spine::i_navigation_service_t::iid ||
            id == spine::i_simple_navigation_service_t::iid)
            return answer(static_cast<spine::i_navigation_service_t*>(this));
        if (id == spine::i_menu_entry_t::iid)
            return answer(static_cast<spine::i_menu_entry_t*>(this));
        if (id == spine::i_menu_service_t::iid)
            return answer(static_cast<spine::i_menu_service_t*>(this));
        if (id == spine::i_dialog_t::iid)
            return answer(static_cast<spine::i_dialog_t*>(this));
        if (id == spine::i_dialog_service_t::iid)
            return answer(static_cast<spine::i_dialog_service_t*>(this));
        if (id == spine::i_meeting_callback_t::iid)
            return answer(static_cast<spine::i_meeting_callback_t*>(this));
        if (id == spine::i_meeting_t::iid)
            return answer(static_cast<spine::i_meeting_t*>(this));
        if (id == spine::i_meeting_service_callback_t::iid)
            return answer(static_cast<spine::i_meeting_service_callback_t*>(this));
        if (id == spine::i_meeting_service_t::iid)
            return answer(static_cast<spine::i_meeting_service_t*>(this));
        if (id == spine::i_chat_widget_t::iid)
            return answer(static_cast<spine::i_chat_widget_t*>(this));
        if (id == spine::i_chat_service_t::iid)
            return answer(static_cast<spine::i_chat_service_t*>(this));
        if (id == spine::i_chat_service_callback_t::iid)
            return answer(static_cast<spine::i_chat_service_callback_t*>(this));
        if (id == spine::i_config_service_t::iid)
            return answer(static_cast<spine::i_config_service_t*>(this));
        if (id == spine::i_remote_desk_service_t::iid)
            return answer(static_cast<spine::i_remote_desk_service_t*>(this));
        if (id == spine::i_version_service_t::iid)
            return answer(static_cast<spine::i_version_service_t*>(this));
        if (id == spine::i_user_info_service_t::iid)
            return answer(static_cast<spine::i_user_info_service_t*>(this));
        if (id == spine::i_user_info_service_callback_t::iid)
            return answer(static_cast<spine::i_user_info_service_callback_t*>(this));
        if (id == spine::i_toast_service_t::iid)
            return answer(static_cast<spine::i_toast_service_t*>(this));
        return nullptr;
    }
    void account_on_login(int32_t, const account::token_record_t&) override {}
    void account_on_logout(int32_t) override {}
    void account_on_login_info(int32_t, const account::login_info_record_t&) override {}
    void account_on_reset_password(int32_t) override {}
    void account_on_register(int32_t) override {}
    void account_on_token_refresh(int32_t, const account::token_record_t&) override {}
    void account_login(const base::string_t&, const base::string_t&,
                       const account::listener_ptr_t&) override {}
    void account_logout(const base::shared_buffer_t&, const account::listener_ptr_t&) override {}
    void account_get_login_info(const base::shared_buffer_t&,
                                const account::listener_ptr_t&) override {}
    void account_reset_password(const base::string_t&, const base::string_t&,
                                const account::listener_ptr_t&) override {}
    void account_register(const base::string_t&, const base::string_t&, const base::string_t&,
                          const base::string_t&, bool, const account::listener_ptr_t&) override {}
    void account_refresh_token(const account::listener_ptr_t&) override {}
    void quit() override {}
    account::account_info_t get_account_info() override { return info_; }
    void set_account_info(const account::account_info_t& info) override { info_ = info; }
    std::vector<uint8_t> get_auth_methods() override { return methods_; }
    void set_auth_methods(const std::vector<uint8_t>& methods) override { methods_ = methods; }
    std::vector<base::string_t> get_oauth_providers() override { return providers_; }
    void set_oauth_providers(const std::vector<base::string_t>& providers) override {
        providers_ = providers;
    }
    uint64_t server_time_get_current() override { return 1; }
    void temp() override {}
    bool on_load() override { return true; }
    void on_unload() override {}
    using subscriber_ptr_t = iface_ptr_t<spine::i_notification_subscriber_t>;
    using provider_ptr_t = iface_ptr_t<spine::i_notification_provider_t>;
    void on_request_notify(const quiver::iid_t&, const subscriber_ptr_t&) override {}
    void on_notify(const iface_ptr_t<quiver::i_base_t>&) override {}
    void notification_subscribe(const quiver::iid_t&, const subscriber_ptr_t&) override {}
    void notification_unsubscribe(const quiver::iid_t&, const subscriber_ptr_t&) override {}
    void notification_register_provider(const quiver::iid_t&, const provider_ptr_t&) override {}
    void notification_unregister_provider(const quiver::iid_t&, const provider_ptr_t&) override {}
    void notify(const iface_ptr_t<quiver::i_base_t>&) override {}
    void request_notify(const quiver::iid_t&, const subscriber_ptr_t&) override {}
    int32_t cache_get_type() override { return 1; }
    base::string_t cache_get_name() override { return "name"; }
    base::shared_buffer_t cache_read() override { return cached_; }
    bool cache_write(const base::shared_buffer_t& bytes) override {
        cached_ = bytes;
        return true;
    }
    bool cache_clear() override {
        cached_ = {};
        return true;
    }
    iface_ptr_t<spine::i_cache_t> cache_open(int32_t, const base::string_t&) override { return {}; }
    base::string_t qx_loc(const base::string_t& key) override { return key; }
    void localization_register_provider(const iface_ptr_t<spine::i_localization_provider_t>&,
                                        const base::string_t&) override {}
    void localization_unregister_provider(const base::string_t&) override {}
    uint64_t navigation_target_get_layout() override { return {}; }
    void navigate_from() override {}
    void on_navigation_target_registered(const base::string_t&) override {}
    void navigate_to(const base::string_t&) override {}
    void navigate_back() override {}
    void register_navigation_target(
        const base::string_t&, const quiver::iface_ptr_t<spine::i_navigation_target_t>&) override {}
    std::vector<quiver::iface_ptr_t<spine::i_navigation_target_t>> get_all_navigation_targets(
        const base::string_t&) override {
        return {};
    }
    void register_listener(
        const base::string_t&,
        const quiver::iface_ptr_t<spine::i_navigation_service_listener_t>&) override {}
    void unregister_listener(const base::string_t&) override {}
    void menu_entry_invoke() override {}
    base::string_t get_title() override { return {}; }
    base::shared_buffer_t get_icon() override { return {}; }
    base::string_t get_hint() override { return {}; }
    void register_menu_entry(const base::string_t&,
                             const quiver::iface_ptr_t<spine::i_menu_entry_t>&) override {}
    std::vector<quiver::iface_ptr_t<spine::i_menu_entry_t>> get_menu_entries(
        const base::string_t&) override {
        return {};
    }
    uint64_t dialog_get_layout() override { return {}; }
    void show_dialog(const quiver::iface_ptr_t<spine::i_dialog_t>&) override {}
    void close_dialog() override {}
    void show_message_dialog(const base::string_t&, const base::string_t&) override {}
    void meeting_join_callback(int32_t) override {}
    void meeting_leave_callback(int32_t) override {}
    void meeting_show_callback(int32_t) override {}
    uint64_t meeting_get_id() override { return {}; }
    base::string_t meeting_get_title() override { return {}; }
    void meeting_join(const spine::meeting_join_params_t&,
                      const quiver::iface_ptr_t<spine::i_meeting_callback_t>&) override {}
    void meeting_leave(const quiver::iface_ptr_t<spine::i_meeting_callback_t>&) override {}
    void meeting_show(const quiver::iface_ptr_t<spine::i_meeting_callback_t>&) override {}
    void meeting_create_callback(int32_t, const quiver::iface_ptr_t<spine::i_meeting_t>&) override {
    }
    void meeting_get_callback(int32_t, const quiver::iface_ptr_t<spine::i_meeting_t>&) override {}
    void meeting_create(const spine::meeting_create_params_t&,
                        const quiver::iface_ptr_t<spine::i_meeting_service_callback_t>&) override {}
    void meeting_get(uint64_t,
                     const quiver::iface_ptr_t<spine::i_meeting_service_callback_t>&) override {}
    uint64_t chat_widget_get_layout() override { return {}; }
    bool chat_widget_set_channel(const spine::chat_channel_id_t&) override { return {}; }
    void chat_reconnect_server(
        const quiver::iface_ptr_t<spine::i_chat_service_callback_t>&) override {}
    void chat_create_channel(
        const spine::chat_channel_params_t&,
        const quiver::iface_ptr_t<spine::i_chat_service_callback_t>&) override {}
    void chat_join_channel(const spine::chat_join_params_t&,
                           const quiver::iface_ptr_t<spine::i_chat_service_callback_t>&) override {}
    void chat_update_server_settings(const spine::chat_server_settings_t&) override {}
    spine::chat_server_settings_t get_server_settings(uint64_t) override { return {}; }
    spine::chat_server_role_t get_current_server_role(uint64_t) override { return {}; }
    quiver::iface_ptr_t<spine::i_chat_widget_t> chat_create_widget() override { return {}; }
    int32_t chat_open_create_chats_dialog() override { return {}; }
    int32_t chat_open_create_community_dialog() override { return {}; }
    void chat_callback_reconnect(int32_t) override {}
    void chat_callback_created_channel(const spine::chat_channel_id_t&, int32_t) override {}
    void chat_callback_joined_channel(int32_t) override {}
    base::string_t config_get(const base::string_t&) override { return {}; }
    void config_set(int32_t, const base::string_t&, const base::string_t&) override {}
    void remote_connect(const base::string_t&, int32_t) override {}
    std::vector<spine::recent_session_t> remote_get_recent_sessions(uint32_t) override {
        return {};
    }
    spine::version_t version_get_current(const base::string_t&) override { return {}; }
    void version_set_current(const base::string_t&, const spine::version_t&) override {}
    std::vector<base::string_t> get_all_components() override { return {}; }
    void user_info_register(
        const base::string_t&, const base::shared_buffer_t&,
        const quiver::iface_ptr_t<spine::i_user_info_service_callback_t>&) override {}
    void user_info_get(const quiver::iface_ptr_t<spine::i_user_info_service_callback_t>&) override {
    }
    void user_info_get(uint64_t,
                       const quiver::iface_ptr_t<spine::i_user_info_service_callback_t>&) override {
    }
    void user_info_update(const spine::user_info_t&) override {}
    void user_info_remove_callback(
        const quiver::iface_ptr_t<spine::i_user_info_service_callback_t>&) override {}
    void user_info_callback_register(const spine::user_info_t&, int32_t) override {}
    void user_info_callback_receive(const spine::user_info_t&, int32_t) override {}
    void user_info_callback_update(const spine::user_info_t&) override {}
    void add_toast(uint64_t, int32_t) override {}
    void remove_toast(uint64_t) override {}

private:
    account::account_info_t info_;
    std::vector<uint8_t> methods_;
    std::vector<base::string_t> providers_;
    base::shared_buffer_t cached_;
};

// One export; references in bodies become proxies of it (calls on them are
// written and dropped).
class apartment_t final
    : public quiver::object_t<quiver::i_rpc_apartment_t, quiver::i_export_table_t> {
public:
    apartment_t() : target_(new sink_t()) { handle = quiver::next_export_handle(); }
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == quiver::i_rpc_apartment_t::iid || id == quiver::iid_base)
            return answer(static_cast<quiver::i_rpc_apartment_t*>(this));
        if (id == quiver::i_export_table_t::iid)
            return answer(static_cast<quiver::i_export_table_t*>(this));
        return nullptr;
    }
    quiver::rpc_stub_address_t export_interface(quiver::i_base_t*, const quiver::iid_t&) override {
        throw quiver::except_t(quiver::serialize_error);
    }
    iface_ptr_t<quiver::i_base_t> resolve(uint64_t h) override {
        return h == handle ? iface_ptr_t<quiver::i_base_t>(
                                 static_cast<account::i_account_listener_t*>(target_.peek()))
                           : iface_ptr_t<quiver::i_base_t>();
    }
    int32_t get_kind() override { return quiver::apartment_inproc; }
    quiver::rpc_address_t get_rpc_address() override { return {}; }
    iface_ptr_t<quiver::i_rpc_apartment_provider_t> get_runtime() override { return {}; }
    void upapartment_rpc_address(quiver::rpc_address_t&) override {}
    void post_acquire(const quiver::rpc_ref_t&, const quiver::rpc_address_t&) override {}
    void post_release(const quiver::rpc_ref_t&, const quiver::rpc_address_t&, uint32_t) override {}
    iface_ptr_t<quiver::i_base_t> send_query_interface(const quiver::rpc_stub_address_t&,
                                                       const quiver::iid_t&) override {
        return {};
    }
    void post_call(const iface_ptr_t<quiver::i_call_t>&, const quiver::rpc_stub_address_t&,
                   const quiver::mid_t&) override {}
    void send_call(const iface_ptr_t<quiver::i_call_t>&, const quiver::rpc_stub_address_t&,
                   const quiver::mid_t&) override {
        throw quiver::except_t(quiver::rpc_e_disconnected);
    }
    void receive_and_invoke() override {}
    void add_rpc_ref(const quiver::rpc_ref_t&) override {}
    void rem_rpc_ref(const quiver::rpc_ref_t&, uint32_t) override {}
    iface_ptr_t<quiver::i_base_t> acquire_rpc_stub(const quiver::rpc_stub_address_t& address,
                                                   bool) override {
        if (address.object == 0)
            return {};
        iface_ptr_t<quiver::i_proxy_factory_t> factory =
            quiver::get_interface_registry().find_interface(address.iid);
        return factory
                   ? factory->create_proxy(iface_ptr_t<quiver::i_rpc_apartment_t>(this), address)
                   : iface_ptr_t<quiver::i_base_t>();
    }
    void release_rpc_stub(const quiver::rpc_stub_address_t&) override {}
    void pre_close() override {}
    void close() override {}

    uint64_t handle = 0;

private:
    iface_ptr_t<sink_t> target_;
};

std::vector<quiver::mid_t>& all_methods() {
    static std::vector<quiver::mid_t> mids;
    return mids;
}

template <typename Family>
void add(const Family&) {
    for (const quiver::method_info_t& m : Family::table())
        all_methods().push_back(m.mid);
}

template <bool big_endian>
void run(apartment_t* apartment, const quiver::mid_t& mid, const base::shared_buffer_t& body) {
    const iface_ptr_t<quiver::i_rpc_apartment_t> context(apartment);
    iface_ptr_t<quiver::i_invoker_t> invoker =
        quiver::get_interface_registry().find_method(mid)->create_invoker(context);
    quiver::message_reader_t<big_endian> reader(body, {}, context);
    reader.add_ref();  // on the stack: never freed by a release
    try {
        invoker->read_arguments(reader);
    } catch (const quiver::except_t&) {
        return;
    }
    if (reader.position() > body.size())
        std::abort();
    invoker->invoke();
    base::shared_buffer_t reply;
    iface_ptr_t<quiver::i_write_buffer_t> out(new quiver::write_buffer_t(&reply, 0));
    quiver::message_writer_t<big_endian> writer(out);
    writer.add_ref();
    invoker->write_results(writer);
}

// The same bytes as a by-copy value: one that reads is written again with
// its class list and bytes unchanged.
template <bool big_endian>
void run_value(const base::shared_buffer_t& body) {
    quiver::message_reader_t<big_endian> reader(body);
    reader.add_ref();
    iface_ptr_t<quiver::i_base_t> value;
    try {
        reader.read_interface(value);
    } catch (const quiver::except_t&) {
        return;
    }
    if (!value || !quiver::query<quiver::i_value_holder_t>(value))
        return;
    const uint32_t used = reader.position();
    base::shared_buffer_t again;
    iface_ptr_t<quiver::i_write_buffer_t> out(new quiver::write_buffer_t(&again, 0));
    quiver::message_writer_t<big_endian> writer(out);
    writer.add_ref();
    // The tag is not kept by a holder: written back under the one read.
    const uint8_t* bytes = body.data();
    uint32_t count = 0;
    std::memcpy(&count, bytes + 2, 4);
    if constexpr (big_endian)
        count = __builtin_bswap32(count);
    quiver::iid_t tag;
    std::memcpy(&tag.first, bytes + 6 + 16 * size_t(count), 8);
    std::memcpy(&tag.second, bytes + 14 + 16 * size_t(count), 8);
    if constexpr (big_endian) {
        tag.first = __builtin_bswap64(tag.first);
        tag.second = __builtin_bswap64(tag.second);
    }
    writer.write_interface(value.peek(), tag);
    // The two flags may have been any non-zero byte; what follows is kept.
    if (writer.position() != used || std::memcmp(again.data() + 2, bytes + 2, used - 2) != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    app::register_module();
    account::account_module_register();
    add(app::server_time_family_t());
    add(account::account_listener_family_t());
    add(account::account_service_family_t());
    add(account::account_info_cache_family_t());
    spine::spine_module_register();
    add(spine::plugin_family_t());
    add(spine::notification_provider_family_t());
    add(spine::notification_subscriber_family_t());
    add(spine::notification_service_family_t());
    add(spine::cache_family_t());
    add(spine::cache_service_family_t());
    add(spine::localization_provider_family_t());
    add(spine::localization_service_family_t());
    add(spine::navigation_target_family_t());
    add(spine::simple_navigation_service_family_t());
    add(spine::navigation_service_listener_family_t());
    add(spine::navigation_service_family_t());
    add(spine::menu_entry_family_t());
    add(spine::menu_service_family_t());
    add(spine::dialog_family_t());
    add(spine::dialog_service_family_t());
    add(spine::meeting_callback_family_t());
    add(spine::meeting_family_t());
    add(spine::meeting_service_callback_family_t());
    add(spine::meeting_service_family_t());
    add(spine::chat_widget_family_t());
    add(spine::chat_service_family_t());
    add(spine::chat_service_callback_family_t());
    add(spine::config_service_family_t());
    add(spine::remote_desk_service_family_t());
    add(spine::version_service_family_t());
    add(spine::user_info_service_family_t());
    add(spine::user_info_service_callback_family_t());
    add(spine::toast_service_family_t());
    quiver_impl::quiver_impl_module_register();
    quiver_debug::quiver_debug_module_register();
    add(quiver_impl::connection_listener_family_t());
    add(quiver_impl::connection_family_t());
    add(quiver_impl::service_connection_family_t());
    add(quiver_impl::service_listener_family_t());
    add(quiver_impl::service_family_t());
    add(quiver_impl::connect_future_family_t());
    add(quiver_impl::socket_info_family_t());
    add(quiver_impl::connection_info_family_t());
    add(quiver_debug::connection_lifecycle_family_t());
    quiver::quiver_module_register();
    add(quiver::vexnet_listener_family_t());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x10000)
        return 0;
    static apartment_t* apartment = [] {
        auto* a = new apartment_t();
        a->add_ref();  // for the whole run
        return a;
    }();
    const bool big = data[0] & 1;
    const bool known_handle = data[0] & 2;
    const quiver::mid_t& mid = all_methods()[data[1] % all_methods().size()];
    std::vector<uint8_t> body(data + 2, data + size);
    if (known_handle && body.size() >= 8) {
        uint64_t h = apartment->handle;
        if (big)
            h = __builtin_bswap64(h);
        std::memcpy(body.data(), &h, 8);
    }
    const base::shared_buffer_t message =
        base::shared_buffer_t::from_bytes(body.data(), uint32_t(body.size()));
    try {
        if (big) {
            run<true>(apartment, mid, message);
            run_value<true>(message);
        } else {
            run<false>(apartment, mid, message);
            run_value<false>(message);
        }
    } catch (const base::out_of_memory_exception_t&) {}
    return 0;
}
