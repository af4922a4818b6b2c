// base/memory/internal/container_core.h: the parts of list_t, array_t and
// hash_map_t that do not depend on the element type (linking, bucket
// arrays, storage, errors). Only the container headers include it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base::internal {

// Throw the container errors of the exception family (bodies out of line so
// that the container headers need not include base/errors/exception.h).
[[noreturn]] void throw_bad_index(uint32_t index);  // invalid_argument "index", index
[[noreturn]] void throw_bad_other();                // invalid_argument "other"
[[noreturn]] void throw_first_on_empty();           // "Get first on empty container."
[[noreturn]] void throw_last_on_empty();            // "Get last on empty container."
[[noreturn]] void throw_invalid_iterator();  // "The iterator doesn't point to a valid element."
[[noreturn]] void throw_out_of_memory();

// ---- list ----

struct list_link_t {
    list_link_t* prev;
    list_link_t* next;
};

// The sentinel of a circular doubly linked chain with its count. The
// sentinel's prev is the last node and its next the first; an empty chain
// points to itself both ways.
class list_core_t {
public:
    list_core_t(const list_core_t&) = delete;
    list_core_t& operator=(const list_core_t&) = delete;

    uint32_t count() const { return count_; }
    bool empty() const { return count_ == 0; }

protected:
    list_core_t() noexcept : head_{&head_, &head_} {}
    ~list_core_t() = default;

    // Links `node` so that it becomes the element at `index`, walking from
    // the nearer end. The caller has checked index <= count.
    void link_at(uint32_t index, list_link_t* node) noexcept;
    void link_before(list_link_t* position, list_link_t* node) noexcept;
    // Unlinks a node (never the sentinel) and decrements the count.
    void unlink(list_link_t* node) noexcept;
    // Takes over other's chain; this chain must be empty. Leaves other empty.
    void take_chain(list_core_t& other) noexcept;
    void swap_chains(list_core_t& other) noexcept;

    list_link_t head_;
    uint32_t count_ = 0;
};

// ---- array ----

// Storage for `count` elements of `element_size` bytes from
// mem_alloc_aligned at `alignment` (at least 8). Throws
// out_of_memory_exception_t when the byte size does not fit 32 bits or the
// allocation fails; never returns null.
void* array_allocate(uint32_t count, size_t element_size, size_t alignment);
void array_free(void* storage) noexcept;
// The capacity the array grows to when an element does not fit: twice the
// old one (1 from 0). Throws out_of_memory_exception_t when doubling
// overflows 32 bits instead of wrapping to a smaller array.
uint32_t array_grown_capacity(uint32_t capacity);

// ---- hash map ----

struct hash_node_t {
    hash_node_t* next;
    uint32_t
        hash;  // the key's XXH32, kept so that rehashing and the chain walk need not hash again
};

// The bucket array with its counts; nodes are linked at the head of the
// chain of bucket hash % bucket_count.
class hash_core_t {
public:
    // Buckets of a new map, and of a cleared map at its next insert.
    static constexpr uint32_t initial_buckets = 5;

    hash_core_t(const hash_core_t&) = delete;
    hash_core_t& operator=(const hash_core_t&) = delete;

    uint32_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    uint32_t bucket_count() const { return bucket_count_; }

    // Moves every node into a new array of `buckets` buckets (at least one):
    // the old buckets in index order, each chain from its head, each node
    // pushed onto the head of its new chain.
    void rehash(uint32_t buckets);

protected:
    hash_core_t();                                    // 5 buckets
    explicit hash_core_t(std::nullptr_t) noexcept {}  // no buckets yet
    ~hash_core_t();

    // Links a new node at the head of its chain, then grows the bucket array
    // when the count exceeds the bucket count (load factor 1.0). The caller
    // has called ensure_buckets. A failed growth keeps the node in and the
    // old bucket array.
    void link_new(hash_node_t* node);
    // Gives a map without buckets (cleared or moved from) its initial array.
    void ensure_buckets();
    // Frees the bucket array only; the nodes are the caller's.
    void drop_buckets() noexcept;
    void swap_core(hash_core_t& other) noexcept;

    uint32_t count_ = 0;
    uint32_t bucket_count_ = 0;
    hash_node_t** buckets_ = nullptr;
};

}  // namespace base::internal
