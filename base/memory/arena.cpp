#include "base/memory/arena.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "base/errors/exception.h"
#include "base/text/string.h"

namespace base {

mapped_arena_t::mapped_arena_t(uint32_t total, uint32_t min_chunk, uint32_t initial,
                               uint32_t block_size)
    : logger_("arena"),
      total_(total),
      min_chunk_(min_chunk),
      initial_(initial),
      block_size_(block_size) {
    chunks_.reserve(5);
    logger_.info("reserving %u MiB", initial >> 20);
    reserve(initial);
    if (chunks_.empty())
        throw invalid_argument_exception_t(string_t("index"), 0);
    commit(chunks_[0]);
}

mapped_arena_t::~mapped_arena_t() {
    for (const chunk_t& chunk : chunks_)
        unmap(chunk);
}

void mapped_arena_t::reserve(uint32_t size) {
    if (size == 0 || size < min_chunk_)
        return;
    void* address = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        logger_.explode("cannot reserve %u bytes: %d %s", size, errno, strerror(errno));
    chunks_.push_back({static_cast<uint8_t*>(address), size});
    reserved_ += size;
}

void mapped_arena_t::commit(const chunk_t& chunk) const {
    if (mprotect(chunk.address, chunk.size, PROT_READ | PROT_WRITE) != 0)
        logger_.explode("cannot commit %u bytes: %d %s", chunk.size, errno, strerror(errno));
    if (madvise(chunk.address, chunk.size, MADV_NORMAL) != 0)
        logger_.explode("madvise of %u bytes failed: %d %s", chunk.size, errno, strerror(errno));
}

void mapped_arena_t::decommit(const chunk_t& chunk) const {
    if (madvise(chunk.address, chunk.size, MADV_DONTNEED) != 0)
        logger_.explode("cannot drop %u bytes: %d %s", chunk.size, errno, strerror(errno));
    if (mprotect(chunk.address, chunk.size, PROT_NONE) != 0)
        logger_.explode("cannot decommit %u bytes: %d %s", chunk.size, errno, strerror(errno));
}

void mapped_arena_t::unmap(const chunk_t& chunk) const {
    if (munmap(chunk.address, chunk.size) != 0)
        logger_.explode("cannot unmap %u bytes: %d %s", chunk.size, errno, strerror(errno));
}

void* mapped_arena_t::allocate(uint32_t n) {
    if (offset_ == 0) {
        // Memory that is not committed is never handed out: once the total
        // is reached there is nothing more to serve.
        if (handed_out_ >= total_)
            throw invalid_argument_exception_t(string_t("index"), current_);
        if (current_ == chunks_.size()) {
            const uint32_t more = total_ > initial_ ? total_ - initial_ : 0;
            logger_.info("reserving %u MiB more", more >> 20);
            reserve(more);
        }
        if (current_ >= chunks_.size())
            throw invalid_argument_exception_t(string_t("index"), current_);
        commit(chunks_[current_]);
    }
    if (current_ >= chunks_.size())
        throw invalid_argument_exception_t(string_t("index"), current_);
    const chunk_t& chunk = chunks_[current_];
    if (n > chunk.size - offset_)
        logger_.explode("block of %u bytes does not fit: %u of %u bytes left in chunk %u", n,
                        chunk.size - offset_, chunk.size, current_);
    uint8_t* block = chunk.address + offset_;
    handed_out_ += n;
    offset_ += n;
    if (offset_ == chunk.size) {
        ++current_;
        offset_ = 0;
    }
    return block;
}

void mapped_arena_t::reset() {
    handed_out_ = 0;
    current_ = 0;
    offset_ = 0;
    for (size_t i = 1; i < chunks_.size(); ++i)
        decommit(chunks_[i]);
}

void mapped_arena_t::trim() {
    size_t keep = 0;
    if (initial_ != 0) {
        uint64_t covered = 0;
        while (keep < chunks_.size() && covered < initial_)
            covered += chunks_[keep++].size;
    }
    uint64_t released = 0;
    for (size_t i = keep; i < chunks_.size(); ++i) {
        unmap(chunks_[i]);
        released += chunks_[i].size;
    }
    chunks_.resize(keep);
    reserved_ -= uint32_t(released);
    logger_.info("released %u MiB", uint32_t(released >> 20));
}

}  // namespace base
