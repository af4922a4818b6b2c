// tests/session/audio/tone.h: a 1 kHz test tone and what a recording of a
// sink's monitor holds of it (frequency by zero crossings, level).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test {

constexpr double tone_amplitude = 8192;  // a quarter of full scale

struct tone_t {
    double hz = 0;
    double rms = 0;
};

// Zero crossings and level of `count` mono s16le samples at 48 kHz from
// `from`.
inline tone_t measure(const std::vector<int16_t>& s, size_t from, size_t count) {
    tone_t t;
    int crossings = 0;
    double sum = 0;
    for (size_t i = from + 1; i < from + count; ++i) {
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++crossings;
        sum += double(s[i]) * s[i];
    }
    t.hz = crossings / 2.0 / (double(count) / 48000.0);
    t.rms = std::sqrt(sum / double(count));
    return t;
}

inline std::vector<int16_t> read_samples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> out(raw.size() / 2);
    if (!out.empty())
        std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

// `seconds` of the tone, stereo s16le at 48 kHz, written to `path`.
inline void write_tone(const std::string& path, int seconds) {
    std::vector<int16_t> tone(size_t(48000) * size_t(seconds) * 2);
    for (size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] =
            int16_t(tone_amplitude * std::sin(2 * 3.14159265358979 * 1000.0 * double(i) / 48000.0));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * 2));
}

// The command that plays a file of write_tone into `sink` of the server
// named by PULSE_SERVER.
inline std::vector<std::string> tone_player(const std::string& sink, const std::string& file) {
    return {"/usr/bin/pacat",
            "--raw",
            "--format=s16le",
            "--rate=48000",
            "--channels=2",
            "-d",
            sink,
            file};
}

// The tone's level as the recording should hold it.
inline double tone_rms() { return tone_amplitude / std::sqrt(2.0); }

}  // namespace test
