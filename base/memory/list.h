// base/memory/list.h: base::list_t, the system's ordered list (a circular doubly
// linked chain of owned elements with a count).
#pragma once

#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include "base/memory/internal/container_core.h"

namespace base {

// Not synchronised: the owner locks around it. Elements are stored by value
// in their own nodes, so references to elements stay valid until the
// element is removed.
template <typename T>
class list_t : private internal::list_core_t {
    struct node_t : internal::list_link_t {
        template <typename... A>
        explicit node_t(A&&... args)
            : internal::list_link_t{nullptr, nullptr}, value(std::forward<A>(args)...) {}
        T value;
    };

    template <typename V, typename L>
    class basic_iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = V*;
        using reference = V&;

        basic_iterator() = default;
        // iterator -> const_iterator.
        template <typename V2, typename L2>
        requires(std::is_const_v<V> && !std::is_const_v<V2>)
            basic_iterator(const basic_iterator<V2, L2>& other)
            : link_(other.link_) {}
        V& operator*() const { return static_cast<node_type*>(link_)->value; }
        V* operator->() const { return &**this; }
        basic_iterator& operator++() {
            link_ = link_->next;
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator old = *this;
            link_ = link_->next;
            return old;
        }
        basic_iterator& operator--() {
            link_ = link_->prev;
            return *this;
        }
        basic_iterator operator--(int) {
            basic_iterator old = *this;
            link_ = link_->prev;
            return old;
        }
        bool operator==(const basic_iterator& other) const { return link_ == other.link_; }

    private:
        using node_type = std::conditional_t<std::is_const_v<V>, const node_t, node_t>;
        friend class list_t;
        template <typename, typename>
        friend class basic_iterator;
        explicit basic_iterator(L* link) : link_(link) {}
        L* link_ = nullptr;
    };

public:
    using value_type = T;
    using iterator = basic_iterator<T, internal::list_link_t>;
    using const_iterator = basic_iterator<const T, const internal::list_link_t>;

    list_t() noexcept = default;
    list_t(const list_t& other) : list_t() { append_list(other); }
    list_t(list_t&& other) noexcept : list_t() { take_chain(other); }
    list_t& operator=(const list_t& other) {
        if (this != &other) {
            list_t copy(other);
            swap(copy);
        }
        return *this;
    }
    list_t& operator=(list_t&& other) noexcept {
        if (this != &other) {
            clear();
            take_chain(other);
        }
        return *this;
    }
    ~list_t() { clear(); }

    using internal::list_core_t::count;
    using internal::list_core_t::empty;

    void swap(list_t& other) noexcept { swap_chains(other); }

    // Inserts a copy so that it becomes the element at `index`; appending
    // (index = count) and prepending (0) walk nothing. Throws
    // invalid_argument_exception_t ("index", index) for index > count, and
    // the list is then unchanged.
    T& insert_at(uint32_t index, const T& value) { return emplace_at(index, value); }
    T& insert_at(uint32_t index, T&& value) { return emplace_at(index, std::move(value)); }

    template <typename... A>
    T& emplace_at(uint32_t index, A&&... args) {
        if (index > count_)
            internal::throw_bad_index(index);
        node_t* node = new node_t(std::forward<A>(args)...);
        link_at(index, node);
        return node->value;
    }

    T& append(const T& value) { return emplace_at(count_, value); }
    T& append(T&& value) { return emplace_at(count_, std::move(value)); }
    T& prepend(const T& value) { return emplace_at(0, value); }
    T& prepend(T&& value) { return emplace_at(0, std::move(value)); }

    // Appends a copy of every element of `other`, in order. Throws
    // invalid_argument_exception_t ("other") when other is this list, which
    // is then unchanged.
    void append_list(const list_t& other) {
        if (&other == this)
            internal::throw_bad_other();
        for (const T& value : other)
            append(value);
    }

    // Removes and destroys the first element equal to `value`; true when
    // one was removed.
    bool remove_first(const T& value) {
        for (internal::list_link_t* link = head_.next; link != &head_; link = link->next) {
            node_t* node = static_cast<node_t*>(link);
            if (node->value == value) {
                unlink(node);
                delete node;
                return true;
            }
        }
        return false;
    }

    // Throw invalid_state_exception_t "Get first on empty container." /
    // "Get last on empty container." on an empty list.
    T& first() {
        if (count_ == 0)
            internal::throw_first_on_empty();
        return static_cast<node_t*>(head_.next)->value;
    }
    const T& first() const { return const_cast<list_t*>(this)->first(); }
    T& last() {
        if (count_ == 0)
            internal::throw_last_on_empty();
        return static_cast<node_t*>(head_.prev)->value;
    }
    const T& last() const { return const_cast<list_t*>(this)->last(); }

    // Moves the first element out and removes its node (a queue's pop).
    // Throws like first() on an empty list.
    T take_first() {
        if (count_ == 0)
            internal::throw_first_on_empty();
        node_t* node = static_cast<node_t*>(head_.next);
        T value(std::move(node->value));
        unlink(node);
        delete node;
        return value;
    }

    // Unlinks and destroys the element at `position`; returns the iterator
    // to the element after it. Throws invalid_state_exception_t "The
    // iterator doesn't point to a valid element." for the end position.
    iterator erase(iterator position) {
        internal::list_link_t* link = position.link_;
        if (link == nullptr || link == &head_)
            internal::throw_invalid_iterator();
        internal::list_link_t* next = link->next;
        unlink(link);
        delete static_cast<node_t*>(link);
        return iterator(next);
    }

    // Destroys every element; the list is empty afterwards.
    void clear() noexcept {
        internal::list_link_t* link = head_.next;
        while (link != &head_) {
            internal::list_link_t* next = link->next;
            delete static_cast<node_t*>(link);
            link = next;
        }
        head_.prev = head_.next = &head_;
        count_ = 0;
    }

    iterator begin() { return iterator(head_.next); }
    iterator end() { return iterator(&head_); }
    const_iterator begin() const { return const_iterator(head_.next); }
    const_iterator end() const { return const_iterator(&head_); }
};

}  // namespace base
