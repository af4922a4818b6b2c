#include "quiver/vexnet/quiver_impl_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quiver/registries.h"
#include "quiver/vexnet/quiver_debug_module.h"
#include "tests/quiver/recording_apartment.h"
#include "tests/support/trace_capture.h"

namespace quiver_impl {
namespace {

using quiver::rpc_address_t;
using quiver::vexnet_client_id_t;
using quiver::test::bytes_t;
using quiver::test::hex;

std::string text(const base::shared_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}
std::string text(const rpc_address_t& a) {
    return std::to_string(a.thread_id) + "/" + std::to_string(a.process_id) + "/" +
           std::to_string(a.fiber) + "/" + std::to_string(a.client_id);
}

// One object behind every interface of both modules that notes what
// reached it.
class target_t final
    : public quiver::object_t<i_vexnet_connection_listener_t, i_vexnet_connection_t,
                              i_vexnet_service_connection_t, i_vexnet_service_listener_t,
                              i_vexnet_service_t, i_vexnet_connect_future_t, i_vexnet_socket_info_t,
                              i_vexnet_connection_info_t,
                              quiver_debug::i_vexnet_connection_lifecycle_t> {
public:
    i_base_t* query_interface(const quiver::iid_t& id) override {
#define QX_ANSWER(face)  \
    if (id == face::iid) \
        return answer(static_cast<face*>(this));
        QX_ANSWER(i_vexnet_connection_listener_t)
        QX_ANSWER(i_vexnet_connection_t)
        QX_ANSWER(i_vexnet_service_connection_t)
        QX_ANSWER(i_vexnet_service_listener_t)
        QX_ANSWER(i_vexnet_service_t)
        QX_ANSWER(i_vexnet_connect_future_t)
        QX_ANSWER(i_vexnet_socket_info_t)
        QX_ANSWER(i_vexnet_connection_info_t)
        QX_ANSWER(quiver_debug::i_vexnet_connection_lifecycle_t)
#undef QX_ANSWER
        if (id == quiver::iid_base)
            return answer(static_cast<i_vexnet_service_t*>(this));
        return nullptr;
    }

    void vexnet_connection_closed(const vexnet_client_id_t& peer, int32_t reason) override {
        log += "closed " + std::to_string(peer.id) + " " + std::to_string(uint32_t(reason)) + ";";
    }
    void vexnet_connection_receive(const base::shared_buffer_t& message) override {
        log += "receive " + text(message) + ";";
    }
    void vexnet_connection_rpc_address_logout(const quiver::rpc_address_logout_t& r) override {
        log += "logout " + text(r.address) + " " + std::to_string(r.code) + ";";
    }
    quiver::rpc_stub_address_t get_storage_object(const base::guid_t& key) override {
        log += "lookup " + std::to_string(key.first) + ";";
        return stub;
    }
    void post(const base::shared_buffer_t& message) override {
        log += "post " + text(message) + ";";
    }
    void add_listener(const rpc_address_t& address,
                      const iface_ptr_t<i_vexnet_connection_listener_t>& l) override {
        log += "add " + text(address) + (l ? " listener;" : " none;");
        if (l)
            l->vexnet_connection_receive(base::shared_buffer_t::from_bytes("back", 4));
    }
    void remove_listener(const rpc_address_t& address) override {
        log += "remove " + text(address) + ";";
    }
    void set_listeners(const listener_map_t& listeners) override {
        log += "set";
        for (const auto& [address, l] : listeners)
            log += " " + text(address) + (l ? "+" : "-");
        log += ";";
    }
    void close(bool force) override { log += force ? "close now;" : "close ask;"; }
    void reject_close() override { log += "reject;"; }
    void vexnet_disconnected() override { log += "offline;"; }
    void vexnet_connected(const vexnet_client_id_t& own) override {
        log += "online " + std::to_string(own.id) + ";";
    }
    vexnet_client_id_t register_client(
        const rpc_address_t& address, const iface_ptr_t<i_vexnet_service_listener_t>& s,
        const iface_ptr_t<i_vexnet_connection_listener_t>& c) override {
        log += "register " + text(address) + (s ? " s" : " -") + (c ? " c;" : " -;");
        if (s)
            s->vexnet_connected(vexnet_client_id_t{77});
        return vexnet_client_id_t{own_id};
    }
    bool set_storage_object(const base::guid_t& key, const storage_object_t& entry) override {
        log += "store " + std::to_string(key.second) + " " + std::to_string(entry.ref.object) +
               (entry.object ? " object;" : " none;");
        return key.second != 0;
    }
    bool unset_storage_object(const base::guid_t& key) override {
        log += "unset;";
        return key.first == 1;
    }
    iface_ptr_t<quiver::i_base_t> get_object(const base::guid_t& key) override {
        log += "get;";
        return key.first ? iface_ptr_t<quiver::i_base_t>(static_cast<i_vexnet_service_t*>(this))
                         : iface_ptr_t<quiver::i_base_t>();
    }
    iface_ptr_t<i_vexnet_connection_t> acquire_connection(
        const vexnet_client_id_t& peer, const rpc_address_t& address,
        const iface_ptr_t<i_vexnet_connection_listener_t>& l) override {
        log += "acquire " + std::to_string(peer.id) + " " + text(address) + (l ? " l;" : " -;");
        return iface_ptr_t<i_vexnet_connection_t>(static_cast<i_vexnet_connection_t*>(this));
    }
    void release_connection(const vexnet_client_id_t& peer, const rpc_address_t& address) override {
        log += "release " + std::to_string(peer.id) + " " + text(address) + ";";
    }
    void vexnet_reconnect() override { log += "reconnect;"; }
    void callback(int32_t outcome) override { log += "outcome " + std::to_string(outcome) + ";"; }
    vexnet_connection_info_t get_connection_info() override {
        log += "socket info;";
        return info;
    }
    vexnet_connection_info_t get_connection_info(const vexnet_client_id_t& peer) override {
        log += "info " + std::to_string(peer.id) + ";";
        return info;
    }
    bool is_connection_expired(const vexnet_client_id_t& client) override {
        log += "expired " + std::to_string(client.id) + ";";
        return client.id == 3;
    }

    std::string log;
    quiver::rpc_stub_address_t stub;
    uint64_t own_id = 0;
    vexnet_connection_info_t info;
};

template <bool big_endian>
struct run_t {
    iface_ptr_t<quiver::test::recording_apartment_t<big_endian>> apartment{
        new quiver::test::recording_apartment_t<big_endian>()};
    iface_ptr_t<target_t> target{new target_t()};
    iface_ptr_t<target_t> listener{new target_t()};

    run_t() {
        quiver_impl_module_register();
        quiver_debug::quiver_debug_module_register();
    }
    ~run_t() { apartment->close(); }
    template <typename I>
    iface_ptr_t<I> proxy() {
        const quiver::rpc_stub_address_t stub =
            apartment->export_interface(static_cast<I*>(target.peek()), I::iid);
        return quiver::query<I>(apartment->acquire_rpc_stub(stub, false));
    }
    template <typename I>
    iface_ptr_t<I> listener_as() {
        return iface_ptr_t<I>(static_cast<I*>(listener.peek()));
    }
};

const rpc_address_t address_a{1, 2, 3, 4};
const rpc_address_t address_b{1, 2, 4, 0};
constexpr base::guid_t key{1, 2};

// A reference: two flags, then the stub record (address, ID, handle,
// offset): 2 + 64 bytes.
constexpr uint32_t reference = 66;
// The address record {1, 2, 3, 4}, big-endian.
constexpr const char* address_a_bytes =
    "00000004 00000018 00000001 00000002 00000003 0000000000000004";

struct row_t {
    const char* name;
    quiver::mid_t mid;
    bool sent;
    std::function<void(run_t<true>&)> call;
    std::string request;  // big-endian, after the handle; references not included
    uint32_t references;  // references after `request`
    const char* reply;
    const char* reached;
};

const row_t rows[] = {
    {"closed: client ID record, reason", connection_closed_method_t::mid, false,
     [](run_t<true>& r) {
         r.proxy<i_vexnet_connection_listener_t>()->vexnet_connection_closed({9},
                                                                             int32_t(0xa0010a04));
     },
     "00000001 0000000c 0000000000000009 a0010a04", 0, "", "closed 9 2684422660;"},
    {"receive: the message as a buffer", connection_receive_method_t::mid, false,
     [](run_t<true>& r) {
         r.proxy<i_vexnet_connection_listener_t>()->vexnet_connection_receive(
             base::shared_buffer_t::from_bytes("\x05m", 2));
     },
     "00000002 056d", 0, "", "receive \x05m;"},
    {"address logout: address record and code", connection_logout_method_t::mid, false,
     [](run_t<true>& r) {
         r.proxy<i_vexnet_connection_listener_t>()->vexnet_connection_rpc_address_logout(
             {address_a, int32_t(0x80010108)});
     },
     std::string("00000002 00000024 ") + address_a_bytes + " 80010108", 0, "",
     "logout 1/2/3/4 -2147417848;"},
    {"get_storage_object: key, stub record back", get_storage_object_method_t::mid, true,
     [](run_t<true>& r) {
         r.target->stub.object = 0x55;
         EXPECT_EQ(r.proxy<i_vexnet_connection_t>()->get_storage_object(key).object, 0x55u);
     },
     "0000000000000001 0000000000000002", 0,
     "00000004 0000003c 00000004 00000018 00000000 00000000 00000000 0000000000000000 "
     "0000000000000000 0000000000000000 0000000000000055 00000000",
     "lookup 1;"},
    {"post: the message as a buffer", post_method_t::mid, false,
     [](run_t<true>& r) {
         r.proxy<i_vexnet_connection_t>()->post(base::shared_buffer_t::from_bytes("xy", 2));
     },
     "00000002 7879", 0, "", "post xy;"},
    {"add_listener: address, listener that is called back", add_listener_method_t::mid, false,
     [](run_t<true>& r) {
         r.proxy<i_vexnet_service_connection_t>()->add_listener(
             address_a, r.listener_as<i_vexnet_connection_listener_t>());
     },
     address_a_bytes, 1, "", "add 1/2/3/4 listener;"},
    {"remove_listener: address", remove_listener_method_t::mid, false,
     [](run_t<true>& r) { r.proxy<i_vexnet_service_connection_t>()->remove_listener(address_a); },
     address_a_bytes, 0, "", "remove 1/2/3/4;"},
    {"set_listeners: an empty map is a count of 0", set_listeners_method_t::mid, false,
     [](run_t<true>& r) { r.proxy<i_vexnet_service_connection_t>()->set_listeners({}); },
     "00000000", 0, "", "set;"},
    {"set_listeners: entries in address order", set_listeners_method_t::mid, false,
     [](run_t<true>& r) {
         listener_map_t map;
         map[address_b] = r.listener_as<i_vexnet_connection_listener_t>();
         map[address_a] = nullptr;
         r.proxy<i_vexnet_service_connection_t>()->set_listeners(map);
     },
     // a (fiber 3) before b (fiber 4); a's listener is null (one byte).
     std::string("00000002 ") + address_a_bytes + " 01", 0, "", "set 1/2/3/4- 1/2/4/0+;"},
    {"close: one bool", close_method_t::mid, false,
     [](run_t<true>& r) { r.proxy<i_vexnet_service_connection_t>()->close(true); }, "01", 0, "",
     "close now;"},
    {"reject_close: the handle alone", reject_close_method_t::mid, false,
     [](run_t<true>& r) { r.proxy<i_vexnet_service_connection_t>()->reject_close(); }, "", 0, "",
     "reject;"},
    {"vexnet_disconnected: the handle alone", vexnet_disconnected_method_t::mid, false,
     [](run_t<true>& r) { r.proxy<i_vexnet_service_listener_t>()->vexnet_disconnected(); }, "", 0,
     "", "offline;"},
    {"vexnet_connected: own ID record", vexnet_connected_method_t::mid, false,
     [](run_t<true>& r) { r.proxy<i_vexnet_service_listener_t>()->vexnet_connected({0}); },
     "00000001 0000000c 0000000000000000", 0, "", "online 0;"},
    {"register_client offline: ID 0 back, listener told", register_client_method_t::mid, true,
     [](run_t<true>& r) {
         EXPECT_EQ(r.proxy<i_vexnet_service_t>()
                       ->register_client(address_a, r.listener_as<i_vexnet_service_listener_t>(),
                                         r.listener_as<i_vexnet_connection_listener_t>())
                       .id,
                   0u);
     },
     address_a_bytes, 2, "00000001 0000000c 0000000000000000", "register 1/2/3/4 s c;"},
    {"set_storage_object: key, entry with a null object", set_storage_object_method_t::mid, true,
     [](run_t<true>& r) {
         storage_object_t entry;
         entry.ref.object = 7;
         EXPECT_TRUE(r.proxy<i_vexnet_service_t>()->set_storage_object(key, entry));
     },
     "0000000000000001 0000000000000002 00000002 00000045", 0, "01", "store 2 7 none;"},
    {"unset_storage_object: absent key answers false", unset_storage_object_method_t::mid, true,
     [](run_t<true>& r) {
         EXPECT_FALSE(r.proxy<i_vexnet_service_t>()->unset_storage_object({2, 2}));
     },
     "0000000000000002 0000000000000002", 0, "00", "unset;"},
    {"get_object: absent key answers null", get_object_method_t::mid, true,
     [](run_t<true>& r) {
         EXPECT_FALSE(r.proxy<i_vexnet_service_t>()->get_object({0, 1}));
     },
     "0000000000000000 0000000000000001", 0, "01", "get;"},
    {"acquire_connection: peer, address, listener; a connection back",
     acquire_connection_method_t::mid, true,
     [](run_t<true>& r) {
         iface_ptr_t<i_vexnet_connection_t> c = r.proxy<i_vexnet_service_t>()->acquire_connection(
             {5}, address_a, r.listener_as<i_vexnet_connection_listener_t>());
         ASSERT_TRUE(c);
         c->post(base::shared_buffer_t::from_bytes("z", 1));
     },
     std::string("00000001 0000000c 0000000000000005 ") + address_a_bytes, 1, nullptr,
     "acquire 5 1/2/3/4 l;post z;"},
    {"release_connection: peer, address", release_connection_method_t::mid, false,
     [](run_t<true>& r) { r.proxy<i_vexnet_service_t>()->release_connection({5}, address_a); },
     std::string("00000001 0000000c 0000000000000005 ") + address_a_bytes, 0, "",
     "release 5 1/2/3/4;"},
    {"vexnet_reconnect: the handle alone", vexnet_reconnect_method_t::mid, false,
     [](run_t<true>& r) { r.proxy<i_vexnet_service_t>()->vexnet_reconnect(); }, "", 0, "",
     "reconnect;"},
    {"callback: a negative outcome", future_callback_method_t::mid, false,
     [](run_t<true>& r) { r.proxy<i_vexnet_connect_future_t>()->callback(-5); }, "fffffffb", 0, "",
     "outcome -5;"},
    {"socket get_connection_info: the record back", socket_info_method_t::mid, true,
     [](run_t<true>& r) {
         r.target->info = {2, true, "a", ""};
         const vexnet_connection_info_t info =
             r.proxy<i_vexnet_socket_info_t>()->get_connection_info();
         EXPECT_EQ(info.link_kind, 2);
         EXPECT_TRUE(info.private_address);
         EXPECT_EQ(info.address, "a");
     },
     "", 0, "00000004 00000014 00000002 01 00000002 6100 00000001 00", "socket info;"},
    {"service get_connection_info: the all-empty record", connection_info_method_t::mid, true,
     [](run_t<true>& r) {
         const vexnet_connection_info_t info =
             r.proxy<i_vexnet_connection_info_t>()->get_connection_info({8});
         EXPECT_EQ(info.link_kind, 0);
         EXPECT_FALSE(info.private_address);
         EXPECT_TRUE(info.address.empty());
         EXPECT_TRUE(info.cipher.empty());
     },
     "00000001 0000000c 0000000000000008", 0,
     "00000004 00000013 00000000 00 00000001 00 00000001 00", "info 8;"},
    {"is_connection_expired: client ID record, one byte back",
     quiver_debug::is_connection_expired_method_t::mid, true,
     [](run_t<true>& r) {
         EXPECT_TRUE(
             r.proxy<quiver_debug::i_vexnet_connection_lifecycle_t>()->is_connection_expired({3}));
     },
     "00000001 0000000c 0000000000000003", 0, "01", "expired 3;"},
};

TEST(quiver_impl_module, each_method_has_its_bytes_and_reaches_its_member) {
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        run_t<true> r;
        row.call(r);
        ASSERT_GE(r.apartment->methods.size(), 1u);
        EXPECT_TRUE(r.apartment->methods[0] == row.mid);
        if (r.apartment->methods.size() == 1) {  // else a call back came last
            EXPECT_EQ(r.apartment->sent, row.sent);
        }
        const bytes_t prefix = hex(row.request.c_str());
        const bytes_t& request = r.apartment->request;
        ASSERT_GE(request.size(), prefix.size());
        EXPECT_EQ(bytes_t(request.begin(), request.begin() + prefix.size()), prefix);
        if (row.mid != set_listeners_method_t::mid && row.mid != set_storage_object_method_t::mid) {
            EXPECT_EQ(request.size(), prefix.size() + row.references * reference);
        }
        if (row.reply) {
            EXPECT_EQ(r.apartment->reply, hex(row.reply));
        }
        EXPECT_EQ(r.target->log, row.reached);
    }
}

// The calls the callee makes on interfaces it was handed come back through
// proxies to the caller's own objects.
TEST(quiver_impl_module, listeners_passed_in_are_called_back) {
    {
        run_t<true> r;
        r.proxy<i_vexnet_service_connection_t>()->add_listener(
            address_a, r.listener_as<i_vexnet_connection_listener_t>());
        EXPECT_EQ(r.listener->log, "receive back;");
    }
    {
        run_t<true> r;
        r.target->own_id = 41;
        EXPECT_EQ(
            r.proxy<i_vexnet_service_t>()
                ->register_client(address_a, r.listener_as<i_vexnet_service_listener_t>(), nullptr)
                .id,
            41u);
        EXPECT_EQ(r.target->log, "register 1/2/3/4 s -;");
        EXPECT_EQ(r.listener->log, "online 77;");
    }
    {
        run_t<true> r;
        listener_map_t map;
        map[address_b] = r.listener_as<i_vexnet_connection_listener_t>();
        map[address_a] = r.listener_as<i_vexnet_connection_listener_t>();
        r.proxy<i_vexnet_service_connection_t>()->set_listeners(map);
        EXPECT_EQ(r.target->log, "set 1/2/3/4+ 1/2/4/0+;");
        EXPECT_EQ(r.apartment->request.size(), 4 + 2 * (28 + reference));
    }
}

// A storage entry travels whole, the published object included.
TEST(quiver_impl_module, a_storage_entry_travels_with_its_object) {
    run_t<true> r;
    storage_object_t entry;
    entry.ref.owner = address_a;
    entry.ref.iid = iid_vexnet_service;
    entry.ref.object = 12;
    entry.object =
        iface_ptr_t<quiver::i_base_t>(static_cast<i_vexnet_service_t*>(r.listener.peek()));
    EXPECT_FALSE(r.proxy<i_vexnet_service_t>()->set_storage_object({3, 0}, entry));
    EXPECT_EQ(r.target->log, "store 0 12 object;");
    // key, then the record: 2 fields, its length, the stub, the reference.
    EXPECT_EQ(r.apartment->request.size(), 16 + 8 + 64 + reference);
    EXPECT_EQ(bytes_t(r.apartment->request.begin() + 16, r.apartment->request.begin() + 24),
              hex("00000002 00000086"));
}

// A listener map whose count promises more entries than the bytes hold is
// refused before anything is allocated, and the reader is back at the
// count.
TEST(quiver_impl_module, a_map_count_beyond_the_bytes_is_refused) {
    struct case_t {
        const char* name;
        const char* bytes;
    };
    const case_t cases[] = {
        {"count 0xffffffff, nothing after", "ffffffff"},
        {"count 2, one entry's worth",
         "00000002 00000004 00000018 00000001 00000002 00000003 "
         "0000000000000004 01"},
        {"cut inside the count", "0000"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        iface_ptr_t<quiver::i_message_reader_t> reader =
            quiver::test::make_reader(true, hex(c.bytes));
        listener_map_t map;
        map[address_a] = nullptr;
        try {
            quiver::wire_t<listener_map_t>::read(*reader.peek(), map);
            ADD_FAILURE() << "read";
        } catch (const quiver::except_t& e) {
            EXPECT_EQ(e.code(), quiver::read_boundary_error);
        }
        EXPECT_EQ(reader->position(), 0u);
        EXPECT_EQ(map.size(), 1u) << "the target keeps what it held";
    }
}

TEST(quiver_impl_module, registration_puts_a_factory_under_every_id_once) {
    quiver_impl_module_register();
    quiver_debug::quiver_debug_module_register();
    EXPECT_TRUE(quiver_impl_module_registered());
    EXPECT_TRUE(quiver_debug::quiver_debug_module_registered());
    quiver::interface_registry_t& registry = quiver::get_interface_registry();
    const uint32_t methods = registry.method_count();
    const uint32_t interfaces = registry.interface_count();
    quiver_impl_module_register();
    quiver_debug::quiver_debug_module_register();
    EXPECT_EQ(registry.method_count(), methods);
    EXPECT_EQ(registry.interface_count(), interfaces);

    size_t proxies = 0, invokers = 0, neither = 0;
    for (const module_id_t& entry : module_ids()) {
        SCOPED_TRACE(entry.name);
        if (entry.method) {
            ++invokers;
            EXPECT_TRUE(registry.find_method(entry.id));
            EXPECT_EQ(quiver::get_id_name_registry().mid_name(entry.id), entry.name);
        } else if (registry.find_interface(entry.id)) {
            ++proxies;
            EXPECT_EQ(quiver::get_id_name_registry().iid_name(entry.id), entry.name);
        } else {
            ++neither;
        }
    }
    EXPECT_EQ(proxies, 8u);
    EXPECT_EQ(invokers, 22u);
    EXPECT_EQ(neither, 7u) << "the core's own interfaces get no proxy here";
    EXPECT_TRUE(registry.find_interface(quiver_debug::iid_vexnet_connection_lifecycle));
    EXPECT_TRUE(registry.find_method(quiver_debug::is_connection_expired_method_t::mid));
}

// A send method through a disconnected proxy raises rpc_e_disconnected
// whatever the runtime's switch; a target that lost the interface gets one
// line and the default result.
TEST(quiver_impl_module, disconnected_and_invalid_targets) {
    run_t<true> r;
    iface_ptr_t<quiver_debug::i_vexnet_connection_lifecycle_t> lifecycle =
        r.proxy<quiver_debug::i_vexnet_connection_lifecycle_t>();
    iface_ptr_t<i_vexnet_service_t> service = r.proxy<i_vexnet_service_t>();
    quiver::query<quiver::i_proxy_control_t>(lifecycle)->disconnect();
    quiver::query<quiver::i_proxy_control_t>(service)->disconnect();
    for (const std::function<void()>& call : std::initializer_list<std::function<void()>>{
             [&] { lifecycle->is_connection_expired({3}); },
             [&] { service->register_client(address_a, nullptr, nullptr); },
             [&] { service->get_object(key); }}) {
        try {
            call();
            ADD_FAILURE() << "returned";
        } catch (const quiver::except_t& e) {
            EXPECT_EQ(e.code(), quiver::rpc_e_disconnected);
        }
    }

    // Exported as another interface: the invoker's query finds nothing.
    iface_ptr_t<quiver::test::clock_object_t> plain(new quiver::test::clock_object_t());
    quiver::rpc_stub_address_t stub = r.apartment->export_interface(
        plain.peek(), quiver_debug::i_vexnet_connection_lifecycle_t::iid);
    iface_ptr_t<quiver_debug::i_vexnet_connection_lifecycle_t> wrong =
        quiver::query<quiver_debug::i_vexnet_connection_lifecycle_t>(
            r.apartment->acquire_rpc_stub(stub, false));
    ASSERT_TRUE(wrong);
    ::test::trace_capture_t trace;
    EXPECT_FALSE(wrong->is_connection_expired({3}));
    EXPECT_EQ(trace.count("Invalid object during invoke of "
                          "quiver_debug::i_vexnet_connection_lifecycle_t::is_connection_expired"),
              1u);
}

}  // namespace
}  // namespace quiver_impl
