// prot/transfer_packets.h: clipboard contents and clipboard file transfers,
// encoded audio frames, and the requests and responses of the file
// transfer protocol. Records of the file layer travel as elements
// (prot/session_records.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/session_packet.h"
#include "prot/session_records.h"

namespace prot {

// A path as file packets write it: every backslash a slash.
base::string_t wire_path(const base::string_t& path);

// 0x11 both ways, between the clipboard components of the two ends (the
// service builds it from its local processes' requests too): one
// clipboard item.
class sess_clipboard_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x11;
    sess_clipboard_pkt_t();
    explicit sess_clipboard_pkt_t(const clipboard_item_t& item);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    clipboard_item_t item;
};
using clipboard_pkt_t = sess_clipboard_pkt_t;

// One file of a clipboard file list; `times` travel in the trailing block.
struct clip_file_entry_t {
    base::string_t name;
    uint64_t size = 0;
    uint32_t attributes = 0;
    std::array<uint64_t, 3> times{};
};

// 0x17 both ways, between the clipboard components of the two ends (the
// service builds it too): the clipboard's file list. Kind 0 empty, 1 and 2
// the transfer id alone, 3 the id and the entries, then the time block that
// older peers leave out.
class sess_clip_file_list_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x17;
    static constexpr uint8_t kind_full = 3;
    sess_clip_file_list_pkt_t();
    sess_clip_file_list_pkt_t(uint8_t kind, uint64_t transfer_id);
    void serialise(base::prot::data_writer_t& writer) const override;
    // Entry counts beyond the bytes left fail the reader unallocated.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint64_t transfer_id = 0;
    std::vector<clip_file_entry_t> entries;
    bool has_times = true;  // false when a kind-3 list came without them
};
using clipboard_files_pkt_t = sess_clip_file_list_pkt_t;

// A file description of 0x16 and 0x19: the path (written with slashes)
// and two values.
struct clip_file_description_t {
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    base::string_t path;
    uint64_t value_a = 0;
    uint64_t value_b = 0;
};

// 0x16, between the two ends of a session: the answer to a clipboard
// file request (0x17), by kind; other kinds carry the ids alone.
class sess_clip_file_data_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x16;
    static constexpr uint8_t kind_part_bytes = 0;   // a part with its bytes
    static constexpr uint8_t kind_part_number = 2;  // a part number only
    static constexpr uint8_t kind_description = 3;  // a file description
    sess_clip_file_data_pkt_t();
    sess_clip_file_data_pkt_t(uint8_t kind, uint64_t transfer_id, uint32_t request_id);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint64_t transfer_id = 0;
    uint32_t request_id = 0;
    uint32_t part_value = 0;
    base::shared_buffer_t data;
    clip_file_description_t description;
};

// 0x19: a request for clipboard file data, with an optional description.
class sess_clip_file_request_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x19;
    sess_clip_file_request_pkt_t();
    sess_clip_file_request_pkt_t(uint64_t transfer_id, uint32_t request_id, uint32_t part_value);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t transfer_id = 0;
    uint32_t request_id = 0;
    uint32_t part_value = 0;
    bool has_description = false;
    clip_file_description_t description;
};

// 0x12 both ways, an audio sender (or the recording player) to the audio
// receiver of the other end: one encoded audio frame.
class sess_audio_frame_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x12;
    sess_audio_frame_pkt_t();
    sess_audio_frame_pkt_t(uint8_t sequence, const base::shared_buffer_t& frame);
    void serialise(base::prot::data_writer_t& writer) const override;
    // A length beyond the bytes left fails the reader unallocated.
    void deserialise(base::prot::data_reader_t& reader) override;

    base::shared_buffer_t frame;
};

// 0x28: a file transfer request; the body depends on `request` (see the
// writer). Numbers are varints; paths and names go out with slashes.
class sess_file_request_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x28;
    // Kinds of `request`: a browsing client asks with 2, 4, 6, 8, 10 and
    // 12 to 15, 17, 19 and 20; the file server's jobs answer with 3, 5, 7,
    // 9, 11, 16 and 18.
    static constexpr uint8_t request_list = 2;           // the current folder's entries
    static constexpr uint8_t request_listing = 3;        // answer: a folder's entries
    static constexpr uint8_t request_change = 4;         // go to `path`
    static constexpr uint8_t request_folder = 5;         // answer: the folder now shown
    static constexpr uint8_t request_current = 6;        // which folder is shown
    static constexpr uint8_t request_current_reply = 7;  // answer: that folder
    static constexpr uint8_t request_expand = 8;         // the entries below `names`
    static constexpr uint8_t request_entries = 9;        // answer: the expanded entries
    static constexpr uint8_t request_read = 10;          // a piece of an open file
    static constexpr uint8_t request_piece = 11;         // answer: the piece's bytes
    static constexpr uint8_t request_cancel = 12;        // stop the job `request_id`
    static constexpr uint8_t request_offer = 13;         // files offered for copying
    static constexpr uint8_t request_delete = 14;        // delete `names` below `path`
    static constexpr uint8_t request_make = 15;          // make the folder `path`
    static constexpr uint8_t request_made = 16;          // answer: the folder made
    static constexpr uint8_t request_rename = 17;        // rename `path` to `target`
    static constexpr uint8_t request_renamed = 18;       // answer: the rename's result
    static constexpr uint8_t request_special = 19;       // a special folder by `value_c`
    static constexpr uint8_t request_close = 20;         // close the file `value_a`
    // The list of kinds 3 and 9: file entries.
    static constexpr element_kind_t list_kind = element_kind_t::file_entry;
    sess_file_request_pkt_t();
    sess_file_request_pkt_t(uint8_t sequence, uint8_t request, uint32_t request_id);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    // Kinds the transfer jobs send (3, 5, 7, 9, 11, 16, 18) and the kinds
    // the file server's clients send that the file layer tests for (2, 4,
    // 6, 8, 10, 12 to 15, 17, 19).
    static bool is_job_request(uint8_t request);
    static bool is_server_request(uint8_t request);
    // The reply kind that answers `request` with a code (3, 5, 7, 9, 11,
    // 16 or 18); 0 for a request answered by none.
    static uint8_t reply_kind_of(uint8_t request);

    uint8_t request = 0;
    uint32_t request_id = 0;
    uint32_t handle = 0;
    uint32_t value_a = 0;
    uint32_t value_b = 0;
    uint32_t value_c = 0;
    uint64_t offset = 0;
    base::shared_buffer_t data;
    uint8_t flag = 0;
    base::string_t path;
    base::string_t target;
    std::vector<base::string_t> names;
    element_list_t elements;
};
using file_request_pkt_t = sess_file_request_pkt_t;

// 0x29, between the two ends of a session (and to the controlled side's
// tray): the answer to a file request 0x28, or an event of a transfer;
// the body depends on `response`.
class sess_file_response_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x29;
    static constexpr uint8_t response_event = 0;     // a job record
    static constexpr uint8_t response_conflict = 1;  // a conflict's decision
    static constexpr uint8_t response_watch = 2;     // the peer's changes wanted
    static constexpr uint8_t response_unwatch = 3;   // no more changes
    static constexpr uint8_t response_entries = 4;   // a list of file entries
    static constexpr uint8_t response_cancel = 5;    // cancel the job number_a
    static constexpr uint8_t response_delete = 6;    // a deletion's decision
    static constexpr uint8_t response_action = 7;    // lists[0] and items
    sess_file_response_pkt_t();
    sess_file_response_pkt_t(uint8_t sequence, uint8_t response);
    void serialise(base::prot::data_writer_t& writer) const override;
    // Kinds 0, 4 and 7 need the factories of their elements.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t response = 0;
    uint8_t result = 0;
    uint32_t number_a = 0;
    uint32_t number_b = 0;
    uint32_t number_c = 0;
    bool flag = false;
    element_ref_t entry;                  // kind 0: a job record
    std::array<element_list_t, 3> lists;  // kind 4: file entries; kind 7: lists[0], items
};
using file_list_pkt_t = sess_file_response_pkt_t;

}  // namespace prot
