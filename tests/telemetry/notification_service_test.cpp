// The notification hubs: delivery by type ID list, subscription lists,
// routing between the global hub and the desktop sessions' hubs, requests
// to providers, the hubs' keys and registration, the user-data
// notifications with their marshal form, and the notifier component.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "quiver/message.h"
#include "quiver/registries.h"
#include "quiver/runtime.h"
#include "telemetry/spine/notification_service.h"
#include "telemetry/spine/notifications.h"
#include "telemetry/spine/user_data_notification.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/support/fiber_wait.h"
#include "vexnet/relay_ntf_msgs.h"

namespace telemetry {
namespace {

using quiver::iface_ptr_t;
using quiver::iid_t;
using spine::global_notification_session;
using spine::i_notification_provider_t;
using spine::i_notification_service_t;
using spine::i_notification_subscriber_t;

constexpr iid_t type_a{0xa1, 0x01};
constexpr iid_t type_b{0xb2, 0x02};

// What the test's subscribers and providers were called with, in order.
using calls_t = std::vector<std::string>;

// A notification whose class ID list is given.
class test_note_t final : public quiver::object_t<quiver::i_custom_marshal_t> {
public:
    explicit test_note_t(std::vector<iid_t> ids) : ids_(std::move(ids)) {}
    quiver::i_base_t* query_interface(const iid_t& id) override {
        if (id == quiver::i_custom_marshal_t::iid || id == quiver::i_base_t::iid)
            return answer(static_cast<quiver::i_custom_marshal_t*>(this));
        return nullptr;
    }
    void marshal(quiver::i_message_writer_t&) override {}
    void unmarshal(quiver::i_message_reader_t&) override {}
    quiver::id_list_t class_ids() override {
        quiver::id_list_t out;
        for (const iid_t& id : ids_)
            out.append(id);
        return out;
    }

private:
    std::vector<iid_t> ids_;
};

// A plain object that answers no value interface.
class plain_t final : public quiver::object_t<quiver::i_base_t> {
public:
    quiver::i_base_t* query_interface(const iid_t& id) override {
        return id == quiver::i_base_t::iid ? answer(static_cast<quiver::i_base_t*>(this)) : nullptr;
    }
};

iface_ptr_t<quiver::i_base_t> note_of(std::vector<iid_t> ids) {
    return quiver::query<quiver::i_base_t>(
        iface_ptr_t<quiver::i_custom_marshal_t>(new test_note_t(std::move(ids))));
}

class recorder_t final : public quiver::object_t<i_notification_subscriber_t> {
public:
    recorder_t(std::string name, calls_t* calls) : name_(std::move(name)), calls_(calls) {}
    quiver::i_base_t* query_interface(const iid_t& id) override {
        if (id == i_notification_subscriber_t::iid || id == quiver::i_base_t::iid)
            return answer(static_cast<i_notification_subscriber_t*>(this));
        return nullptr;
    }
    void on_notify(const iface_ptr_t<quiver::i_base_t>& note) override {
        calls_->push_back(name_);
        last = note;
        if (during)
            during();
    }

    iface_ptr_t<quiver::i_base_t> last;
    std::function<void()> during;

private:
    std::string name_;
    calls_t* calls_;
};

class answering_t final : public quiver::object_t<i_notification_provider_t> {
public:
    answering_t(std::string name, calls_t* calls) : name_(std::move(name)), calls_(calls) {}
    quiver::i_base_t* query_interface(const iid_t& id) override {
        if (id == i_notification_provider_t::iid || id == quiver::i_base_t::iid)
            return answer(static_cast<i_notification_provider_t*>(this));
        return nullptr;
    }
    void on_request_notify(const iid_t&,
                           const iface_ptr_t<i_notification_subscriber_t>& subscriber) override {
        calls_->push_back(name_);
        subscriber->on_notify(note_of({type_a}));
    }

private:
    std::string name_;
    calls_t* calls_;
};

iface_ptr_t<i_notification_subscriber_t> recorder(const std::string& name, calls_t& calls) {
    return iface_ptr_t<i_notification_subscriber_t>(new recorder_t(name, &calls));
}
iface_ptr_t<i_notification_provider_t> provider(const std::string& name, calls_t& calls) {
    return iface_ptr_t<i_notification_provider_t>(new answering_t(name, &calls));
}
iface_ptr_t<notification_service_t> hub(uint32_t session) {
    return iface_ptr_t<notification_service_t>(new notification_service_t(session));
}

class notification_hub_test : public ::testing::Test {
protected:
    void TearDown() override { withdraw_notification_services(); }
};

TEST_F(notification_hub_test, delivery_follows_the_type_id_list_and_the_lists) {
    const iid_t base = spine::notification_base_id;
    struct case_t {
        const char* what;
        // Run on a fresh global hub with subscribers "a" and "b".
        std::function<void(notification_service_t&, const iface_ptr_t<i_notification_subscriber_t>&,
                           const iface_ptr_t<i_notification_subscriber_t>&)>
            arrange;
        iface_ptr_t<quiver::i_base_t> note;
        calls_t expected;
    };
    const std::vector<case_t> cases = {
        {"types in list order, each subscriber once per listing",
         [&](notification_service_t& h, auto a, auto b) {
             h.notification_subscribe(base, a);
             h.notification_subscribe(type_a, b);
             h.notification_subscribe(type_b, a);
             h.notification_subscribe(type_a, a);
         },
         note_of({type_b, type_a, base}),
         {"a", "b", "a", "a"}},
        {"a double subscription is called twice",
         [&](notification_service_t& h, auto a, auto) {
             h.notification_subscribe(type_a, a);
             h.notification_subscribe(type_a, a);
         },
         note_of({type_a}),
         {"a", "a"}},
        {"unsubscribing removes the first entry only",
         [&](notification_service_t& h, auto a, auto b) {
             h.notification_subscribe(type_a, a);
             h.notification_subscribe(type_a, b);
             h.notification_subscribe(type_a, a);
             h.notification_unsubscribe(type_a, a);
         },
         note_of({type_a}),
         {"b", "a"}},
        {"unsubscribing a stranger changes nothing",
         [&](notification_service_t& h, auto a, auto b) {
             h.notification_subscribe(type_a, a);
             h.notification_unsubscribe(type_a, b);
             h.notification_unsubscribe(type_b, a);
         },
         note_of({type_a}),
         {"a"}},
        {"types the notification does not list are not called",
         [&](notification_service_t& h, auto a, auto b) {
             h.notification_subscribe(type_b, a);
             h.notification_subscribe(base, b);
         },
         note_of({type_a}),
         {}},
        {"an object without a value interface reaches nobody",
         [&](notification_service_t& h, auto a, auto) { h.notification_subscribe(base, a); },
         quiver::query<quiver::i_base_t>(iface_ptr_t<quiver::i_base_t>(new plain_t)),
         {}},
        {"an empty notification reaches nobody",
         [&](notification_service_t& h, auto a, auto) { h.notification_subscribe(base, a); },
         {},
         {}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        calls_t calls;
        iface_ptr_t<notification_service_t> h = hub(global_notification_session);
        c.arrange(*h.peek(), recorder("a", calls), recorder("b", calls));
        h->notify(c.note);
        EXPECT_EQ(calls, c.expected);
    }
}

TEST_F(notification_hub_test, a_subscriber_leaving_during_delivery_does_not_cut_the_walk) {
    calls_t calls;
    iface_ptr_t<notification_service_t> h = hub(global_notification_session);
    iface_ptr_t<recorder_t> first(new recorder_t("first", &calls));
    const iface_ptr_t<i_notification_subscriber_t> first_face(first.peek());
    first->during = [&] {
        h->notification_unsubscribe(type_a, first_face);
        h->notification_subscribe(type_a, recorder("late", calls));
    };
    h->notification_subscribe(type_a, first_face);
    h->notification_subscribe(type_a, recorder("second", calls));
    h->notify(note_of({type_a}));
    EXPECT_EQ(calls, (calls_t{"first", "second"})) << "the walk runs over its copy";
    calls.clear();
    first->during = nullptr;
    h->notify(note_of({type_a}));
    EXPECT_EQ(calls, (calls_t{"second", "late"}));
}

TEST_F(notification_hub_test, routing_between_the_global_and_the_session_hubs) {
    calls_t calls;
    iface_ptr_t<notification_service_t> global = start_global_notification_service();
    ASSERT_EQ(find_notification_service(global_notification_session).peek(),
              static_cast<i_notification_service_t*>(global.peek()));
    // Made in another order than their sessions'.
    for (uint32_t session : {1000u, 5u, 70u}) {
        iface_ptr_t<i_notification_service_t> made = ensure_notification_service(session, global);
        ASSERT_TRUE(made);
        made->notification_subscribe(type_a, recorder("s" + std::to_string(session), calls));
        made->notification_register_provider(type_a,
                                             provider("p" + std::to_string(session), calls));
    }
    EXPECT_EQ(ensure_notification_service(5, global).peek(), find_notification_service(5).peek())
        << "one hub per desktop session";
    EXPECT_EQ(global->child_count(), 3u);
    global->notification_subscribe(type_a, recorder("global", calls));
    global->notification_register_provider(type_a, provider("pglobal", calls));

    global->notify(note_of({type_a}));
    EXPECT_EQ(calls, (calls_t{"global", "s5", "s70", "s1000"})) << "children in session order";

    calls.clear();
    find_notification_service(70)->notify(note_of({type_a}));
    EXPECT_EQ(calls, (calls_t{"s70"})) << "a session's hub reaches its own subscribers only";

    calls.clear();
    find_notification_service(70)->request_notify(type_a, recorder("asker", calls));
    EXPECT_EQ(calls, (calls_t{"p70", "asker", "pglobal", "asker"}))
        << "the session's providers, then the global hub's";

    calls.clear();
    global->request_notify(type_a, recorder("asker", calls));
    EXPECT_EQ(calls, (calls_t{"pglobal", "asker"})) << "the global hub asks its own only";

    calls.clear();
    global->request_notify(type_b, recorder("asker", calls));
    EXPECT_EQ(calls, calls_t{}) << "no provider of the type";

    // Without a hub in hand, the last start's global hub is the parent.
    ASSERT_TRUE(ensure_notification_service(42));
    EXPECT_EQ(global->child_count(), 4u);
    withdraw_notification_services();
    EXPECT_FALSE(ensure_notification_service(43)) << "a stopped service makes no hubs";
    EXPECT_FALSE(find_notification_service(42));
}

// The service's notifications component: the global hub is in the
// process's table as soon as the component started; a session's hub is
// made once on the component's fiber however often it is asked, as a
// child of the global hub.
TEST_F(notification_hub_test, the_component_makes_the_global_hub_and_each_session_hub_once) {
    calls_t calls;
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        notifications_t component;
        component.start();
        const iface_ptr_t<notification_service_t> global = component.global();
        ASSERT_TRUE(global);
        EXPECT_EQ(find_notification_service(global_notification_session).peek(),
                  static_cast<i_notification_service_t*>(global.peek()));
        for (int round = 0; round < 2; ++round)
            for (uint32_t session : {5u, 1000u})
                component.post_ensure(session);
        fiber::post(component.get_fiber().get(),
                    fiber::msg_ref_t(new vexnet::relay_ntf::user_data_msg_t(nullptr, 1, "x")));
        ASSERT_TRUE(::test::fiber_wait_until(
            [&] { return component.serves(5) && component.serves(1000); }));
        ::test::run_one_pass();
        EXPECT_FALSE(component.serves(6));
        EXPECT_EQ(global->child_count(), 2u);
        iface_ptr_t<i_notification_service_t> five = find_notification_service(5);
        ASSERT_TRUE(five);
        five->notification_subscribe(type_a, recorder("five", calls));
        global->notify(note_of({type_a}));
        component.stop();
    });
    EXPECT_EQ(calls, calls_t{"five"}) << "the global hub reaches the session hub it made";
}

TEST_F(notification_hub_test, keys_and_registration) {
    EXPECT_EQ(spine::notification_service_object_id(global_notification_session),
              spine::iid_notification_service);
    const iid_t five = spine::notification_service_object_id(5);
    EXPECT_EQ(five.first, spine::iid_notification_service.first + 1);
    EXPECT_EQ(five.second, spine::iid_notification_service.second + 5);
    const iid_t wraps = spine::notification_service_object_id(0xFFFFFFFEu);
    EXPECT_EQ(wraps.second, spine::iid_notification_service.second + 0xFFFFFFFEull);

    EXPECT_FALSE(find_notification_service(global_notification_session));
    EXPECT_FALSE(ensure_notification_service(9, {})) << "no global hub: no session hub";
    iface_ptr_t<notification_service_t> global = hub(global_notification_session);
    EXPECT_TRUE(publish_notification_service(global_notification_session,
                                             iface_ptr_t<i_notification_service_t>(global.peek())))
        << "without a runtime the process's table holds it";
    EXPECT_EQ(ensure_notification_service(global_notification_session, global).peek(),
              static_cast<i_notification_service_t*>(global.peek()))
        << "the global session value finds the global hub";
    EXPECT_EQ(global->child_count(), 0u);

    // A runtime's object storages hold it as well; what answers the
    // observer interface is the hub's watcher of vanished processes.
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        quiver::runtime_guard_t runtime(0);
        iface_ptr_t<notification_service_t> other = hub(7);
        EXPECT_FALSE(
            publish_notification_service(7, iface_ptr_t<i_notification_service_t>(other.peek())))
            << "no inter-process storage in this runtime";
        auto local = quiver::query<quiver::i_inproc_apartment_t>(
            quiver::get_runtime()->get_inproc_object_storage());
        ASSERT_TRUE(local);
        EXPECT_EQ(quiver::query<i_notification_service_t>(
                      local->get_object(spine::notification_service_object_id(7)))
                      .peek(),
                  static_cast<i_notification_service_t*>(other.peek()));
        EXPECT_TRUE(quiver::query<quiver::i_rpc_address_observer_t>(
            iface_ptr_t<i_notification_service_t>(other.peek())));
        // Local entries survive a sweep; an empty list goes.
        calls_t calls;
        other->notification_subscribe(type_a, recorder("a", calls));
        other->sweep();
        EXPECT_EQ(other->subscriber_count(type_a), 1u);
        local->unset_object(spine::notification_service_object_id(7));
    });
}

// The last notification as its class, when it is one.
user_data_notification_t* as_user_data(const iface_ptr_t<quiver::i_base_t>& note) {
    auto value = quiver::query<quiver::i_custom_marshal_t>(note);
    if (!value || value->class_ids().count() == 0 ||
        value->class_ids()[0] != user_data_notification_class)
        return nullptr;
    return static_cast<user_data_notification_t*>(value.peek());
}

TEST(user_data_notification, class_ids_interfaces_and_marshal_form) {
    iface_ptr_t<user_data_notification_t> note(new user_data_notification_t);
    note->client_id = 123456789;
    note->alias = "Büro-PC";
    const quiver::id_list_t ids = note->class_ids();
    ASSERT_EQ(ids.count(), 3u);
    EXPECT_EQ(ids[0], user_data_notification_class);
    EXPECT_EQ(ids[1], app_notification_class);
    EXPECT_EQ(ids[2], spine::notification_base_id);
    for (const iid_t& id : ids)
        EXPECT_TRUE(quiver::interface_cast(note.peek(), id)) << "answers its type IDs";
    EXPECT_FALSE(quiver::query<i_notification_subscriber_t>(note));

    register_user_data_notification_factories();
    register_user_data_notification_factories();  // replaces, no harm
    for (bool big_endian : {false, true}) {
        SCOPED_TRACE(big_endian ? "network order" : "host order");
        const std::vector<uint8_t> bytes = quiver::test::write_bytes(
            big_endian, [&](quiver::i_message_writer_t& w) { w.write_object(note.peek()); });
        iface_ptr_t<quiver::i_base_t> back;
        quiver::test::make_reader(big_endian, bytes)->read_interface(back);
        user_data_notification_t* read = as_user_data(back);
        ASSERT_TRUE(read);
        EXPECT_NE(read, note.peek());
        EXPECT_EQ(read->client_id, 123456789u);
        EXPECT_STREQ(read->alias.c_str(), "Büro-PC");
    }

    iface_ptr_t<app_notification_t> app(new app_notification_t);
    EXPECT_EQ(app->class_ids().count(), 2u);
    EXPECT_EQ(
        quiver::test::write_bytes(false, [&](quiver::i_message_writer_t& w) { app->marshal(w); }),
        std::vector<uint8_t>{})
        << "an application notification carries no data";
}

TEST(user_data_notification, the_provider_answers_only_its_class_with_the_last_one) {
    calls_t calls;
    iface_ptr_t<user_data_provider_t> p(new user_data_provider_t);
    iface_ptr_t<recorder_t> asker(new recorder_t("asker", &calls));
    const iface_ptr_t<i_notification_subscriber_t> face(asker.peek());
    p->on_request_notify(user_data_notification_class, face);
    EXPECT_TRUE(calls.empty()) << "nothing before the first message";
    for (uint32_t id : {11u, 22u}) {
        iface_ptr_t<user_data_notification_t> note(new user_data_notification_t);
        note->client_id = id;
        p->keep(note);
    }
    p->on_request_notify(app_notification_class, face);
    p->on_request_notify(spine::notification_base_id, face);
    EXPECT_TRUE(calls.empty()) << "the parent classes are not answered";
    p->on_request_notify(user_data_notification_class, face);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(as_user_data(asker->last));
    EXPECT_EQ(as_user_data(asker->last)->client_id, 22u) << "only the second";
}

// The component turns the relay connection's user-data messages into
// notifications of the global hub, and its provider answers requests for
// the last one through a session hub.
TEST_F(notification_hub_test, the_notifier_sends_each_user_data_message_to_the_global_hub) {
    calls_t calls;
    iface_ptr_t<recorder_t> global_sub(new recorder_t("global", &calls));
    iface_ptr_t<recorder_t> session_sub(new recorder_t("session", &calls));
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        iface_ptr_t<notification_service_t> global = start_global_notification_service();
        iface_ptr_t<i_notification_service_t> session = ensure_notification_service(1000, global);
        global->notification_subscribe(user_data_notification_class,
                                       iface_ptr_t<i_notification_subscriber_t>(global_sub.peek()));
        session->notification_subscribe(
            app_notification_class, iface_ptr_t<i_notification_subscriber_t>(session_sub.peek()));
        user_data_notifier_t notifier(nullptr);
        notifier.start();
        ASSERT_TRUE(::test::fiber_wait_until(
            [&] { return global->provider_count(user_data_notification_class) == 1; }));
        const std::vector<std::pair<uint32_t, const char*>> sent = {{4711, "first"}, {0, ""}};
        for (const auto& [id, alias] : sent)
            fiber::post(
                notifier.get_fiber().get(),
                fiber::msg_ref_t(new vexnet::relay_ntf::user_data_msg_t(nullptr, id, alias)));
        ASSERT_TRUE(::test::fiber_wait_until([&] { return calls.size() == 4; }));
        EXPECT_EQ(calls, (calls_t{"global", "session", "global", "session"}));
        ASSERT_TRUE(as_user_data(global_sub->last));
        EXPECT_EQ(as_user_data(global_sub->last)->client_id, 0u)
            << "a client ID of 0 and an empty alias go out like any other";

        calls.clear();
        iface_ptr_t<recorder_t> asker(new recorder_t("asker", &calls));
        session->request_notify(user_data_notification_class,
                                iface_ptr_t<i_notification_subscriber_t>(asker.peek()));
        EXPECT_EQ(calls, (calls_t{"asker"}));
        ASSERT_TRUE(as_user_data(asker->last));
        EXPECT_EQ(as_user_data(asker->last)->client_id, 0u) << "the last message's";

        notifier.stop();
        EXPECT_EQ(global->provider_count(user_data_notification_class), 0u);
    });
}

}  // namespace
}  // namespace telemetry
