#include "ui/account/message_persistence.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/system/folders.h"
#include "base/text/string_containers.h"

namespace account {

namespace {

// Closes and unlocks on every path out.
class locked_file_t {
public:
    locked_file_t(const base::string_t& path, int flags, mode_t mode, int lock) : path_(path) {
        fd_ = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd_ < 0)
            fail("Could not open image file (%s).");
        int rc;
        do {
            rc = ::flock(fd_, lock);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0)
            fail("Could not lock image file (%s).");
        locked_ = true;
    }
    locked_file_t(const locked_file_t&) = delete;
    locked_file_t& operator=(const locked_file_t&) = delete;
    ~locked_file_t() {
        if (locked_)
            (void)::flock(fd_, LOCK_UN);
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    [[noreturn]] void fail(const char* format) const {
        throw base::exception_t(base::string_t::format(format, path_.c_str()));
    }

private:
    base::string_t path_;
    int fd_ = -1;
    bool locked_ = false;
};

base::string_t hex_of(const base::string_t& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const char* p = text.c_str();
    for (uint32_t i = 0; i < text.length(); ++i) {
        out += digits[uint8_t(p[i]) >> 4];
        out += digits[uint8_t(p[i]) & 15];
    }
    out += "00";
    return out.c_str();
}

void make_folder(const base::string_t& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw base::exception_t(base::string_t::format("Could not create the folder %s: %s",
                                                       path.c_str(), std::strerror(errno)));
}

}  // namespace

base::string_t message_thumbnail_folder(const base::string_t& data_folder, uint32_t channel) {
    // Without a data folder of its own the store would make its picture
    // folders below the file system's root (or wherever it was started).
    if (data_folder.empty() || data_folder.c_str()[0] != '/')
        throw base::exception_t(base::string_t::format(
            "No data folder for message pictures (\"%s\").", data_folder.c_str()));
    (void)base::make_directories(data_folder);
    const base::string_t top = data_folder + "/msg_thumbnails";
    make_folder(top);
    const base::string_t folder = top + base::string_t::format("/%u", channel);
    make_folder(folder);
    return folder;
}

base::string_t message_picture_path(const base::string_t& data_folder,
                                    const ui::inapp_message_t& message) {
    return message_thumbnail_folder(data_folder, message.channel) + "/" + hex_of(message.id) +
           ".png";
}

base::shared_buffer_t read_picture_file(const base::string_t& path) {
    locked_file_t file(path, O_RDONLY, 0, LOCK_SH);
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0)
        file.fail("Could not read image file (%s).");
    if (st.st_size == 0)
        file.fail("Image file is empty (%s).");
    // Before any allocation: a huge file must not cost its size in memory.
    if (uint64_t(st.st_size) > max_picture_bytes)
        throw base::exception_t(base::string_t::format(
            "Image file is larger than %llu bytes (%s).",
            static_cast<unsigned long long>(max_picture_bytes), path.c_str()));
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    if (got != bytes.size())
        file.fail("Could not read image file (%s).");
    return base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size()));
}

void write_picture_file(const base::string_t& path, const base::shared_buffer_t& bytes) {
    locked_file_t file(path, O_RDWR | O_CREAT, 0644, LOCK_EX);
    if (::ftruncate(file.fd(), 0) != 0)
        file.fail("Could not write image file (%s).");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            file.fail("Could not write image file (%s).");
        done += size_t(n);
    }
}

namespace {

bool same_bytes(const base::string_t& a, const base::string_t& b) {
    return a.length() == b.length() && memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

// Whether `a` gives the very line of `b`: every field the text form holds,
// byte for byte (a text may hold a zero byte before its end), and the
// parameters in the same order. The field most likely to differ first.
bool same_line(const ui::inapp_message_t& a, const ui::inapp_message_t& b) {
    if (a.expiry != b.expiry || a.channel != b.channel || a.kind != b.kind ||
        a.value0 != b.value0 || a.title_color != b.title_color || a.text_color != b.text_color ||
        a.extra_color != b.extra_color || a.display_flags != b.display_flags ||
        a.report_flags != b.report_flags || a.value1 != b.value1 || a.delay_s != b.delay_s ||
        a.width != b.width || a.height != b.height)
        return false;
    if (!same_bytes(a.id, b.id) || !same_bytes(a.language, b.language) ||
        !same_bytes(a.title, b.title) || !same_bytes(a.text, b.text) ||
        !same_bytes(a.link, b.link) || !same_bytes(a.tracking_id, b.tracking_id) ||
        a.parameters.count() != b.parameters.count())
        return false;
    auto other = b.parameters.begin();
    for (const auto& node : a.parameters) {
        if (!same_bytes(node.key, other->key) || !same_bytes(node.value, other->value))
            return false;
        ++other;
    }
    return true;
}

}  // namespace

base::string_t save_messages_text(const message_table_t& table, const base::string_t& language,
                                  const base::string_t& data_folder, const base::logger_t& logger) {
    saved_text_t fresh;
    return save_messages_text(table, language, data_folder, logger, fresh);
}

const base::string_t& save_messages_text(const message_table_t& table,
                                         const base::string_t& language,
                                         const base::string_t& data_folder,
                                         const base::logger_t& logger, saved_text_t& saved) {
    if (table.empty()) {
        saved = saved_text_t();
        return saved.text;
    }
    // The held text stands when every message gives its held line, no
    // other line is held and the language is the same.
    bool unchanged = !saved.text.empty() && saved.lines.size() == table.size() &&
                     same_bytes(saved.language, language);
    std::vector<const std::string*> parts;
    parts.reserve(table.size());
    size_t length = 0;
    for (const auto& [channel, message] : table) {
        try {
            if (message.picture.size() > 0 && !message.id.empty())
                write_picture_file(message_picture_path(data_folder, message), message.picture);
        } catch (const base::exception_t& e) {
            logger.warning("message %s of channel %u not saved: %s", message.id.c_str(), channel,
                           e.message().c_str());
            // Built again once its picture can be written.
            saved.lines.erase(channel);
            unchanged = false;
            continue;
        }
        auto held = saved.lines.find(channel);
        if (held == saved.lines.end() || !same_line(held->second.message, message)) {
            const base::string_t line = message.to_text();
            held = saved.lines
                       .insert_or_assign(
                           channel, saved_line_t{message, std::string(line.c_str(), line.length())})
                       .first;
            unchanged = false;
        }
        parts.push_back(&held->second.line);
        length += held->second.line.size() + 1;
    }
    if (saved.lines.size() != parts.size()) {
        // Lines of channels the table no longer holds go.
        for (auto it = saved.lines.begin(); it != saved.lines.end();)
            it = table.count(it->first) ? std::next(it) : saved.lines.erase(it);
    }
    if (unchanged)
        return saved.text;
    std::string out;
    out.reserve(length + 16 + language.length());
    out = "version=";
    out += std::to_string(message_data_version);
    out += ';';
    out.append(language.c_str(), language.length());
    for (const std::string* line : parts) {
        out += ';';
        out += *line;
    }
    saved.language = language;
    saved.text = base::string_t::from_bytes(out.data(), uint32_t(out.size()));
    return saved.text;
}

load_outcome_t load_messages_text(const base::string_t& text, const base::string_t& language,
                                  const base::string_t& data_folder, message_table_t& table,
                                  const base::logger_t& logger) {
    if (text.empty())
        return load_outcome_t::nothing;
    base::string_array_t items;
    base::split(text, items, ';', true);
    const base::string_t version = items.count() > 0 ? items[0] : base::string_t();
    uint32_t number = 0;
    const std::string head = version.c_str();
    if (head.rfind("version=", 0) != 0 ||
        !base::string_to_u32(base::string_t(head.substr(8).c_str()), number) ||
        number != message_data_version) {
        logger.info("saved messages of another version (\"%s\"): starting afresh", version.c_str());
        return load_outcome_t::reset;
    }
    const base::string_t saved = items.count() > 1 ? items[1] : base::string_t();
    if (saved != language) {
        logger.info("saved messages are in \"%s\", the messages now in \"%s\": starting afresh",
                    saved.c_str(), language.c_str());
        return load_outcome_t::reset;
    }
    message_table_t loaded;
    for (uint32_t i = 2; i < items.count(); ++i) {
        try {
            ui::inapp_message_t message = ui::inapp_message_t::from_text(items[i]);
            if (message.kind != ui::inapp_message_t::kind_text)
                message.picture = read_picture_file(message_picture_path(data_folder, message));
            const uint32_t channel = message.channel;
            loaded[channel] = std::move(message);
        } catch (const base::exception_t& e) {
            logger.warning("a saved message is dropped: %s", e.message().c_str());
        }
    }
    table.swap(loaded);
    return load_outcome_t::loaded;
}

base::string_t channel_states_text(const channel_states_t& states) {
    base::string_list_t items;
    for (const auto& [channel, state] : states)
        items.append(base::string_t::format("%u,%u", channel, state));
    return ui::string_list_join(items, ";");
}

channel_states_t read_channel_states(const base::string_t& text, const base::logger_t& logger) {
    channel_states_t states;
    base::string_array_t items;
    base::split(text, items, ';', false);
    for (uint32_t i = 0; i < items.count(); ++i) {
        base::string_array_t parts;
        base::split(items[i], parts, ',', false);
        if (parts.count() != 2) {
            logger.warning("channel state \"%s\" skipped: not a channel and a state",
                           items[i].c_str());
            continue;
        }
        uint32_t channel = 0, state = 0;
        if (!base::string_to_u32(parts[0], channel) || !base::string_to_u32(parts[1], state)) {
            const base::string_t bad = base::string_to_u32(parts[0], channel) ? parts[1] : parts[0];
            logger.warning("%s", base::strconv_exception_t(bad, "uint32_t").message().c_str());
            continue;
        }
        states[channel] = state;
    }
    return states;
}

}  // namespace account
