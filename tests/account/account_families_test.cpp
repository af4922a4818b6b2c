#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "account/account_module.h"
#include "quiver/registries.h"
#include "tests/quiver/recording_apartment.h"
#include "tests/support/trace_capture.h"

namespace account {
namespace {

using quiver::iface_ptr_t;
using quiver::test::bytes_t;
using quiver::test::hex;

// One object behind all three interfaces that notes what reached it.
class account_target_t final
    : public quiver::object_t<i_account_listener_t, i_account_service_t, i_account_info_cache_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == i_account_listener_t::iid || id == quiver::iid_base)
            return answer(static_cast<i_account_listener_t*>(this));
        if (id == i_account_service_t::iid)
            return answer(static_cast<i_account_service_t*>(this));
        if (id == i_account_info_cache_t::iid)
            return answer(static_cast<i_account_info_cache_t*>(this));
        return nullptr;
    }
    void account_on_login(int32_t status, const token_record_t& token) override {
        log += "on_login " + std::to_string(status) + " " + std::to_string(token.token.size()) +
               token.text_2.c_str() + ";";
    }
    void account_on_logout(int32_t status) override {
        log += "on_logout " + std::to_string(status) + ";";
    }
    void account_on_login_info(int32_t status, const login_info_record_t& record) override {
        log += "on_login_info " + std::to_string(status) + " " + std::to_string(record.state) + ";";
    }
    void account_on_reset_password(int32_t) override {}
    void account_on_register(int32_t) override {}
    void account_on_token_refresh(int32_t, const token_record_t&) override {}
    void account_login(const base::string_t&, const base::string_t&,
                       const listener_ptr_t&) override {}
    void account_logout(const base::shared_buffer_t&, const listener_ptr_t&) override {}
    void account_get_login_info(const base::shared_buffer_t&, const listener_ptr_t&) override {}
    void account_reset_password(const base::string_t&, const base::string_t&,
                                const listener_ptr_t&) override {}
    void account_register(const base::string_t& login_name, const base::string_t& password,
                          const base::string_t& text_1, const base::string_t& text_2, bool flag,
                          const listener_ptr_t& listener) override {
        log += std::string("register ") + login_name.c_str() + password.c_str() + text_1.c_str() +
               text_2.c_str() + (flag ? " 1" : " 0");
        if (listener)  // the caller's listener, reached through a proxy
            listener->account_on_logout(7);
        log += ";";
    }
    void account_refresh_token(const listener_ptr_t& listener) override {
        log += listener ? "refresh listener;" : "refresh none;";
    }
    void quit() override { log += "quit;"; }
    account_info_t get_account_info() override { return info; }
    void set_account_info(const account_info_t& value) override { info = value; }
    std::vector<uint8_t> get_auth_methods() override { return methods; }
    void set_auth_methods(const std::vector<uint8_t>& value) override { methods = value; }
    std::vector<base::string_t> get_oauth_providers() override { return {}; }
    void set_oauth_providers(const std::vector<base::string_t>&) override {}

    std::string log;
    account_info_t info;
    std::vector<uint8_t> methods;
};

template <bool big_endian>
struct run_t {
    iface_ptr_t<quiver::test::recording_apartment_t<big_endian>> apartment{
        new quiver::test::recording_apartment_t<big_endian>()};
    iface_ptr_t<account_target_t> target{new account_target_t()};
    iface_ptr_t<account_target_t> listener{new account_target_t()};

    run_t() { account_module_register(); }
    ~run_t() { apartment->close(); }
    template <typename I>
    iface_ptr_t<I> proxy() {
        const quiver::rpc_stub_address_t stub =
            apartment->export_interface(static_cast<I*>(target.peek()), I::iid);
        return quiver::query<I>(apartment->acquire_rpc_stub(stub, false));
    }
    listener_ptr_t listener_ref() {
        return listener_ptr_t(static_cast<i_account_listener_t*>(listener.peek()));
    }
};

struct row_t {
    const char* name;
    quiver::mid_t mid;
    bool sent;
    std::function<void(run_t<false>&)> little;
    std::function<void(run_t<true>&)> big;
    const char* request;       // little-endian, after the handle
    uint32_t reference_bytes;  // a listener reference after `request`
    const char* reply;
    const char* reached;
};

template <bool big_endian>
void register_call(run_t<big_endian>& r) {
    r.template proxy<i_account_service_t>()->account_register("a", "", "bc", "d", true,
                                                              r.listener_ref());
}
template <bool big_endian>
void quit_call(run_t<big_endian>& r) {
    r.template proxy<i_account_service_t>()->quit();
}
template <bool big_endian>
void refresh_call(run_t<big_endian>& r) {
    r.template proxy<i_account_service_t>()->account_refresh_token(r.listener_ref());
}
template <bool big_endian>
void no_methods_call(run_t<big_endian>& r) {
    EXPECT_TRUE(r.template proxy<i_account_info_cache_t>()->get_auth_methods().empty());
}
template <bool big_endian>
void two_methods_call(run_t<big_endian>& r) {
    r.target->methods = {1, 3};
    EXPECT_EQ(r.template proxy<i_account_info_cache_t>()->get_auth_methods(),
              (std::vector<uint8_t>{1, 3}));
}
template <bool big_endian>
void on_login_call(run_t<big_endian>& r) {
    token_record_t token;
    token.token = base::shared_buffer_t::from_bytes("t", 1);
    token.text_2 = "x";
    r.template proxy<i_account_listener_t>()->account_on_login(4, token);
}

// A reference: the two flags, then the record of address, ID, handle and
// offset (4 + 4 + 28 + 16 + 8 + 4 bytes).
constexpr uint32_t reference = 2 + 64;

const row_t rows[] = {
    {"account_register: four strings, a byte, the listener", account_register_m::mid, false,
     register_call<false>, register_call<true>,
     "02000000 6100  01000000 00  03000000 626300  02000000 6400  01", reference, "",
     "register abcd 1;"},
    {"quit: the handle alone, an empty reply", quit_m::mid, true, quit_call<false>, quit_call<true>,
     "", 0, "", "quit;"},
    {"account_refresh_token: the listener alone", account_refresh_token_m::mid, false,
     refresh_call<false>, refresh_call<true>, "", reference, "", "refresh listener;"},
    {"get_auth_methods: count 0", get_auth_methods_m::mid, true, no_methods_call<false>,
     no_methods_call<true>, "", 0, "00000000", ""},
    {"get_auth_methods: count 2", get_auth_methods_m::mid, true, two_methods_call<false>,
     two_methods_call<true>, "", 0, "02000000 01 03", ""},
    {"account_on_login: status and token record", account_on_login_m::mid, false,
     on_login_call<false>, on_login_call<true>,
     "04000000  04000000 19000000 01000000 74 01000000 00 02000000 7800 01000000 00", 0, "",
     "on_login 4 1x;"},
};

TEST(account_families, each_method_has_its_bytes_in_both_orders) {
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        run_t<false> little;
        row.little(little);
        ASSERT_GE(little.apartment->methods.size(), 1u);
        EXPECT_TRUE(little.apartment->methods[0] == row.mid);
        EXPECT_EQ(little.apartment->sent, row.sent);
        const bytes_t prefix = hex(row.request);
        const bytes_t& request = little.apartment->request;
        ASSERT_EQ(request.size(), prefix.size() + row.reference_bytes);
        EXPECT_EQ(bytes_t(request.begin(), request.begin() + prefix.size()), prefix);
        if (row.reference_bytes) {
            EXPECT_EQ(request[prefix.size()], 0) << "not null";
            EXPECT_EQ(request[prefix.size() + 1], 0) << "by reference";
        }
        EXPECT_EQ(little.apartment->reply, hex(row.reply));
        EXPECT_EQ(little.target->log, row.reached);

        run_t<true> big;
        row.big(big);
        EXPECT_EQ(big.apartment->request.size(), request.size());
        EXPECT_EQ(big.target->log, row.reached);
    }
    // The listener passed to account_register was called back through
    // the proxy the callee received.
    run_t<false> r;
    register_call(r);
    EXPECT_EQ(r.listener->log, "on_logout 7;");
}

TEST(account_families, a_record_from_the_cache_travels_whole) {
    run_t<false> r;
    account_info_t info;
    info.state = 1;
    info.flags = 2;
    info.text_a = "bob";
    info.token = base::shared_buffer_t::from_bytes("tok", 3);
    info.text_g = "last";
    iface_ptr_t<i_account_info_cache_t> cache = r.proxy<i_account_info_cache_t>();
    cache->set_account_info(info);
    EXPECT_EQ(r.target->info, info);
    EXPECT_EQ(cache->get_account_info(), info);
}

// The listener object no longer answers its interface: exactly one line
// with the method's full name, nothing else happens.
TEST(account_families, a_target_without_the_interface_is_named_once) {
    run_t<false> r;
    class plain_t final : public quiver::object_t<quiver::i_base_t> {
    public:
        quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
            return id == quiver::iid_base ? answer(static_cast<quiver::i_base_t*>(this)) : nullptr;
        }
    };
    iface_ptr_t<plain_t> plain(new plain_t());
    const quiver::rpc_stub_address_t stub =
        r.apartment->export_interface(plain.peek(), i_account_listener_t::iid);
    listener_ptr_t proxy =
        quiver::query<i_account_listener_t>(r.apartment->acquire_rpc_stub(stub, false));
    ASSERT_TRUE(proxy);
    ::test::trace_capture_t trace;
    proxy->account_on_login(0, token_record_t());
    EXPECT_EQ(
        trace.count(
            "Invalid object during invoke of account::i_account_listener_t::account_on_login"),
        1u);
}

TEST(account_families, registration_twice_keeps_one_factory_per_id) {
    account_module_register();
    quiver::interface_registry_t& registry = quiver::get_interface_registry();
    const uint32_t methods = registry.method_count();
    const uint32_t interfaces = registry.interface_count();
    const uint32_t types = quiver::get_global_factory_registry().type_count();
    account_module_register();
    EXPECT_EQ(registry.method_count(), methods);
    EXPECT_EQ(registry.interface_count(), interfaces);
    EXPECT_EQ(quiver::get_global_factory_registry().type_count(), types);
    size_t found = 0;
    for (const auto& table :
         {account_listener_family_t::table(), account_info_cache_family_t::table()})
        for (const quiver::method_info_t& m : table)
            found += bool(registry.find_method(m.mid));
    for (const quiver::method_info_t& m : account_service_family_t::table())
        found += bool(registry.find_method(m.mid));
    EXPECT_EQ(found, 19u);
    for (const quiver::iid_t& id :
         {i_account_listener_t::iid, i_account_service_t::iid, i_account_info_cache_t::iid})
        EXPECT_TRUE(registry.find_interface(id));
    for (const quiver::iid_t& id :
         {iid_account_notification, iid_login_notification, iid_logout_notification})
        EXPECT_TRUE(quiver::get_global_factory_registry().find_type(id));
}

// A sign-in notice of a class this process does not implement arrives as
// the module's default holder with the sender's class list and is written
// on unchanged.
TEST(account_families, a_login_notification_passes_through_as_sent) {
    account_module_register();
    iface_ptr_t<quiver::value_holder_t> sent(new quiver::value_holder_t(&login_notification_chain));
    const bytes_t first = quiver::test::write_bytes(false, [&](quiver::i_message_writer_t& w) {
        w.write_interface(static_cast<quiver::i_value_holder_t*>(sent.peek()),
                          iid_login_notification);
    });
    iface_ptr_t<quiver::i_base_t> arrived;
    quiver::test::make_reader(false, first)->read_interface(arrived);
    iface_ptr_t<quiver::i_custom_marshal_t> value =
        quiver::query<quiver::i_custom_marshal_t>(arrived);
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->class_ids() == login_notification_chain());
    EXPECT_TRUE(quiver::interface_cast(arrived.peek(), iid_account_notification));
    EXPECT_TRUE(quiver::interface_cast(arrived.peek(), quiver::iid_value));
    EXPECT_FALSE(quiver::interface_cast(arrived.peek(), iid_logout_notification));
    EXPECT_EQ(quiver::test::write_bytes(false,
                                        [&](quiver::i_message_writer_t& w) {
                                            w.write_interface(arrived.peek(),
                                                              iid_login_notification);
                                        }),
              first);
}

}  // namespace
}  // namespace account
