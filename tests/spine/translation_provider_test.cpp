// The system's texts for the plug-in host's localization service: qx_loc
// through either localization proxy answers from the translation table,
// and registration finds the service of the active user and hands it the
// provider under "qx".
#include "spine/translation_provider.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "base/system/folders.h"
#include "quiver/inproc_apartment.h"
#include "quiver/runtime.h"
#include "spine/host_services.h"
#include "spine/spine.h"
#include "tests/quiver/recording_apartment.h"
#include "tests/support/name_scope.h"
#include "tests/support/wait.h"

namespace spine {
namespace {

using quiver::iface_ptr_t;
using quiver::iid_t;

const base::translation_table_t& translator() {
    static const base::translation_table_t table("qx_ok=Fine\nqx_hello=Hallo\n",
                                                 "qx_ok=OK\nqx_only_english=Only\n", "");
    return table;
}

// A key the table has, one only English has, and one it lacks.
TEST(translation_provider_test, answers_through_provider_and_service_proxies) {
    spine_module_register();
    iface_ptr_t<quiver::test::recording_apartment_t<false>> apartment(
        new quiver::test::recording_apartment_t<false>());
    iface_ptr_t<translation_provider_t> provider(new translation_provider_t(translator()));
    EXPECT_FALSE(quiver::interface_cast(provider.peek(), i_localization_service_t::iid))
        << "a provider, not a service";
    const quiver::rpc_stub_address_t stub =
        apartment->export_interface(provider.peek(), i_localization_provider_t::iid);
    struct case_t {
        const char* key;
        const char* text;
    };
    const case_t cases[] = {{"qx_ok", "Fine"}, {"qx_only_english", "Only"}, {"qx_missing", ""}};
    for (const iid_t& face : {i_localization_provider_t::iid, i_localization_service_t::iid}) {
        quiver::rpc_stub_address_t as = stub;
        as.iid = face;
        iface_ptr_t<quiver::i_base_t> proxy = apartment->acquire_rpc_stub(as, false);
        ASSERT_TRUE(quiver::query<quiver::i_proxy_control_t>(proxy));
        iface_ptr_t<i_localization_provider_t> texts =
            quiver::query<i_localization_provider_t>(proxy);
        ASSERT_TRUE(texts);
        for (const case_t& c : cases) {
            SCOPED_TRACE(std::string(quiver::iid_text(face).c_str()) + " " + c.key);
            EXPECT_STREQ(texts->qx_loc(c.key).c_str(), c.text);
        }
    }
    apartment->close();
}

// A localization service that keeps the providers it is given.
class service_t final : public quiver::object_t<i_localization_service_t> {
public:
    quiver::i_base_t* query_interface(const iid_t& id) override {
        if (id == i_localization_service_t::iid || id == i_localization_provider_t::iid ||
            id == quiver::iid_base)
            return answer(static_cast<i_localization_service_t*>(this));
        return nullptr;
    }
    base::string_t qx_loc(const base::string_t&) override { return {}; }
    void localization_register_provider(const iface_ptr_t<i_localization_provider_t>& provider,
                                        const base::string_t& name) override {
        names += std::string(name.c_str()) + ";";
        last = provider;
    }
    void localization_unregister_provider(const base::string_t&) override {}

    std::string names;
    iface_ptr_t<i_localization_provider_t> last;
};

TEST(translation_provider_test, registers_with_the_published_service_under_qx) {
    spine_module_register();
    quiver::runtime_guard_t guard;
    auto storage = quiver::query<quiver::i_inproc_apartment_t>(
        quiver::get_runtime()->get_inproc_object_storage());
    ASSERT_TRUE(storage);
    EXPECT_FALSE(find_localization_service());
    EXPECT_FALSE(register_translation_provider(translator())) << "no service: nothing to do";

    // No active session: the user's key is the interface ID itself.
    iface_ptr_t<service_t> service(new service_t());
    const iid_t key = quiver::service_object_id(i_localization_service_t::iid, 0xffffffffu);
    ASSERT_TRUE(storage->set_object(
        key, i_localization_service_t::iid,
        iface_ptr_t<quiver::i_base_t>(static_cast<i_localization_service_t*>(service.peek()))));
    EXPECT_TRUE(find_localization_service());
    EXPECT_TRUE(register_translation_provider(translator()));
    quiver::get_runtime()->step();  // a posted call may wait for the loop
    EXPECT_EQ(service->names, "qx;");
    ASSERT_TRUE(service->last);
    EXPECT_STREQ(service->last->qx_loc("qx_hello").c_str(), "Hallo");
    service->last.clear();
    storage->unset_object(key);
}

// What the host services' thread did, in order, and on which thread.
struct hook_log_t {
    std::mutex lock;
    std::string steps;
    std::thread::id thread;
    spine::host_service_hooks_t hooks() {
        return {[this] { note("publish;"); }, [this] { note("withdraw;"); }};
    }
    void note(const char* step) {
        std::lock_guard<std::mutex> hold(lock);
        steps += step;
        thread = std::this_thread::get_id();
    }
    std::string seen() {
        std::lock_guard<std::mutex> hold(lock);
        return steps;
    }
};

// The services' thread tries the inter-process apartment: the names it
// would make are the test's own.
class host_services_test : public ::testing::Test {
protected:
    void SetUp() override { base::set_custom_prefix(scope_.text().c_str()); }
    void TearDown() override { base::set_custom_prefix(nullptr); }
    ::test::name_scope_t scope_{"qxhs"};
};

// The tray's host services on their own thread: the caller's services
// published first, then the provider registered with the service this
// thread published (calls to the provider run on the services' thread),
// the caller's services withdrawn when the object goes.
TEST_F(host_services_test, registers_the_provider_and_runs_the_hooks_on_its_thread) {
    spine_module_register();
    quiver::runtime_guard_t guard;
    auto storage = quiver::query<quiver::i_inproc_apartment_t>(
        quiver::get_runtime()->get_inproc_object_storage());
    ASSERT_TRUE(storage);
    iface_ptr_t<service_t> service(new service_t());
    const iid_t key = quiver::service_object_id(i_localization_service_t::iid, 0xffffffffu);
    ASSERT_TRUE(storage->set_object(
        key, i_localization_service_t::iid,
        iface_ptr_t<quiver::i_base_t>(static_cast<i_localization_service_t*>(service.peek()))));
    hook_log_t log;
    {
        host_services_t host(translator(), log.hooks());
        ASSERT_TRUE(::test::wait_until([&] {
            quiver::get_runtime()->step();
            return service->names == "qx;";
        })) << service->names;
        EXPECT_EQ(log.seen(), "publish;");
        ASSERT_TRUE(service->last);
        EXPECT_STREQ(service->last->qx_loc("qx_hello").c_str(), "Hallo");
        EXPECT_STREQ(service->last->qx_loc("qx_missing").c_str(), "");
    }
    EXPECT_EQ(log.seen(), "publish;withdraw;");
    EXPECT_NE(log.thread, std::this_thread::get_id());
    service->last.clear();
    storage->unset_object(key);
}

// Without a localization service the hooks still run; an object that goes
// at once (before its loop may have begun) ends its thread all the same.
TEST_F(host_services_test, without_a_service_and_gone_at_once) {
    for (int i = 0; i < 20; ++i) {
        hook_log_t log;
        { host_services_t host(translator(), log.hooks()); }
        const std::string steps = log.seen();
        EXPECT_TRUE(steps == "publish;withdraw;") << i << ": " << steps;
    }
    host_services_t no_hooks(translator(), {});
}

}  // namespace
}  // namespace spine
