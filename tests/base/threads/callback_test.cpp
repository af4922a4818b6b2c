#include "base/threads/callback.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

// Counts live copies so a leak or a double destroy shows up as a wrong
// balance. `pad` makes the heap-stored variant.
template <size_t pad>
struct tracked_t {
    static inline int live = 0;
    int* calls;
    char bytes[pad ? pad : 1] = {};
    explicit tracked_t(int* c) : calls(c) { ++live; }
    tracked_t(const tracked_t& o) : calls(o.calls) { ++live; }
    tracked_t(tracked_t&& o) noexcept : calls(o.calls) { ++live; }
    ~tracked_t() { --live; }
    void operator()() const { ++*calls; }
};

using small_t = tracked_t<0>;
using large_t = tracked_t<200>;

template <typename T>
void check_lifetimes() {
    int calls = 0;
    T::live = 0;
    {
        closure_t a = T(&calls);
        EXPECT_EQ(T::live, 1);
        closure_t b = a;  // clone
        EXPECT_EQ(T::live, 2);
        closure_t c = std::move(a);  // relocate: no new live copy
        EXPECT_EQ(T::live, 2);
        EXPECT_FALSE(a.is_set());
        a.call_if_set();  // moved-from: nothing happens
        b();
        c();
        EXPECT_EQ(calls, 2);
        b = c;  // old one destroyed, clone in
        EXPECT_EQ(T::live, 2);
        b = *&b;  // self-assignment keeps it
        b();
        EXPECT_EQ(calls, 3);
        c = nullptr;
        EXPECT_EQ(T::live, 1);
        closure_t d;
        d = std::move(b);
        EXPECT_EQ(T::live, 1);
        d();
        EXPECT_EQ(calls, 4);
    }
    EXPECT_EQ(T::live, 0);
}

TEST(callback_t, copies_moves_and_resets_keep_one_live_callable_each) {
    static_assert(sizeof(small_t) <= closure_t::inline_bytes);
    static_assert(sizeof(large_t) > closure_t::inline_bytes);
    {
        SCOPED_TRACE("inline storage");
        check_lifetimes<small_t>();
    }
    {
        SCOPED_TRACE("heap storage");
        check_lifetimes<large_t>();
    }
}

TEST(callback_t, copy_clones_the_callable_state) {
    // A stateful callable: the copy counts on its own from the moment of
    // the copy.
    callback_t<int()> a = [n = 0]() mutable { return ++n; };
    EXPECT_EQ(a(), 1);
    callback_t<int()> b = a;
    EXPECT_EQ(a(), 2);
    EXPECT_EQ(a(), 3);
    EXPECT_EQ(b(), 2);

    std::string big(300, 'x');
    callback_t<size_t()> c = [big]() mutable {
        big += "y";
        return big.size();
    };
    callback_t<size_t()> d = c;
    EXPECT_EQ(c(), 301u);
    EXPECT_EQ(c(), 302u);
    EXPECT_EQ(d(), 301u);
}

TEST(callback_t, over_aligned_callables_keep_their_alignment) {
    // Inline storage is pointer-aligned only; a stricter callable must land
    // on the heap, correctly aligned, also in clones.
    struct alignas(64) aligned_t {
        char bytes[8] = {};
        bool operator()() const { return reinterpret_cast<uintptr_t>(this) % 64 == 0; }
    };
    callback_t<bool()> a = aligned_t{};
    callback_t<bool()> b = a;
    callback_t<bool()> c = std::move(a);
    EXPECT_TRUE(b());
    EXPECT_TRUE(c());
}

struct counter_t {
    int value = 0;
    int add(int n) { return value += n; }
    void bump() { ++value; }
};

int twice(int n) { return 2 * n; }

TEST(callback_t, target_is_the_bound_object_only) {
    counter_t x, y;
    callback_t<int(int)> bound(&x, &counter_t::add);
    EXPECT_EQ(bound(5), 5);
    EXPECT_EQ(bound(2), 7);
    EXPECT_EQ(x.value, 7);

    struct row_t {
        const char* name;
        const callback_t<int(int)>& cb;
        const void* object;
        bool expected;
    };
    callback_t<int(int)> lambda = [](int n) { return n; };
    callback_t<int(int)> fn = &twice;
    callback_t<int(int)> empty;
    callback_t<int(int)> copy = bound;
    const row_t rows[] = {
        {"bound, its object", bound, &x, true}, {"bound, another object", bound, &y, false},
        {"bound, null", bound, nullptr, false}, {"copy keeps the target", copy, &x, true},
        {"lambda has none", lambda, &x, false}, {"function pointer has none", fn, &x, false},
        {"empty has none", empty, &x, false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.cb.is_target(r.object), r.expected);
    }
    EXPECT_EQ(lambda.target(), nullptr);
    EXPECT_EQ(bound.target(), &x);
    EXPECT_EQ(fn(21), 42);

    closure_t bump(&y, &counter_t::bump);
    bump();
    EXPECT_EQ(y.value, 1);
}

TEST(callback_t, empty_forms_store_nothing) {
    int (*null_fn)(int) = nullptr;
    callback_t<int(int)> from_null_fn = null_fn;
    callback_t<int(int)> from_nullptr = nullptr;
    callback_t<int(int)> defaulted;
    for (const auto* cb : {&from_null_fn, &from_nullptr, &defaulted}) {
        EXPECT_FALSE(cb->is_set());
        EXPECT_FALSE(static_cast<bool>(*cb));
        EXPECT_EQ(cb->call_if_set(4), 0);  // R{} and no call
    }
    callback_t<int(int)> set = &twice;
    EXPECT_EQ(set.call_if_set(4), 8);
}

TEST(callback_t, arguments_are_forwarded_by_their_declared_kind) {
    // A move-only argument passes through by value; a reference argument
    // reaches the caller's object.
    callback_t<int(std::unique_ptr<int>)> take = [](std::unique_ptr<int> p) { return *p; };
    EXPECT_EQ(take(std::make_unique<int>(9)), 9);

    int seen = 0;
    callback_t<void(int&)> set = [](int& out) { out = 17; };
    set(seen);
    EXPECT_EQ(seen, 17);

    // The pool handler form: a pointer to the event code.
    uint32_t code = 1;
    uint32_t got = 0;
    callback_t<void(uint32_t*)> handler = [&got](uint32_t* c) { got = *c; };
    handler(&code);
    EXPECT_EQ(got, 1u);
}

TEST(callback_t, calling_an_empty_callback_ends_the_process) {
    closure_t empty;
    EXPECT_EXIT(empty(), testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
}  // namespace base
