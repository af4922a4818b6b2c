// session/audio/pulse_streams.cpp
#include "session/audio/pulse_streams.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/errors/exception.h"
#include "session/audio/pulse_call.h"

namespace audio {
namespace {

pa_sample_format_t sample_format(uint32_t bits) {
    switch (bits) {
    case 16: return PA_SAMPLE_S16LE;
    case 24: return PA_SAMPLE_S24LE;
    case 32: return PA_SAMPLE_S32LE;
    default: return PA_SAMPLE_INVALID;
    }
}

}  // namespace

bool setting_flag(const std::string& text) {
    if (text == "true" || text == "t")
        return true;
    if (text == "false" || text == "f")
        return false;
    const bool hex = !text.empty() && text[0] == '#';
    const std::string digits = hex ? text.substr(1) : text;
    bool ok = !text.empty();
    unsigned long long value = 0;
    for (char c : digits) {
        const int d = (c >= '0' && c <= '9')                          ? c - '0'
                      : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                      : -1;
        if (d < 0 || value > 1) {
            ok = false;
            break;
        }
        value = value * (hex ? 16 : 10) + unsigned(d);
    }
    if (!ok || value > 1)
        throw base::strconv_exception_t(base::string_t(text.c_str()), base::string_t("bool"));
    return value == 1;
}

std::string choose_capture_source(const i_audio_settings_t& settings,
                                  const pulse_context_t& server) {
    if (setting_flag(settings.get("qx.audio.transmit_use_monitor"))) {
        base::string_t monitor;
        if (server.monitor_of_sink(base::string_t(settings.get("qx.audio.playback_device").c_str()),
                                   monitor))
            return monitor.c_str();
    } else {
        const std::string source = settings.get("qx.audio.transmit_source");
        if (server.has_source(base::string_t(source.c_str())))
            return source;
    }
    return server.default_source_name().c_str();
}

std::string choose_playback_sink(const i_audio_settings_t& settings,
                                 const pulse_context_t& server) {
    const std::string sink = settings.get("qx.audio.playback_device");
    if (server.has_sink(base::string_t(sink.c_str())))
        return sink;
    return server.default_sink_name().c_str();
}

void fill_default_devices(i_audio_settings_t& settings, const pulse_context_t& server) {
    const std::string sink = server.default_sink_name().c_str();
    if (sink.empty())
        return;
    if (settings.get("qx.audio.playback_device").empty())
        settings.set("qx.audio.playback_device", sink);
    if (settings.get("qx.audio.transmit_source").empty())
        settings.set("qx.audio.transmit_source", server.default_source_name().c_str());
}

pulse_capture_stream_t::pulse_capture_stream_t(pulse_context_t& server, const std::string& source,
                                               const audio_format_t& format,
                                               i_pcm_frame_sink_t& sink)
    : logger_("audio_capture_stream"),
      server_(&server),
      source_(source),
      assembler_(format, format.frame_bytes(20), sink) {
    api_.load();
    if (!api_.present())
        throw base::exception_t(base::string_t(pulse_context_t::missing_text));
    if (source_.empty())
        throw base::exception_t(base::string_t("Audio cannot be enabled. No source device found."));
    const pa_sample_format_t sample = sample_format(format.bits);
    if (sample == PA_SAMPLE_INVALID)
        throw base::exception_t(base::string_t("Unknown samplerate."));
    const pa_sample_spec wanted{sample, 48000, uint8_t(format.channels)};
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.fragsize = assembler_.frame_bytes();
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    server_->lock_loop();
    stream_ = QX_PA(api_, pa_stream_new, server_->context(), "Quenlix", &wanted, nullptr);
    int result = -1;
    if (stream_ != nullptr) {
        QX_PA(api_, pa_stream_set_read_callback, stream_, &pulse_capture_stream_t::on_read, this);
        result = QX_PA(api_, pa_stream_connect_record, stream_, source_.c_str(), &attr,
                       PA_STREAM_ADJUST_LATENCY);
    }
    connected_ = result == 0;
    server_->unlock_loop();
    if (stream_ == nullptr)
        throw base::exception_t(base::string_t("Error creating the audio stream."));
    if (!connected_) {
        server_->lock_loop();
        QX_PA(api_, pa_stream_set_read_callback, stream_, nullptr, nullptr);
        QX_PA(api_, pa_stream_unref, stream_);
        server_->unlock_loop();
        stream_ = nullptr;
        throw base::exception_t(base::string_t("Error connecting the audio stream to the server."));
    }
    logger_.info("recording sound from %s", source_.c_str());
}

pulse_capture_stream_t::~pulse_capture_stream_t() {
    if (stream_ == nullptr)
        return;
    // Under the loop's lock no read callback runs; after it none will.
    server_->lock_loop();
    QX_PA(api_, pa_stream_set_read_callback, stream_, nullptr, nullptr);
    if (connected_)
        QX_PA(api_, pa_stream_disconnect, stream_);
    QX_PA(api_, pa_stream_unref, stream_);
    server_->unlock_loop();
}

void pulse_capture_stream_t::on_read(pa_stream* stream, size_t, void* self) {
    auto* me = static_cast<pulse_capture_stream_t*>(self);
    const void* data = nullptr;
    size_t length = 0;
    if (QX_PA(me->api_, pa_stream_peek, stream, &data, &length) != 0) {
        me->logger_.error("reading the sound stream failed");
        return;
    }
    if (data != nullptr)
        me->on_data(static_cast<const uint8_t*>(data), uint32_t(length));
    if (length != 0)
        QX_PA(me->api_, pa_stream_drop, stream);
}

void pulse_capture_stream_t::on_data(const uint8_t* bytes, uint32_t length) {
    assembler_.on_data(bytes, length);
}

audio_frame_assembler_t::audio_frame_assembler_t(const audio_format_t& format, uint32_t frame_bytes,
                                                 i_pcm_frame_sink_t& sink)
    : format_(format), frame_bytes_(frame_bytes), sink_(&sink) {
    ring_.reserve(4 * size_t(frame_bytes_));
    frame_.resize(frame_bytes_);
}

void audio_frame_assembler_t::on_data(const uint8_t* bytes, uint32_t length) {
    ring_.insert(ring_.end(), bytes, bytes + length);
    // One frame per fragment: the server sends fragments of one frame, so
    // a larger one leaves its rest for the next call.
    if (ring_.size() < frame_bytes_)
        return;
    std::memcpy(frame_.data(), ring_.data(), frame_bytes_);
    ring_.erase(ring_.begin(), ring_.begin() + frame_bytes_);
    sink_->on_frame(pcm_view_t{&format_, frame_bytes_, frame_.data()});
}

pulse_playback_stream_t::pulse_playback_stream_t(const std::string& server, const std::string& sink,
                                                 const audio_format_t& format,
                                                 i_frame_source_t& source)
    : logger_("audio_playback_stream"), server_(server), format_(format), source_(&source) {
    api_.load();
    if (!api_.present())
        throw base::exception_t(base::string_t(pulse_context_t::missing_text));
    if (sample_format(format.bits) == PA_SAMPLE_INVALID)
        throw base::exception_t(base::string_t("Unknown samplerate."));
    stream_ = open(sink);
    if (stream_ == nullptr)
        throw base::exception_t(base::string_t("Error connecting to PulseAudio."));
    sink_ = wanted_sink_ = sink;
    logger_.info("playing sound on %s", sink.empty() ? "the default sink" : sink.c_str());
    writer_ = std::thread([this] { loop(); });
}

pulse_playback_stream_t::~pulse_playback_stream_t() { stop(); }

pa_simple* pulse_playback_stream_t::open(const std::string& sink) {
    const pa_sample_spec wanted{sample_format(format_.bits), 48000, uint8_t(format_.channels)};
    int error = 0;
    return QX_PA(api_, pa_simple_new, server_.empty() ? nullptr : server_.c_str(), "Quenlix",
                 PA_STREAM_PLAYBACK, sink.empty() ? nullptr : sink.c_str(), "pc_audio", &wanted,
                 nullptr, nullptr, &error);
}

void pulse_playback_stream_t::close() {
    if (stream_ == nullptr)
        return;
    int error = 0;
    if (QX_PA(api_, pa_simple_flush, stream_, &error) < 0)
        logger_.error("flushing the sound stream failed: %s", QX_PA(api_, pa_strerror, error));
    QX_PA(api_, pa_simple_free, stream_);
    stream_ = nullptr;
}

// On the writer thread, between two writes.
void pulse_playback_stream_t::move_to(const std::string& sink) {
    if (sink == sink_)
        return;
    logger_.info("moving the sound to %s", sink.empty() ? "the default sink" : sink.c_str());
    sink_ = sink;
    close();
    stream_ = open(sink);
    // A sink that went away or was never there: the default one plays.
    if (stream_ == nullptr && !sink.empty())
        stream_ = open(std::string());
    if (stream_ == nullptr)
        logger_.error("Error connecting to PulseAudio.");
}

void pulse_playback_stream_t::set_sink(const std::string& sink) {
    {
        std::lock_guard lock(mutex_);
        wanted_sink_ = sink;
        sink_changed_ = true;
    }
    wake_.notify_all();
}

std::string pulse_playback_stream_t::sink() const {
    std::lock_guard lock(mutex_);
    return wanted_sink_;
}

void pulse_playback_stream_t::stop() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable())
        writer_.join();
    close();
}

void pulse_playback_stream_t::kick() {
    {
        std::lock_guard lock(mutex_);
        kicked_ = true;
    }
    wake_.notify_all();
}

// The blocking write paces the loop while frames come; a pass without a
// frame waits half a frame before asking again, so an idle stream wakes
// about a hundred times a second, not a thousand.
void pulse_playback_stream_t::loop() {
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return kicked_ || ending_ || sink_changed_; });
    }
    const uint32_t frame_bytes = format_.frame_bytes(20);
    std::vector<uint8_t> buffer(frame_bytes);
    for (;;) {
        std::string move;
        bool moving = false;
        {
            std::lock_guard lock(mutex_);
            if (ending_)
                return;
            if (sink_changed_) {
                move = wanted_sink_;
                moving = true;
                sink_changed_ = false;
            }
        }
        if (moving)
            move_to(move);
        if (stream_ != nullptr) {
            std::fill(buffer.begin(), buffer.end(), 0);
            bool empty = false;
            source_->next_frame(pcm_view_t{&format_, frame_bytes, buffer.data()}, empty);
            if (!empty) {
                int error = 0;
                if (QX_PA(api_, pa_simple_write, stream_, buffer.data(), frame_bytes, &error) >= 0)
                    continue;
                // A server that went away fails every write at once: wait
                // as an idle pass does rather than spin.
                logger_.error("writing sound failed: %s", QX_PA(api_, pa_strerror, error));
            } else {
                ++idle_passes_;
            }
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(10),
                       [this] { return ending_ || sink_changed_; });
    }
}

followed_playback_stream_t::followed_playback_stream_t(base::config_store_t& store,
                                                       const audio_format_t& format,
                                                       i_frame_source_t& source)
    : store_(&store) {
    const std::string sink = setting();
    if (!sink.empty()) {
        try {
            stream_ = std::make_unique<pulse_playback_stream_t>("", sink, format, source);
        } catch (const base::exception_t&) {
            // A sink that went away: the default one plays instead.
        }
    }
    if (!stream_)
        stream_ = std::make_unique<pulse_playback_stream_t>("", "", format, source);
    store_->watch_keys(base::string_t("qx.audio.playback_device"), this);
}

followed_playback_stream_t::~followed_playback_stream_t() {
    // Waits for a change being told, so none reaches a stream being freed.
    store_->unwatch_keys(this);
}

std::string followed_playback_stream_t::setting() const {
    base::string_t value;
    if (!store_->get_from(base::config_store_t::all_layers,
                          base::string_t("qx.audio.playback_device"), value, nullptr, nullptr))
        return std::string();
    return value.c_str();
}

void followed_playback_stream_t::on_key_changed(const base::string_t&, int32_t) {
    stream_->set_sink(setting());
}

}  // namespace audio
