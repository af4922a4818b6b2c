// A session recorded and read back: the pictures and the sound payloads
// come out in the order and with the times they were recorded, and their
// stream numbers run on through the player's windows after a reservation.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prot/screen_packets.h"
#include "prot/transfer_packets.h"
#include "session/recording/recording_reader.h"
#include "session/recording/seq_window.h"
#include "session/recording/session_recorder.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"

namespace recording {
namespace {

using bytes_t = std::vector<uint8_t>;

struct listener_t : i_recording_listener_t {
    void on_recording_state(bool) override {}
};

TEST(recording_round_trip, pictures_and_sound_play_back_as_recorded) {
    test::temp_dir_t dir;
    test::manual_clock_t clock;
    listener_t listener;
    recording_names_t names;
    names.folder = dir.path();
    names.pattern = "s_%i.quenlix";
    std::vector<std::pair<uint64_t, bytes_t>> live;  // what the viewer got
    std::string path;
    {
        session_recorder_t recorder(true, true, names, listener, &clock);
        auto feed = [&](const bytes_t& b, bool shown) {
            recorder.feed(b.data(), uint32_t(b.size()), 0);
            if (shown)
                live.emplace_back(clock.now_us() / 1000 - 1000, b);
        };
        feed({0x0b, 0, 1, 2}, true);  // the first picture: time 0
        for (uint8_t i = 0; i < 30; ++i) {
            clock.advance_ms(20);
            feed({0x12, i, 0, 0, 0, 3, i, uint8_t(i + 1), uint8_t(i + 2)}, true);
            if (i % 5 == 0)
                feed({0x0b, uint8_t(i), 9}, true);
            feed({0x07, 1, 0, 0, 0, 0}, false);  // an option: never recorded
        }
        path = recorder.path();
    }
    recording_reader_t reader;
    ASSERT_EQ(reader.open_path(path), 0);
    EXPECT_EQ(reader.duration(), 600u);
    std::vector<std::pair<uint64_t, bytes_t>> played;
    playback_seq_window_t sound(2, 0);
    sound.dispatcher().register_decoder(prot::sess_audio_frame_pkt_t::type_code,
                                        &base::prot::decode_packet<prot::sess_audio_frame_pkt_t>);
    uint8_t reserved = 0;
    ASSERT_EQ(sound.reserve(reserved), 0);  // a marker of the player's own
    base::shared_buffer_t data;
    uint64_t time = 0;
    int32_t code = 0;
    std::vector<uint8_t> numbers;
    while (reader.next(data, time, code) == recording_reader_t::record) {
        bytes_t b(data.data(), data.data() + data.size());
        played.emplace_back(time, b);
        if (b[0] == 0x12) {
            ASSERT_EQ(sound.process(b.data(), uint32_t(b.size())), 0);
            numbers.push_back(b[1]);
        }
    }
    EXPECT_EQ(played, live);
    ASSERT_EQ(numbers.size(), 30u);
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(numbers[i], i + 1);  // after the reserved 0
}

}  // namespace
}  // namespace recording
