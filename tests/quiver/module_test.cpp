#include "quiver/module.h"

#include <gtest/gtest.h>

#include <string>

#include "quiver/runtime.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/quiver/recording_apartment.h"
#include "tests/support/trace_capture.h"

// A module declared the way every module is: records, an extended
// interface, overloads, lists and interface arguments.
namespace sample {

struct inner_t {
    int8_t state = 0;
    base::string_t a, b, c;
    static constexpr auto fields() {
        return std::make_tuple(&inner_t::state, &inner_t::a, &inner_t::b, &inner_t::c);
    }
};

struct outer_t {
    uint32_t id = 0;
    inner_t inner;
    static constexpr auto fields() { return std::make_tuple(&outer_t::id, &outer_t::inner); }
};

// The same record as a reader that knows only two of its fields.
struct inner_v1_t {
    int8_t state = 0;
    base::string_t a;
    static constexpr auto fields() { return std::make_tuple(&inner_v1_t::state, &inner_v1_t::a); }
};

class i_navigator_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid{0x5a0001, 1};
    virtual void navigate_to(const base::string_t& where) = 0;
};

class i_sample_t : public i_navigator_t {
public:
    static constexpr quiver::iid_t iid{0x5a0001, 2};
    virtual void sign_up(const base::string_t& a, const base::string_t& b, const base::string_t& c,
                         const base::string_t& d, bool flag,
                         const quiver::iface_ptr_t<i_sample_t>& listener) = 0;
    virtual void quit() = 0;
    virtual std::vector<int8_t> methods() = 0;
    virtual uint64_t lookup(int32_t number) = 0;
    virtual uint64_t lookup(const base::string_t& name) = 0;
    virtual void join(const outer_t& channel) = 0;
    virtual inner_t info() = 0;
};

QX_METHOD(navigate_to_m, &i_navigator_t::navigate_to, post, 0x5a0001, 0x10,
          "sample::i_navigator_t::navigate_to");
QX_METHOD(sign_up_m, &i_sample_t::sign_up, post, 0x5a0001, 0x11, "sample::i_sample_t::sign_up");
QX_METHOD(quit_m, &i_sample_t::quit, send, 0x5a0001, 0x12, "sample::i_sample_t::quit");
QX_METHOD(methods_m, &i_sample_t::methods, send, 0x5a0001, 0x13, "sample::i_sample_t::methods");
QX_METHOD(lookup_number_m, static_cast<uint64_t (i_sample_t::*)(int32_t)>(&i_sample_t::lookup),
          send, 0x5a0001, 0x14, "sample::i_sample_t::lookup");
QX_METHOD(lookup_name_m,
          static_cast<uint64_t (i_sample_t::*)(const base::string_t&)>(&i_sample_t::lookup), send,
          0x5a0001, 0x15, "sample::i_sample_t::lookup");
QX_METHOD(join_m, &i_sample_t::join, post, 0x5a0001, 0x16, "sample::i_sample_t::join");
QX_METHOD(info_m, &i_sample_t::info, send, 0x5a0001, 0x17, "sample::i_sample_t::info");

class navigator_proxy_t final : public quiver::rpc_proxy_t<i_navigator_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void navigate_to(const base::string_t& where) override { call<navigate_to_m>(where); }
};

class sample_proxy_t final : public quiver::rpc_proxy_t<i_sample_t, i_navigator_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    // The inherited method keeps the MID of the interface that declares it.
    void navigate_to(const base::string_t& where) override { call<navigate_to_m>(where); }
    void sign_up(const base::string_t& a, const base::string_t& b, const base::string_t& c,
                 const base::string_t& d, bool flag,
                 const quiver::iface_ptr_t<i_sample_t>& listener) override {
        call<sign_up_m>(a, b, c, d, flag, listener);
    }
    void quit() override { call<quit_m>(); }
    std::vector<int8_t> methods() override { return call<methods_m>(); }
    uint64_t lookup(int32_t number) override { return call<lookup_number_m>(number); }
    uint64_t lookup(const base::string_t& name) override { return call<lookup_name_m>(name); }
    void join(const outer_t& channel) override { call<join_m>(channel); }
    inner_t info() override { return call<info_m>(); }
};

using navigator_family_t = quiver::interface_family_t<navigator_proxy_t, navigate_to_m>;
using sample_family_t = quiver::interface_family_t<sample_proxy_t, sign_up_m, quit_m, methods_m,
                                                   lookup_number_m, lookup_name_m, join_m, info_m>;

void register_sample_module() {
    navigator_family_t::register_factories();
    sample_family_t::register_factories();
}

// Records what reached it, one line per call.
class sample_object_t final : public quiver::object_t<i_sample_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == i_sample_t::iid || id == i_navigator_t::iid || id == quiver::iid_base)
            return answer(static_cast<i_sample_t*>(this));
        return nullptr;
    }
    void navigate_to(const base::string_t& where) override {
        log += "navigate_to " + std::string(where.c_str()) + ";";
    }
    void sign_up(const base::string_t& a, const base::string_t& b, const base::string_t& c,
                 const base::string_t& d, bool flag,
                 const quiver::iface_ptr_t<i_sample_t>& listener) override {
        log += "sign_up " + std::string(a.c_str()) + b.c_str() + c.c_str() + d.c_str() +
               (flag ? " 1" : " 0") + (listener ? " listener;" : " none;");
    }
    void quit() override { log += "quit;"; }
    std::vector<int8_t> methods() override { return methods_answer; }
    uint64_t lookup(int32_t number) override {
        log += "lookup number;";
        return uint64_t(number) * 2;
    }
    uint64_t lookup(const base::string_t& name) override {
        log += "lookup name;";
        return name.length();
    }
    void join(const outer_t& channel) override {
        log += "join " + std::to_string(channel.id) + " " + channel.inner.b.c_str() + ";";
    }
    inner_t info() override { return info_answer; }

    std::string log;
    std::vector<int8_t> methods_answer;
    inner_t info_answer;
};

}  // namespace sample

namespace quiver {
namespace {

using test::bytes_t;
using test::hex;
using test::recording_apartment_t;

template <bool big_endian>
struct family_run_t {
    iface_ptr_t<recording_apartment_t<big_endian>> apartment{
        new recording_apartment_t<big_endian>()};
    iface_ptr_t<sample::sample_object_t> target{new sample::sample_object_t()};
    rpc_stub_address_t stub;
    iface_ptr_t<sample::i_sample_t> proxy;

    family_run_t() {
        sample::register_sample_module();
        stub = apartment->export_interface(static_cast<sample::i_sample_t*>(target.peek()),
                                           sample::i_sample_t::iid);
        proxy = query<sample::i_sample_t>(apartment->acquire_rpc_stub(stub, false));
    }
    ~family_run_t() {
        proxy.clear();
        apartment->close();
    }
};

struct family_case_t {
    const char* name;
    mid_t mid;
    bool sent;
    std::function<void(sample::i_sample_t&)> call;
    const char* request;  // little-endian body after the handle
    const char* reply;
    const char* reached;
};

const family_case_t family_cases[] = {
    {"four strings, a byte and a listener reference", sample::sign_up_m::mid, false,
     [](sample::i_sample_t& p) {
         p.sign_up("a", "", "bc", "d", true, iface_ptr_t<sample::i_sample_t>());
     },
     "02000000 6100  01000000 00  03000000 626300  02000000 6400  01  01", "",
     "sign_up abcd 1 none;"},
    {"the handle alone, empty reply", sample::quit_m::mid, true,
     [](sample::i_sample_t& p) { p.quit(); }, "", "", "quit;"},
    {"list of count 0", sample::methods_m::mid, true,
     [](sample::i_sample_t& p) { EXPECT_TRUE(p.methods().empty()); }, "", "00000000", ""},
    {"first overload", sample::lookup_number_m::mid, true,
     [](sample::i_sample_t& p) { EXPECT_EQ(p.lookup(int32_t(21)), 42u); }, "15000000",
     "2a00000000000000", "lookup number;"},
    {"second overload", sample::lookup_name_m::mid, true,
     [](sample::i_sample_t& p) { EXPECT_EQ(p.lookup(base::string_t("abc")), 3u); },
     "04000000 61626300", "0300000000000000", "lookup name;"},
    {"inherited method through the derived proxy", sample::navigate_to_m::mid, false,
     [](sample::i_sample_t& p) { p.navigate_to("x"); }, "02000000 7800", "", "navigate_to x;"},
    {"nested record", sample::join_m::mid, false,
     [](sample::i_sample_t& p) {
         sample::outer_t channel;
         channel.id = 7;
         channel.inner.b = "q";
         p.join(channel);
     },
     "02000000 21000000 07000000"
     " 04000000 15000000 00 01000000 00 02000000 7100 01000000 00",
     "", "join 7 q;"},
};

// Every row: the request body after the handle and the reply body, the
// member reached, and the same call with the big-endian writer reaching
// the same member with the same results.
TEST(module_family_test, each_method_has_its_bytes_and_reaches_its_member) {
    for (const family_case_t& c : family_cases) {
        SCOPED_TRACE(c.name);
        {
            family_run_t<false> run;
            c.call(*run.proxy.peek());
            ASSERT_EQ(run.apartment->methods.size(), 1u);
            EXPECT_TRUE(run.apartment->methods[0] == c.mid);
            EXPECT_EQ(run.apartment->sent, c.sent);
            EXPECT_EQ(run.apartment->seen_handle, run.stub.object);
            EXPECT_EQ(run.apartment->request, hex(c.request));
            EXPECT_EQ(run.apartment->reply, hex(c.reply));
            EXPECT_EQ(run.target->log, c.reached);
        }
        {
            family_run_t<true> run;
            c.call(*run.proxy.peek());
            EXPECT_EQ(run.apartment->request.size(), hex(c.request).size());
            EXPECT_EQ(run.target->log, c.reached);
        }
    }
}

TEST(module_family_test, lists_records_and_listeners_come_back_whole) {
    family_run_t<false> run;
    run.target->methods_answer = {1, -2, 3};
    EXPECT_EQ(run.proxy->methods(), (std::vector<int8_t>{1, -2, 3}));
    EXPECT_EQ(run.apartment->reply, hex("03000000 01 fe 03"));

    run.target->info_answer.state = -1;
    run.target->info_answer.c = "zz";
    const sample::inner_t info = run.proxy->info();
    EXPECT_EQ(info.state, -1);
    EXPECT_STREQ(info.a.c_str(), "");
    EXPECT_STREQ(info.c.c_str(), "zz");

    // A listener argument arrives as a proxy the callee can call back.
    iface_ptr_t<sample::sample_object_t> listener(new sample::sample_object_t());
    run.proxy->sign_up("", "", "", "", false, iface_ptr_t<sample::i_sample_t>(listener.peek()));
    EXPECT_EQ(run.target->log, "sign_up  0 listener;");
}

TEST(module_family_test, proxies_answer_their_own_ids_without_a_message) {
    family_run_t<false> run;
    for (const iid_t& id : {sample::i_sample_t::iid, sample::i_navigator_t::iid, iid_base})
        EXPECT_TRUE(interface_cast(run.proxy.peek(), id));
    EXPECT_TRUE(query<i_proxy_control_t>(run.proxy));
    EXPECT_FALSE(interface_cast(run.proxy.peek(), iid_custom_marshal));
    EXPECT_EQ(run.apartment->queries, 0);
    EXPECT_FALSE(interface_cast(run.proxy.peek(), iid_executor));
    EXPECT_EQ(run.apartment->queries, 1) << "other IDs are asked of the owner";
}

// Posted calls on a disconnected proxy are dropped unless the runtime
// raises errors; sent calls always fail.
TEST(module_family_test, a_disconnected_proxy_drops_or_refuses_calls) {
    struct case_t {
        const char* name;
        bool raise;
        bool posted_throws;
    };
    const case_t cases[] = {{"switch off", false, false}, {"switch on", true, true}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        family_run_t<false> run;
        runtime_guard_t guard;
        get_runtime()->set_raise_errors(c.raise);
        query<i_proxy_control_t>(run.proxy)->disconnect();
        EXPECT_FALSE(interface_cast(run.proxy.peek(), iid_executor));
        try {
            run.proxy->navigate_to("x");
            EXPECT_FALSE(c.posted_throws);
        } catch (const except_t& e) {
            EXPECT_TRUE(c.posted_throws);
            EXPECT_EQ(e.code(), rpc_e_disconnected);
        }
        try {
            run.proxy->quit();
            ADD_FAILURE() << "quit returned";
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), rpc_e_disconnected);
        }
        EXPECT_TRUE(run.apartment->methods.empty());
        EXPECT_EQ(run.apartment->queries, 0);
        run.proxy.clear();
        EXPECT_EQ(run.apartment->released, 0) << "a disconnected proxy returns nothing";
    }
}

// The object behind the handle no longer answers the interface: one line
// with the full name, default results.
TEST(module_family_test, a_target_without_the_interface_answers_defaults) {
    family_run_t<false> run;
    class plain_t final : public object_t<i_base_t> {
    public:
        i_base_t* query_interface(const iid_t& id) override {
            return id == iid_base ? answer(static_cast<i_base_t*>(this)) : nullptr;
        }
    };
    iface_ptr_t<plain_t> plain(new plain_t());
    rpc_stub_address_t stub =
        run.apartment->export_interface(plain.peek(), sample::i_sample_t::iid);
    iface_ptr_t<sample::i_sample_t> proxy =
        query<sample::i_sample_t>(run.apartment->acquire_rpc_stub(stub, false));
    ::test::trace_capture_t trace;
    EXPECT_EQ(proxy->lookup(int32_t(5)), 0u);
    EXPECT_EQ(trace.count("Invalid object during invoke of sample::i_sample_t::lookup"), 1u);

    // A handle the apartment never issued reaches no member either.
    stub.object = next_export_handle();
    proxy = query<sample::i_sample_t>(run.apartment->acquire_rpc_stub(stub, false));
    proxy->navigate_to("nowhere");
    EXPECT_EQ(trace.count("Invalid object during invoke of sample::i_navigator_t::navigate_to"),
              1u);
    EXPECT_EQ(run.target->log, "");
}

TEST(module_family_test, registration_keeps_one_factory_per_id) {
    sample::register_sample_module();
    const uint32_t methods = get_interface_registry().method_count();
    const uint32_t interfaces = get_interface_registry().interface_count();
    sample::register_sample_module();
    EXPECT_EQ(get_interface_registry().method_count(), methods);
    EXPECT_EQ(get_interface_registry().interface_count(), interfaces);
    constexpr auto table = sample::sample_family_t::table();
    EXPECT_EQ(table.size(), 7u);
    EXPECT_STREQ(table[1].name, "sample::i_sample_t::quit");
    EXPECT_EQ(table[1].kind, call_kind_t::send);
    // Plain arguments only: such invokers may serve call after call.
    EXPECT_TRUE(invoker_t<sample::lookup_number_m>::reusable);
    EXPECT_FALSE(invoker_t<sample::sign_up_m>::reusable);
}

// Records: a longer writer is read up to the known fields and the reader
// ends at the record's end; a shorter one leaves defaults; a length short
// of its fields or beyond the bytes is refused.
TEST(module_wire_test, records_skip_unknown_fields_and_default_missing_ones) {
    sample::inner_t full;
    full.state = 3;
    full.a = "x";
    full.c = "tail";
    const bytes_t bytes = test::write_bytes(false, [&](i_message_writer_t& w) {
        wire_t<sample::inner_t>::write(w, full);
        w.write_u8(0x99);
    });
    iface_ptr_t<i_message_reader_t> r = test::make_reader(false, bytes);
    sample::inner_v1_t older;
    wire_t<sample::inner_v1_t>::read(*r.peek(), older);
    EXPECT_EQ(older.state, 3);
    EXPECT_STREQ(older.a.c_str(), "x");
    EXPECT_EQ(r->read_u8(), 0x99) << "ends at P + L";

    sample::inner_v1_t two;
    two.state = 1;
    two.a = "y";
    const bytes_t short_bytes = test::write_bytes(
        false, [&](i_message_writer_t& w) { wire_t<sample::inner_v1_t>::write(w, two); });
    r = test::make_reader(false, short_bytes);
    sample::inner_t newer;
    newer.c = "stale";
    wire_t<sample::inner_t>::read(*r.peek(), newer);
    EXPECT_EQ(newer.state, 1);
    EXPECT_STREQ(newer.a.c_str(), "y");
    EXPECT_STREQ(newer.c.c_str(), "") << "missing fields are defaults, not what was there";

    struct bad_t {
        const char* name;
        const char* bytes;
    };
    const bad_t bad[] = {
        {"length below 4", "04000000 03000000 01"},
        {"length beyond the bytes", "02000000 40000000 01 01000000 00"},
        {"fields beyond the length", "02000000 05000000 01 01000000 00"},
        {"string count beyond the bytes", "02000000 0a000000 01 ffffff00 00"},
    };
    for (const bad_t& b : bad) {
        SCOPED_TRACE(b.name);
        r = test::make_reader(false, hex(b.bytes));
        sample::inner_v1_t out;
        try {
            wire_t<sample::inner_v1_t>::read(*r.peek(), out);
            ADD_FAILURE() << "read";
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), read_boundary_error);
        }
        EXPECT_EQ(r->position(), 0u) << "back at the record's start";
    }
}

TEST(module_wire_test, strings_and_list_counts) {
    struct string_case_t {
        const char* text;
        const char* bytes;
    };
    for (const string_case_t& c :
         {string_case_t{"abc", "04000000 61626300"}, string_case_t{"", "01000000 00"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(test::write_bytes(false,
                                    [&](i_message_writer_t& w) {
                                        wire_t<base::string_t>::write(w, base::string_t(c.text));
                                    }),
                  hex(c.bytes));
    }
    base::string_t read = "stale";
    wire_t<base::string_t>::read(*test::make_reader(false, hex("00000000")).peek(), read);
    EXPECT_STREQ(read.c_str(), "");

    // A count the bytes cannot hold is refused before the list grows.
    std::vector<base::string_t> names;
    iface_ptr_t<i_message_reader_t> r = test::make_reader(false, hex("ffffff7f 01000000 00"));
    EXPECT_THROW(wire_t<std::vector<base::string_t>>::read(*r.peek(), names), except_t);
    EXPECT_EQ(r->position(), 0u);
    r = test::make_reader(false, hex("02000000 01000000 00 01000000 00"));
    wire_t<std::vector<base::string_t>>::read(*r.peek(), names);
    EXPECT_EQ(names.size(), 2u);
}

constexpr iid_t base_class{0x5a0002, 1};
constexpr iid_t own_class{0x5a0002, 2};
const id_list_t& base_chain() {
    static const id_list_t c = make_class_chain({base_class, iid_value});
    return c;
}

// A value of a class the reader does not implement arrives as the default
// holder of its class and is written on unchanged; a component's own
// factory wins; no factory at all is refused.
TEST(module_value_test, unknown_classes_pass_through_unchanged) {
    register_value_class<&base_chain>();

    // A value of a derived class the process never heard of.
    iface_ptr_t<value_holder_t> sent(new value_holder_t(&base_chain));
    sent->set_type_ids(make_class_chain({own_class, base_class, iid_value}));
    sent->set_payload(base::shared_buffer_t::from_bytes("\x01\x02\x03", 3));
    const bytes_t first = test::write_bytes(false, [&](i_message_writer_t& w) {
        w.write_interface(static_cast<i_value_holder_t*>(sent.peek()), base_class);
    });
    iface_ptr_t<i_base_t> arrived;
    test::make_reader(false, first)->read_interface(arrived);
    iface_ptr_t<i_custom_marshal_t> value = query<i_custom_marshal_t>(arrived);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->class_ids().count(), 3u);
    EXPECT_TRUE(value->class_ids()[0] == own_class);
    EXPECT_TRUE(interface_cast(arrived.peek(), iid_opaque_value)) << "the default holder";
    EXPECT_EQ(
        test::write_bytes(
            false, [&](i_message_writer_t& w) { w.write_interface(arrived.peek(), base_class); }),
        first);

    // A component's own factory for the class in the class map wins.
    // Counted afresh on each run: the test may be repeated in one process.
    static int made;
    made = 0;
    get_global_factory_registry().register_class(
        own_class, make_object_factory([]() -> iface_ptr_t<i_base_t> {
            ++made;
            return iface_ptr_t<i_base_t>(
                static_cast<i_value_holder_t*>(new value_holder_t(&base_chain)));
        }));
    test::make_reader(false, first)->read_interface(arrived);
    EXPECT_EQ(made, 1);
    get_global_factory_registry().unregister_class(own_class);

    // Tagged with a class nobody registered anything for.
    iface_ptr_t<value_holder_t> stray(new value_holder_t(&base_chain));
    stray->set_type_ids(make_class_chain({{0x5a0002, 9}, {0x5a0002, 10}}));
    const bytes_t lost = test::write_bytes(false, [&](i_message_writer_t& w) {
        w.write_interface(static_cast<i_value_holder_t*>(stray.peek()), {0x5a0002, 10});
    });
    try {
        test::make_reader(false, lost)->read_interface(arrived);
        ADD_FAILURE() << "read";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), deserialize_error);
    }
}

TEST(module_ids_test, service_object_ids_and_text) {
    const iid_t account_service{0xc29d105b44edc98cull, 0x270ba62c2e3847e9ull};
    EXPECT_TRUE(service_object_id(account_service, 1000) ==
                (iid_t{0xc29d105b44edc98dull, 0x270ba62c2e3847e9ull + 1000}));
    EXPECT_TRUE(service_object_id(account_service, uint32_t(-1)) == account_service);
    EXPECT_TRUE(service_object_id({~0ull, ~0ull - 1}, 3) == (iid_t{0, 1})) << "wraps";
    EXPECT_STREQ(iid_text(mid_t{0x0bda439b6a4f9c44ull, 0x16e63ad03adc9e21ull}).c_str(),
                 "(0xbda439b6a4f9c44, 0x16e63ad03adc9e21)");
    EXPECT_TRUE((iid_t{1, ~0ull}) < (iid_t{2, 0}));
    EXPECT_TRUE((iid_t{2, 1}) < (iid_t{2, 2}));
}

}  // namespace
}  // namespace quiver
