// base/memory/hash_map.h: base::hash_map_t, the system's hash map with chained
// buckets, hashed by XXH32 with seed 19.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "base/crypto/xxh32.h"
#include "base/memory/internal/container_core.h"
#include "base/text/string.h"

namespace base {

// How a key type hashes and compares. Integer, enum and pointer keys hash
// their bytes in memory order (4 for a 32-bit integer); string keys hash
// their UTF-8 bytes without the NUL. Specialise for other key types.
template <typename K, typename = void>
struct hash_key_t;

template <typename K>
struct hash_key_t<
    K, std::enable_if_t<std::is_integral_v<K> || std::is_enum_v<K> || std::is_pointer_v<K>>> {
    static uint32_t hash(const K& key) { return xxh32(&key, sizeof key, hash_map_seed); }
    static bool equal(const K& a, const K& b) { return a == b; }
};

template <>
struct hash_key_t<string_t> {
    static uint32_t hash(const string_t& key) {
        return xxh32(key.c_str(), key.length(), hash_map_seed);
    }
    static bool equal(const string_t& a, const string_t& b) {
        return a.length() == b.length() && std::memcmp(a.c_str(), b.c_str(), a.length()) == 0;
    }
};

// Not synchronised: the owner locks around it. `V` = void makes a set of
// keys. A new map has 5 buckets; it grows to max(count, 2 x buckets) when
// the count exceeds the bucket count and never shrinks; clear() drops the
// bucket array and the next insert brings back 5 buckets. Nodes never move,
// so a found node stays valid until its key is removed or the map cleared.
// Iteration visits the buckets in index order and each chain from its head,
// so the order changes when the map grows.
template <typename K, typename V = void>
class hash_map_t : private internal::hash_core_t {
    struct no_value_t {};
    using stored_t = std::conditional_t<std::is_void_v<V>, no_value_t, V>;
    using traits = hash_key_t<K>;

public:
    struct node_t : internal::hash_node_t {
        template <typename KA, typename... VA>
        node_t(uint32_t h, KA&& k, VA&&... v)
            : internal::hash_node_t{nullptr, h},
              key(std::forward<KA>(k)),
              value(std::forward<VA>(v)...) {}
        const K key;
        [[no_unique_address]] stored_t value;
    };

private:
    template <typename N>
    class basic_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = node_t;
        using difference_type = std::ptrdiff_t;
        using pointer = N*;
        using reference = N&;

        basic_iterator() = default;
        // iterator -> const_iterator.
        template <typename N2>
        requires(std::is_const_v<N> && !std::is_const_v<N2>)
            basic_iterator(const basic_iterator<N2>& other)
            : buckets_(other.buckets_),
              bucket_count_(other.bucket_count_),
              index_(other.index_),
              node_(other.node_) {}
        N& operator*() const { return *static_cast<N*>(node_); }
        N* operator->() const { return static_cast<N*>(node_); }
        basic_iterator& operator++() {
            node_ = node_->next;
            if (node_ == nullptr)
                seek(index_ + 1);
            return *this;
        }
        basic_iterator operator++(int) {
            basic_iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const basic_iterator& other) const { return node_ == other.node_; }

    private:
        friend class hash_map_t;
        template <typename>
        friend class basic_iterator;
        basic_iterator(internal::hash_node_t* const* buckets, uint32_t bucket_count, uint32_t from)
            : buckets_(buckets), bucket_count_(bucket_count) {
            seek(from);
        }
        void seek(uint32_t from) {
            for (index_ = from; index_ < bucket_count_; ++index_) {
                if (buckets_[index_] != nullptr) {
                    node_ = buckets_[index_];
                    return;
                }
            }
            node_ = nullptr;
        }
        internal::hash_node_t* const* buckets_ = nullptr;
        uint32_t bucket_count_ = 0;
        uint32_t index_ = 0;
        internal::hash_node_t* node_ = nullptr;
    };

public:
    using key_type = K;
    using iterator = basic_iterator<node_t>;
    using const_iterator = basic_iterator<const node_t>;

    hash_map_t() = default;
    hash_map_t(const hash_map_t& other) : internal::hash_core_t(nullptr) { copy_from(other); }
    // The source is left like a cleared map.
    hash_map_t(hash_map_t&& other) noexcept : internal::hash_core_t(nullptr) { swap(other); }
    hash_map_t& operator=(const hash_map_t& other) {
        if (this != &other) {
            hash_map_t copy(other);
            swap(copy);
        }
        return *this;
    }
    hash_map_t& operator=(hash_map_t&& other) noexcept {
        if (this != &other) {
            clear();
            swap(other);
        }
        return *this;
    }
    ~hash_map_t() { clear(); }

    void swap(hash_map_t& other) noexcept { swap_core(other); }

    using internal::hash_core_t::bucket_count;
    using internal::hash_core_t::count;
    using internal::hash_core_t::empty;
    using internal::hash_core_t::rehash;

    // The bucket that holds (or would hold) `key`: XXH32(key, 19) modulo
    // the bucket count; 0 for a map without buckets.
    uint32_t bucket_index(const K& key) const {
        return bucket_count_ == 0 ? 0 : traits::hash(key) % bucket_count_;
    }

    node_t* find(const K& key) { return find_hashed(key, traits::hash(key)); }
    const node_t* find(const K& key) const {
        return const_cast<hash_map_t*>(this)->find_hashed(key, traits::hash(key));
    }
    bool contains(const K& key) const { return find(key) != nullptr; }

    // Inserts copies of key and value unless the key is present; true when
    // inserted. A present key keeps its stored value.
    template <typename VA>
    requires(!std::is_void_v<V>) bool insert(const K& key, VA&& value) {
        uint32_t h = traits::hash(key);
        if (find_hashed(key, h) != nullptr)
            return false;
        ensure_buckets();
        link_new(new node_t(h, key, std::forward<VA>(value)));
        return true;
    }

    // Set form: inserts the key unless present; true when inserted.
    bool insert(const K& key) requires std::is_void_v<V> {
        uint32_t h = traits::hash(key);
        if (find_hashed(key, h) != nullptr)
            return false;
        ensure_buckets();
        link_new(new node_t(h, key));
        return true;
    }

    // Unlinks and destroys the node of `key`; true when one was removed.
    // The bucket array never shrinks.
    bool remove(const K& key) {
        if (bucket_count_ == 0)
            return false;
        uint32_t h = traits::hash(key);
        internal::hash_node_t** link = &buckets_[h % bucket_count_];
        for (; *link != nullptr; link = &(*link)->next) {
            node_t* node = static_cast<node_t*>(*link);
            if (node->hash == h && traits::equal(node->key, key)) {
                *link = node->next;
                delete node;
                --count_;
                return true;
            }
        }
        return false;
    }

    // Destroys every node and frees the bucket array; count 0.
    void clear() noexcept {
        for (uint32_t i = 0; i < bucket_count_; ++i) {
            internal::hash_node_t* node = buckets_[i];
            while (node != nullptr) {
                internal::hash_node_t* next = node->next;
                delete static_cast<node_t*>(node);
                node = next;
            }
        }
        drop_buckets();
    }

    iterator begin() { return iterator(buckets_, bucket_count_, 0); }
    iterator end() { return iterator(); }
    const_iterator begin() const { return const_iterator(buckets_, bucket_count_, 0); }
    const_iterator end() const { return const_iterator(); }

private:
    node_t* find_hashed(const K& key, uint32_t h) {
        if (bucket_count_ == 0)
            return nullptr;
        for (internal::hash_node_t* n = buckets_[h % bucket_count_]; n != nullptr; n = n->next) {
            node_t* node = static_cast<node_t*>(n);
            if (node->hash == h && traits::equal(node->key, key))
                return node;
        }
        return nullptr;
    }

    // Same bucket count and the same chain order as `other`.
    void copy_from(const hash_map_t& other) {
        if (other.bucket_count_ == 0)
            return;
        rehash(other.bucket_count_);
        try {
            for (uint32_t i = 0; i < other.bucket_count_; ++i) {
                internal::hash_node_t** tail = &buckets_[i];
                for (const internal::hash_node_t* n = other.buckets_[i]; n != nullptr;
                     n = n->next) {
                    const node_t* node = static_cast<const node_t*>(n);
                    if constexpr (std::is_void_v<V>)
                        *tail = new node_t(node->hash, node->key);
                    else
                        *tail = new node_t(node->hash, node->key, node->value);
                    tail = &(*tail)->next;
                    ++count_;
                }
            }
        } catch (...) {
            clear();
            throw;
        }
    }
};

}  // namespace base
