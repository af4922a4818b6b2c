// ui/account/message_persistence.h: how a GUI process keeps its in-app
// messages and channel states across runs: the texts of "qx.msg.data"
// (a version item, the store's language, one text form per message,
// joined by ";") and "qx.msg.channels_states" ("channel,state" items
// joined by ";"), and the pictures as PNG files below "msg_thumbnails" in
// the user's data folder, guarded against the user's other processes by
// flock. The message store reads and writes the settings; these
// functions build and read their texts and the files. (A reset removes
// "msg_thumbnails" with base::remove_tree, which never follows a link.)
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "ui/message_record.h"

namespace account {

constexpr const char* key_message_data = "qx.msg.data";
constexpr const char* key_channel_states = "qx.msg.channels_states";
constexpr uint32_t message_data_version = 5;
// A picture file above this is refused before anything is allocated for
// it (the file may have been planted by any process of the user).
constexpr uint64_t max_picture_bytes = 8u << 20;

// Messages by channel, one each.
using message_table_t = std::map<uint32_t, ui::inapp_message_t>;
// Channel to state: 0 disabled, 1 open, 2 closed by the user.
using channel_states_t = std::map<uint32_t, uint32_t>;

// "<data folder>/msg_thumbnails/<channel>", both folders made (0700) when
// missing.
base::string_t message_thumbnail_folder(const base::string_t& data_folder, uint32_t channel);
// The picture file of a message: the hex form of its id and ".png" in its
// channel's folder.
base::string_t message_picture_path(const base::string_t& data_folder,
                                    const ui::inapp_message_t& message);
// The whole file under a shared lock. Throws base::exception_t when it
// cannot be opened, locked or read, is empty, or is larger than
// max_picture_bytes.
base::shared_buffer_t read_picture_file(const base::string_t& path);
// Replaces the file's bytes (0644) under an exclusive lock; throws
// base::exception_t.
void write_picture_file(const base::string_t& path, const base::shared_buffer_t& bytes);

// What the last save built: each message's line with the message it came
// from, by channel, the language and the whole text. A save after one
// channel's answer builds only that channel's line again; a save of an
// unchanged table builds nothing.
struct saved_line_t {
    ui::inapp_message_t message;
    std::string line;
};
struct saved_text_t {
    std::map<uint32_t, saved_line_t> lines;
    base::string_t language;
    base::string_t text;
};

// The value of "qx.msg.data" for `table`, writing each picture first; a
// message whose picture cannot be written is logged and left out. An
// empty table gives the empty text.
base::string_t save_messages_text(const message_table_t& table, const base::string_t& language,
                                  const base::string_t& data_folder, const base::logger_t& logger);
// The same, reusing and then holding `saved` (the reference is to
// saved.text).
const base::string_t& save_messages_text(const message_table_t& table,
                                         const base::string_t& language,
                                         const base::string_t& data_folder,
                                         const base::logger_t& logger, saved_text_t& saved);

enum class load_outcome_t {
    nothing,  // the value is empty: the table stays as it is
    loaded,   // `table` holds what was saved
    reset,    // another version or language: the store starts afresh
};
// Reads a value of "qx.msg.data" into `table` (replaced only when
// loaded). Records that do not parse, or whose picture cannot be read,
// are logged and dropped; a later record of a channel replaces an earlier.
load_outcome_t load_messages_text(const base::string_t& text, const base::string_t& language,
                                  const base::string_t& data_folder, message_table_t& table,
                                  const base::logger_t& logger);

base::string_t channel_states_text(const channel_states_t& states);
// Items that are not two numbers are logged and skipped; a later item of
// a channel replaces an earlier one.
channel_states_t read_channel_states(const base::string_t& text, const base::logger_t& logger);

}  // namespace account
