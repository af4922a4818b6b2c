#include "fiber/fiber_bound.h"

#include <signal.h>

#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "tests/fiber/fiber_fixture.h"

namespace fiber {
namespace {

using test::int_msg;
using test::int_of;
using test::run_in_fiber;

class bound_t : public fiber_bound_t {
public:
    explicit bound_t(bool bind_now) : fiber_bound_t(bind_now) {}
};

// An addressed message carrying an int beside the object.
class note_msg_t : public msg_impl_t<note_msg_t, addressed_msg_t> {
public:
    static constexpr const char* class_name = "note_msg_t";
    note_msg_t(fiber_bound_t* to, int n) : msg_impl_t(to), number(n) {}
    int number;
};

// Ints and note numbers of the mailbox, front first ("n" marks notes:
// note 3 reads as 1003).
std::vector<int> mailbox_of(fiber_t* f) {
    std::vector<int> out;
    while (msg_ref_t m = poll(f, false))
        out.push_back(m->is<note_msg_t>() ? 1000 + static_cast<note_msg_t&>(*m).number : int_of(m));
    return out;
}

TEST(fiber_bound_t, posts_while_unbound_arrive_on_attach_after_earlier_mail) {
    run_in_fiber([](scheduler_t& s) {
        bound_t object(false);
        EXPECT_EQ(object.scheduler(), &s);
        EXPECT_EQ(object.fiber(), nullptr);
        object.post(new note_msg_t(&object, 1));
        object.post(new note_msg_t(&object, 2));
        post(current(), int_msg(0));
        object.attach();
        EXPECT_EQ(object.fiber(), current());
        object.post(new note_msg_t(&object, 3));
        EXPECT_EQ(mailbox_of(current()), (std::vector<int>{0, 1001, 1002, 1003}));
        object.attach();  // again on the same fiber: fine, listed once
        object.check_fiber();
    });
}

TEST(fiber_bound_t, destruction_and_purge_remove_only_its_own_messages) {
    run_in_fiber([](scheduler_t&) {
        fiber_t* self = current();
        bound_t other(true);
        {
            bound_t object(true);
            post(self, new note_msg_t(&object, 1));
            post(self, new note_msg_t(&other, 2));
            post(self, new base_msg_t<fiber_bound_t*>(&object));
            post(self, int_msg(7));
            post(self, new note_msg_t(&object, 3));
        }
        EXPECT_EQ(mailbox_of(self), (std::vector<int>{1002, 7}));

        post(self, new note_msg_t(&other, 4));
        post(self, int_msg(8));
        other.purge();
        EXPECT_EQ(mailbox_of(self), (std::vector<int>{8}));
    });
}

TEST(fiber_bound_t, detach_moves_messages_to_the_next_fiber_in_order) {
    std::vector<int> second_got;
    run_in_fiber([&](scheduler_t& s) {
        fiber_t* self = current();
        auto* object = new bound_t(true);
        post(self, new note_msg_t(object, 1));
        post(self, int_msg(5));
        post(self, new note_msg_t(object, 2));
        object->detach();
        EXPECT_EQ(object->fiber(), nullptr);
        EXPECT_EQ(object->pending().count(), 2u);
        EXPECT_EQ(mailbox_of(self), (std::vector<int>{5}));
        object->post(new note_msg_t(object, 3));
        fiber_ref_t second = spawn_child(
            s,
            [&, object] {
                post(current(), int_msg(9));
                object->attach();
                second_got = mailbox_of(current());
                delete object;
                post(self, int_msg(0));
            },
            "second");
        receive(true);
    });
    EXPECT_EQ(second_got, (std::vector<int>{9, 1001, 1002, 1003}));
}

TEST(fiber_bound_t, end_of_the_fiber_unbinds_and_another_fiber_may_attach) {
    run_in_fiber([](scheduler_t& s) {
        bound_t* object = nullptr;
        fiber_ref_t first = spawn_child(
            s, [&] { object = new bound_t(true); }, "first");
        join(first.get());
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->fiber(), nullptr);
        object->post(int_msg(4));  // kept pending after the end
        object->attach();
        EXPECT_EQ(test::take_ints(current()), (std::vector<int>{4}));
        delete object;
    });
}

TEST(fiber_bound_t, misuse_explodes) {
    struct case_t {
        const char* name;
        void (*run)();
        const char* line;
    } cases[] = {
        {"made outside a fiber", [] { bound_t b(false); }, "outside a fiber"},
        {"attach while bound to another fiber",
         [] {
             run_in_fiber([](scheduler_t& s) {
                 auto* b = new bound_t(true);
                 fiber_ref_t other = spawn_child(
                     s, [b] { b->attach(); }, "other");
                 fiber::sleep(10);
             });
         },
         "while bound to fiber"},
        {"check_fiber from another fiber",
         [] {
             run_in_fiber([](scheduler_t& s) {
                 auto* b = new bound_t(true);
                 fiber_ref_t other = spawn_child(
                     s, [b] { b->check_fiber(); }, "other");
                 fiber::sleep(10);
             });
         },
         "used on another fiber"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), c.line);
    }
}

}  // namespace
}  // namespace fiber
