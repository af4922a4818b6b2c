// base/threads/callback.h: callback_t, the type-erased callable of the whole system
// (thread bodies, jobs, pool handlers, timer callbacks, posted closures).
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace base {

namespace callback_detail {
// Invoking an empty callback_t is a fault of the caller: logged at level
// explode (the process ends).
[[noreturn]] void explode_empty_call();
}  // namespace callback_detail

// callback_t<R(A...)>: holds one copyable callable of that signature, or
// nothing. callback_t<> is the closure form, void().
//
// Callables of up to inline_bytes bytes (pointer alignment, nothrow move)
// live inside the object; larger ones on the heap. Copying clones the stored
// callable; moving leaves the source empty. A callable made from an object
// and one of its member functions has that object as its target (see
// is_target), which is how executors cancel the jobs of one object.
//
// Not thread-safe: one callback_t is used by one thread at a time; copies
// are independent.
template <typename Sig = void()>
class callback_t;

template <typename R, typename... A>
class callback_t<R(A...)> {
public:
    static constexpr size_t inline_bytes = 4 * sizeof(void*);

    callback_t() noexcept = default;
    callback_t(std::nullptr_t) noexcept {}

    // Any copyable callable invocable as R(A...), other than a callback_t.
    template <typename F,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, callback_t> &&
                                          !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
                                          std::is_invocable_r_v<R, std::decay_t<F>&, A...>>>
    callback_t(F&& f) {
        using T = std::decay_t<F>;
        static_assert(std::is_copy_constructible_v<T>, "callback_t clones its callable");
        if constexpr (std::is_pointer_v<T> || std::is_member_pointer_v<T>) {
            if (f == nullptr)
                return;  // a null function pointer stores nothing
        }
        emplace<T>(nullptr, std::forward<F>(f));
    }

    // `object`'s member function; `object` is borrowed (must outlive every
    // call) and becomes the target.
    template <typename C, typename M>
    callback_t(C* object, M C::*method) {
        static_assert(std::is_member_function_pointer_v<M C::*>, "a member function");
        bound_t<C, M C::*> b{object, method};
        emplace<bound_t<C, M C::*>>(object, b);
    }

    callback_t(const callback_t& other) { copy_from(other); }
    callback_t(callback_t&& other) noexcept { move_from(other); }
    ~callback_t() { reset(); }

    callback_t& operator=(const callback_t& other) {
        if (this != &other) {
            callback_t tmp(other);  // a throwing clone leaves *this untouched
            reset();
            move_from(tmp);
        }
        return *this;
    }
    callback_t& operator=(callback_t&& other) noexcept {
        if (this != &other) {
            reset();
            move_from(other);
        }
        return *this;
    }
    callback_t& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    // Engaged: holds a callable.
    bool is_set() const noexcept { return ops_ != nullptr; }
    explicit operator bool() const noexcept { return ops_ != nullptr; }

    // Calls the stored callable; an empty callback_t explodes.
    R operator()(A... args) const {
        if (ops_ == nullptr)
            callback_detail::explode_empty_call();
        return invoke_(storage(), std::forward<A>(args)...);
    }

    // Calls the stored callable when there is one. Nothing stored: does
    // nothing and returns R{} (nothing for void).
    R call_if_set(A... args) const {
        if (ops_ == nullptr) {
            if constexpr (std::is_void_v<R>)
                return;
            else
                return R{};
        }
        return invoke_(storage(), std::forward<A>(args)...);
    }

    // The object the callable is bound to (member-function form), else null.
    const void* target() const noexcept { return ops_ ? target_ : nullptr; }
    // True when `object` is not null and equals the target.
    bool is_target(const void* object) const noexcept {
        return object != nullptr && ops_ != nullptr && target_ == object;
    }

    // Destroys the stored callable; the callback_t becomes empty.
    void reset() noexcept {
        if (ops_ != nullptr) {
            const ops_t* ops = ops_;
            ops_ = nullptr;
            invoke_ = nullptr;
            ops->destroy(storage());
        }
    }

private:
    template <typename C, typename P>
    struct bound_t {
        C* object;
        P method;
        R operator()(A... args) const { return (object->*method)(std::forward<A>(args)...); }
    };

    using invoke_fn_t = R (*)(void* storage, A&&... args);

    // Operations on the stored callable; `storage` is the inline area.
    struct ops_t {
        void (*destroy)(void* storage) noexcept;
        void (*clone)(const void* from, void* to);    // copy construct
        void (*move)(void* from, void* to) noexcept;  // relocate; from is left dead
    };

    template <typename T>
    static constexpr bool fits_inline =
        sizeof(T) <= inline_bytes &&
        alignof(T) <= alignof(void*) && std::is_nothrow_move_constructible_v<T>;

    template <typename T>
    struct inline_ops {
        static T* get(void* s) { return std::launder(static_cast<T*>(s)); }
        static R invoke(void* s, A&&... args) { return (*get(s))(std::forward<A>(args)...); }
        static void destroy(void* s) noexcept { get(s)->~T(); }
        static void clone(const void* from, void* to) {
            ::new (to) T(*std::launder(static_cast<const T*>(from)));
        }
        static void move(void* from, void* to) noexcept {
            ::new (to) T(std::move(*get(from)));
            get(from)->~T();
        }
        static constexpr ops_t table{&destroy, &clone, &move};
    };

    template <typename T>
    struct heap_ops {
        static T*& get(void* s) { return *static_cast<T**>(s); }
        static T* cget(const void* s) { return *static_cast<T* const*>(s); }
        static R invoke(void* s, A&&... args) { return (*get(s))(std::forward<A>(args)...); }
        static void destroy(void* s) noexcept { delete get(s); }
        static void clone(const void* from, void* to) {
            *static_cast<T**>(to) = new T(*cget(from));
        }
        static void move(void* from, void* to) noexcept { *static_cast<T**>(to) = get(from); }
        static constexpr ops_t table{&destroy, &clone, &move};
    };

    template <typename T, typename F>
    void emplace(const void* target, F&& f) {
        if constexpr (fits_inline<T>) {
            ::new (storage()) T(std::forward<F>(f));
            invoke_ = &inline_ops<T>::invoke;
            ops_ = &inline_ops<T>::table;
        } else {
            *static_cast<T**>(storage()) = new T(std::forward<F>(f));
            invoke_ = &heap_ops<T>::invoke;
            ops_ = &heap_ops<T>::table;
        }
        target_ = target;
    }

    void copy_from(const callback_t& other) {
        if (other.ops_ == nullptr)
            return;
        other.ops_->clone(other.storage(), storage());
        ops_ = other.ops_;
        invoke_ = other.invoke_;
        target_ = other.target_;
    }

    void move_from(callback_t& other) noexcept {
        if (other.ops_ == nullptr)
            return;
        other.ops_->move(other.storage(), storage());
        ops_ = other.ops_;
        invoke_ = other.invoke_;
        target_ = other.target_;
        other.ops_ = nullptr;
        other.invoke_ = nullptr;
    }

    void* storage() const noexcept { return const_cast<unsigned char*>(storage_); }

    // The invoke entry sits beside the table pointer so a call costs one
    // indirect jump.
    invoke_fn_t invoke_ = nullptr;
    const ops_t* ops_ = nullptr;  // null: empty (the engaged flag)
    const void* target_ = nullptr;
    alignas(void*) unsigned char storage_[inline_bytes];
};

// The closure form used for thread bodies, jobs and posted work.
using closure_t = callback_t<void()>;

}  // namespace base
