// bench/support/corpus.h: the benchmark frame corpus (real 1920 x 1080 X11
// frames in PNG sequences), loaded into format 1 image buffers. Loading
// happens before any measurement.
#pragma once

#include <string>
#include <vector>

#include "codec/image_buffer.h"

namespace bench {

// QX_BENCH_FRAMES, else the corpus beside the checkout
// (../shared/bench-frames).
std::string corpus_folder();

// The frames <folder>/<sequence>/000.png, 001.png... in order, as
// X8R8G8B8 with byte 3 = 0 (as the X server hands out 24-bit pixels).
// Loaded once per process and kept. Empty, with `error` naming the folder,
// when the sequence cannot be read.
const std::vector<codec::image_buffer_t>& load_sequence(const std::string& sequence,
                                                        std::string& error);

// Loads one PNG file; false with `error` when it cannot.
bool load_png(const std::string& path, codec::image_buffer_t& out, std::string& error);

// Seconds to copy one 1920 x 1080 x 4 frame (8,294,400 bytes) between
// buffers that are not in the cache: the median of several copies,
// measured once per process. The baseline of the codec benchmarks.
double frame_copy_seconds();

}  // namespace bench
