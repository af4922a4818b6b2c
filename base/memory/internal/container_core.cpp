#include "base/memory/internal/container_core.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/errors/exception.h"
#include "base/memory/memory.h"
#include "base/text/string_containers.h"

namespace base {
namespace internal {

void throw_bad_index(uint32_t index) { throw invalid_argument_exception_t("index", index); }

void throw_bad_other() { throw invalid_argument_exception_t("other"); }

void throw_first_on_empty() { throw invalid_state_exception_t("Get first on empty container."); }

void throw_last_on_empty() { throw invalid_state_exception_t("Get last on empty container."); }

void throw_invalid_iterator() {
    throw invalid_state_exception_t("The iterator doesn't point to a valid element.");
}

void throw_out_of_memory() { throw out_of_memory_exception_t(); }

// ---- list ----

void list_core_t::link_before(list_link_t* position, list_link_t* node) noexcept {
    node->next = position;
    node->prev = position->prev;
    position->prev->next = node;
    position->prev = node;
    ++count_;
}

void list_core_t::link_at(uint32_t index, list_link_t* node) noexcept {
    list_link_t* at = &head_;
    uint32_t from_end = count_ - index;
    if (from_end < index) {
        // Backwards from the sentinel reaches the node now at `index`.
        for (uint32_t i = 0; i < from_end; ++i)
            at = at->prev;
        link_before(at, node);
    } else {
        // Forwards reaches the node before `index` (the sentinel for 0).
        for (uint32_t i = 0; i < index; ++i)
            at = at->next;
        link_before(at->next, node);
    }
}

void list_core_t::unlink(list_link_t* node) noexcept {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = nullptr;
    --count_;
}

void list_core_t::take_chain(list_core_t& other) noexcept {
    if (other.count_ == 0)
        return;
    head_.next = other.head_.next;
    head_.prev = other.head_.prev;
    head_.next->prev = &head_;
    head_.prev->next = &head_;
    count_ = other.count_;
    other.head_.prev = other.head_.next = &other.head_;
    other.count_ = 0;
}

void list_core_t::swap_chains(list_core_t& other) noexcept {
    list_core_t& a = *this;
    list_core_t& b = other;
    // Each sentinel is self-referencing when empty, so relink through a
    // temporary sentinel rather than swapping the raw pointers.
    struct holder_t : list_core_t {
    } temp;
    temp.take_chain(a);
    a.take_chain(b);
    b.take_chain(temp);
}

// ---- array ----

void* array_allocate(uint32_t count, size_t element_size, size_t alignment) {
    uint64_t bytes = uint64_t(count) * element_size;
    if (bytes > UINT32_MAX)
        throw_out_of_memory();
    void* storage = mem_alloc_aligned(uint32_t(bytes), uint32_t(alignment));
    if (storage == nullptr)
        throw_out_of_memory();
    return storage;
}

void array_free(void* storage) noexcept { mem_free(storage); }

uint32_t array_grown_capacity(uint32_t capacity) {
    if (capacity == 0)
        return 1;
    if (capacity > UINT32_MAX / 2)
        throw_out_of_memory();
    return capacity * 2;
}

// ---- hash map ----

namespace {

hash_node_t** new_buckets(uint32_t n) {
    auto** buckets = static_cast<hash_node_t**>(std::calloc(n, sizeof(hash_node_t*)));
    if (buckets == nullptr)
        throw_out_of_memory();
    return buckets;
}

}  // namespace

hash_core_t::hash_core_t()
    : bucket_count_(initial_buckets), buckets_(new_buckets(initial_buckets)) {}

hash_core_t::~hash_core_t() { drop_buckets(); }

void hash_core_t::ensure_buckets() {
    if (bucket_count_ == 0) {
        buckets_ = new_buckets(initial_buckets);
        bucket_count_ = initial_buckets;
    }
}

void hash_core_t::drop_buckets() noexcept {
    std::free(buckets_);
    buckets_ = nullptr;
    bucket_count_ = 0;
    count_ = 0;
}

void hash_core_t::swap_core(hash_core_t& other) noexcept {
    std::swap(count_, other.count_);
    std::swap(bucket_count_, other.bucket_count_);
    std::swap(buckets_, other.buckets_);
}

void hash_core_t::rehash(uint32_t buckets) {
    // Zero buckets could hold nothing and would divide by zero.
    if (buckets == 0)
        buckets = 1;
    hash_node_t** fresh = new_buckets(buckets);
    for (uint32_t i = 0; i < bucket_count_; ++i) {
        hash_node_t* node = buckets_[i];
        while (node != nullptr) {
            hash_node_t* next = node->next;
            hash_node_t*& head = fresh[node->hash % buckets];
            node->next = head;
            head = node;
            node = next;
        }
    }
    std::free(buckets_);
    buckets_ = fresh;
    bucket_count_ = buckets;
}

void hash_core_t::link_new(hash_node_t* node) {
    hash_node_t*& head = buckets_[node->hash % bucket_count_];
    node->next = head;
    head = node;
    ++count_;
    uint32_t wanted = count_;
    if (bucket_count_ >= wanted)
        return;
    // Doubling past 32 bits would wrap: keep the buckets as they are.
    if (bucket_count_ > UINT32_MAX / 2)
        return;
    uint32_t doubled = bucket_count_ * 2;
    // A failed growth leaves a valid, fuller map: the node is already in.
    try {
        rehash(wanted > doubled ? wanted : doubled);
    } catch (const out_of_memory_exception_t&) {}
}

}  // namespace internal

// ---- string instances ----

template class list_t<string_t>;
template class array_t<string_t>;
template class hash_map_t<string_t, string_t>;

string_list_t::string_list_t() noexcept = default;
string_list_t::string_list_t(const string_list_t& other) = default;
string_list_t::string_list_t(string_list_t&& other) noexcept = default;
string_list_t& string_list_t::operator=(const string_list_t& other) = default;
string_list_t& string_list_t::operator=(string_list_t&& other) noexcept = default;
string_list_t::~string_list_t() = default;

string_array_t::string_array_t() noexcept = default;
string_array_t::string_array_t(const string_array_t& other) = default;
string_array_t::string_array_t(string_array_t&& other) noexcept = default;
string_array_t& string_array_t::operator=(const string_array_t& other) = default;
string_array_t& string_array_t::operator=(string_array_t&& other) noexcept = default;
string_array_t::~string_array_t() = default;

string_map_t::string_map_t() = default;
string_map_t::string_map_t(const string_map_t& other) = default;
string_map_t::string_map_t(string_map_t&& other) noexcept = default;
string_map_t& string_map_t::operator=(const string_map_t& other) = default;
string_map_t& string_map_t::operator=(string_map_t&& other) noexcept = default;
string_map_t::~string_map_t() = default;

void split(const string_t& text, string_array_t& out, char separator, bool keep_empty) {
    const char* begin = text.c_str();
    const char* end = begin + text.length();
    if (begin == end) {
        if (keep_empty)
            out.append(string_t());
        return;
    }
    const char* start = begin;
    for (;;) {
        const char* hit =
            static_cast<const char*>(std::memchr(start, separator, size_t(end - start)));
        const char* piece_end = hit != nullptr ? hit : end;
        if (piece_end != start || keep_empty)
            out.append(string_t(utf8, start, int32_t(piece_end - start)));
        if (hit == nullptr)
            break;
        start = hit + 1;
    }
}

}  // namespace base
