#include "base/memory/block_pool.h"

#include <cstdlib>

#include "base/errors/exception.h"
#include "base/text/string.h"

namespace base {

namespace {

void check_sizes(uint32_t count, uint32_t block_size) {
    if (count == 0)
        throw invalid_argument_exception_t(string_t("count"), count);
    if (block_size == 0)
        throw invalid_argument_exception_t(string_t("block_size"), block_size);
}

}  // namespace

block_pool_t::block_pool_t(uint32_t count, uint32_t block_size) : logger_("block_pool") {
    resize(count, block_size);
}

block_pool_t::~block_pool_t() {
    std::free(links_);
    std::free(slab_);
}

void block_pool_t::resize(uint32_t count, uint32_t block_size) {
    check_sizes(count, block_size);
    auto* links = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * size_t(count)));
    if (!links)
        throw out_of_memory_exception_t();
    void* slab = nullptr;
    if (posix_memalign(&slab, 64, size_t(count) * block_size) != 0) {
        std::free(links);
        throw out_of_memory_exception_t();
    }
    std::free(links_);
    std::free(slab_);
    links_ = links;
    slab_ = static_cast<uint8_t*>(slab);
    count_ = count;
    block_size_ = block_size;
    build_free_list();
}

void block_pool_t::build_free_list() {
    for (uint32_t i = 0; i + 1 < count_; ++i)
        links_[i] = i + 1;
    links_[count_ - 1] = end_of_list;
    first_free_ = 0;
    last_ = count_ - 1;
    used_ = 0;
}

void block_pool_t::reset() { build_free_list(); }

void* block_pool_t::allocate() {
    const uint32_t index = first_free_;
    if (links_[index] == end_of_list)
        logger_.explode("pool exhausted: %u of %u blocks of %u bytes in use", used_, count_,
                        block_size_);
    first_free_ = links_[index];
    links_[index] = end_of_list;
    ++used_;
    return slab_ + size_t(index) * block_size_;
}

void block_pool_t::free(void* block) {
    auto* at = static_cast<uint8_t*>(block);
    if (at < slab_)
        logger_.explode("freed block %p lies below the slab %p", block, static_cast<void*>(slab_));
    // A pointer past the slab, into the middle of a block, or to a block
    // already free would corrupt the links or hand one block out twice.
    const size_t offset = size_t(at - slab_);
    const size_t index = offset / block_size_;
    if (index >= count_ || offset % block_size_ != 0)
        logger_.explode("freed block %p is not a block of the slab %p", block,
                        static_cast<void*>(slab_));
    if (links_[index] != end_of_list || index == last_)
        logger_.explode("block %zu freed while not in use", index);
    links_[index] = first_free_;
    first_free_ = uint32_t(index);
    --used_;
}

}  // namespace base
