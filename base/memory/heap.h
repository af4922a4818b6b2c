// base/memory/heap.h: the process's heap settings.
#pragma once

namespace base {

// Fixes glibc's trim threshold (16 MiB) and mmap threshold (4 MiB). Packets
// of 64 KiB to a few MiB are decoded and freed at a high rate; with glibc's
// sliding thresholds the heap top is given back and faulted in again on
// nearly every packet (64 KiB channel packets ran at 0.6x a socketpair,
// 1.3x with these values). Call once at process start, before threads.
void set_heap_thresholds();

}  // namespace base
