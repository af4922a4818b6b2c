#include "account/gui/message_persistence.h"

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

base::string_t save_messages_text(const message_table_t& table, const base::string_t& language,
                                  const base::string_t& data_folder, const base::logger_t& logger) {
    if (table.empty())
        return base::string_t();
    base::string_list_t items;
    items.append(base::string_t::format("version=%u", message_data_version));
    items.append(language);
    for (const auto& [channel, message] : table) {
        try {
            if (message.picture.size() > 0 && !message.id.empty())
                write_picture_file(message_picture_path(data_folder, message), message.picture);
            items.append(message.to_text());
        } catch (const base::exception_t& e) {
            logger.warning("message %s of channel %u not saved: %s", message.id.c_str(), channel,
                           e.message().c_str());
        }
    }
    return ui::string_list_join(items, ";");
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
