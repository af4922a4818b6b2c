#include "quiver/recycled.h"

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quiver/message.h"

namespace quiver {
namespace {

struct small_t final : recycled_t<small_t> {
    explicit small_t(uint64_t v) : value(v) {}
    uint64_t value;
    uint64_t pad[3] = {};
};

// Larger than the class whose operators it inherits: must use the heap.
struct base_t : recycled_t<base_t> {
    virtual ~base_t() = default;
    uint64_t a = 1;
};
struct derived_t final : base_t {
    uint64_t more[8] = {};
};

TEST(recycled_t, a_freed_block_is_handed_out_again_on_its_thread) {
    auto* first = new small_t(1);
    void* block = first;
    delete first;
    auto* second = new small_t(2);
    EXPECT_EQ(static_cast<void*>(second), block) << "the last block freed comes back first";
    EXPECT_EQ(second->value, 2u) << "constructed afresh";
    delete second;
}

TEST(recycled_t, objects_freed_elsewhere_and_beyond_the_limit_stay_sound) {
    // Made here, freed on another thread (into that thread's list, which
    // goes back to the heap when the thread ends); the leak checker and
    // the address sanitizer watch all of it.
    std::vector<small_t*> made;
    for (uint64_t i = 0; i < 3 * internal::free_list_t::max_kept; ++i)
        made.push_back(new small_t(i));
    std::thread([&made] {
        for (small_t* object : made)
            delete object;
    }).join();
    // Beyond the limit here: the surplus returns to the heap.
    made.clear();
    for (uint64_t i = 0; i < 3 * internal::free_list_t::max_kept; ++i)
        made.push_back(new small_t(i));
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(made[i]->value, i);
    for (small_t* object : made)
        delete object;
}

TEST(recycled_t, a_larger_derived_class_uses_the_heap) {
    base_t* object = new derived_t();
    std::memset(static_cast<derived_t*>(object)->more, 0xab, sizeof(derived_t::more));
    delete object;  // the sized delete sees the derived size
    base_t* plain = new base_t();
    EXPECT_EQ(plain->a, 1u);
    delete plain;
}

TEST(message_blocks, only_a_block_nobody_else_holds_is_kept_and_it_comes_back_whole) {
    // Empty this thread's stash and the store as far as they go.
    std::vector<base::shared_buffer_t> drained;
    while (kept_message_blocks() && drained.size() < 2048)
        drained.push_back(take_message_block());
    drained.clear();  // freed, not recycled: nothing is kept on this thread

    base::shared_buffer_t shared(write_buffer_t::initial_bytes);
    base::shared_buffer_t other = shared;
    const size_t before = kept_message_blocks();
    recycle_message_block(shared);
    EXPECT_FALSE(shared.has_storage());
    EXPECT_EQ(kept_message_blocks(), before) << "another holder still reads it";
    EXPECT_EQ(other.size(), write_buffer_t::initial_bytes);

    base::shared_buffer_t odd(100);
    recycle_message_block(odd);
    EXPECT_EQ(kept_message_blocks(), before) << "only blocks of the message size";

    base::shared_buffer_t alone(write_buffer_t::initial_bytes);
    base::buffer_block_t* block = alone.block();
    alone.truncate(7);
    recycle_message_block(alone);
    EXPECT_FALSE(alone.has_storage());
    EXPECT_EQ(kept_message_blocks(), before + 1);

    base::shared_buffer_t again;
    take_message_block(again);
    EXPECT_EQ(again.block(), block);
    EXPECT_EQ(again.size(), write_buffer_t::initial_bytes)
        << "whole, not the last message's length";
    EXPECT_EQ(block->count.load(), 1) << "the buffer holds the only reference";
    EXPECT_EQ(kept_message_blocks(), before);
}

// Thread-local holders made before the lists and stashes are destroyed
// after them: what they release or write on the way out must not touch
// a list or stash that is gone.
struct late_user_t {
    ~late_user_t() {
        delete new small_t(5);
        delete kept;
        base::shared_buffer_t message;
        take_message_block(message);
        if (!message.has_storage())
            message = base::shared_buffer_t(write_buffer_t::initial_bytes);
        recycle_message_block(message);
        EXPECT_FALSE(message.has_storage());
    }
    small_t* kept = nullptr;
};

TEST(recycled_t, thread_exit_after_the_lists_are_gone_uses_the_heap) {
    std::thread([] {
        thread_local late_user_t late;  // made first, destroyed last
        late.kept = new small_t(4);
        delete new small_t(3);  // the list exists from here on
        base::shared_buffer_t message(write_buffer_t::initial_bytes);
        recycle_message_block(message);  // and the stash
        base::shared_buffer_t again;
        take_message_block(again);
        EXPECT_TRUE(again.has_storage());
    }).join();
}

}  // namespace
}  // namespace quiver
