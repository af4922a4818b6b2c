#include "bench/support/corpus.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

namespace bench {

std::string corpus_folder() {
    if (const char* env = std::getenv("QX_BENCH_FRAMES"); env && *env)
        return env;
    return std::string(QX_SOURCE_DIR) + "/../shared/bench-frames";
}

bool load_png(const std::string& path, codec::image_buffer_t& out, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        error = path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_BGRA;  // bytes B, G, R, A: the layout of X8R8G8B8
    codec::image_buffer_t frame(image.width, image.height, codec::pixel_format_x8r8g8b8);
    if (!png_image_finish_read(&image, nullptr, frame.pixels(), frame.stride(), nullptr)) {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    for (uint32_t y = 0; y < frame.height(); ++y)
        for (uint32_t x = 0; x < frame.width(); ++x)
            frame.row(y)[x * 4 + 3] = 0;
    out = frame;
    return true;
}

const std::vector<codec::image_buffer_t>& load_sequence(const std::string& sequence,
                                                        std::string& error) {
    static std::map<std::string, std::vector<codec::image_buffer_t>> loaded;
    auto found = loaded.find(sequence);
    if (found != loaded.end())
        return found->second;
    std::vector<codec::image_buffer_t>& frames = loaded[sequence];
    const std::string folder = corpus_folder() + "/" + sequence;
    for (int i = 0;; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/%03d.png", i);
        const std::string path = folder + name;
        if (FILE* f = std::fopen(path.c_str(), "rb"))
            std::fclose(f);
        else
            break;
        codec::image_buffer_t frame;
        if (!load_png(path, frame, error)) {
            frames.clear();
            return frames;
        }
        frames.push_back(frame);
    }
    if (frames.empty())
        error = "no frames in " + folder + " (set QX_BENCH_FRAMES to the corpus folder)";
    return frames;
}

double frame_copy_seconds() {
    static const double seconds = [] {
        constexpr std::size_t bytes = 1920 * 1080 * 4;
        // Six pairs (about 100 MB) so that no copy finds its buffers in
        // the cache left by the one before.
        constexpr int pairs = 6;
        std::vector<std::unique_ptr<uint8_t[]>> src, dst;
        for (int i = 0; i < pairs; ++i) {
            src.emplace_back(new uint8_t[bytes]);
            dst.emplace_back(new uint8_t[bytes]);
            std::memset(src.back().get(), i, bytes);
            std::memset(dst.back().get(), 0, bytes);
        }
        std::vector<double> samples;
        for (int round = 0; round < 5 * pairs; ++round) {
            const int i = round % pairs;
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(dst[i].get(), src[i].get(), bytes);
            const auto end = std::chrono::steady_clock::now();
            samples.push_back(std::chrono::duration<double>(end - start).count());
        }
        std::sort(samples.begin(), samples.end());
        return samples[samples.size() / 2];
    }();
    return seconds;
}

}  // namespace bench
