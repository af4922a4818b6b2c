#include "session/clipboard/clipboard.h"

#include <algorithm>

#include "base/crypto/zlib_stream.h"

namespace clipboard {

clipboard_port_t::~clipboard_port_t() = default;
clipboard_listener_t::~clipboard_listener_t() = default;

std::string clipboard_flags_text(uint32_t flags) {
    if ((flags & 3) == 3)
        return "text files";
    if (flags & clipboard_text)
        return "text";
    if (flags & clipboard_files)
        return "files";
    return "";
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        uint32_t code;
        int more;
        uint32_t least;
        if (lead < 0x80) {
            out.push_back(char16_t(lead));
            ++p;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            code = lead & 0x1f;
            more = 1;
            least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            code = lead & 0x0f;
            more = 2;
            least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            code = lead & 0x07;
            more = 3;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (end - p <= more)
            return std::nullopt;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xc0) != 0x80)
                return std::nullopt;
            code = code << 6 | (p[i] & 0x3f);
        }
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return std::nullopt;
        p += more + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(char16_t(0xd800 + (code >> 10)));
            out.push_back(char16_t(0xdc00 + (code & 0x3ff)));
        } else {
            out.push_back(char16_t(code));
        }
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent decoding; nullopt for a broken escape or one that gives NUL.
std::optional<std::string> unescape(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') {
            out.push_back(line[i]);
            continue;
        }
        if (i + 2 >= line.size())
            return std::nullopt;
        const int high = hex_value(line[i + 1]);
        const int low = hex_value(line[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return std::nullopt;
        out.push_back(char(high << 4 | low));
        i += 2;
    }
    return out;
}

}  // namespace

std::vector<base::string_t> parse_file_list(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (!lines.empty() && lines.front() == "x-special/nautilus-clipboard")
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](std::string_view l) { return l.rfind("file://", 0) != 0; }),
                    lines.end());
    std::vector<base::string_t> paths;
    for (std::string_view line : lines) {
        const std::optional<std::string> plain = unescape(line);
        if (!plain)
            continue;
        std::string_view path = *plain;
        if (path.rfind("file://", 0) == 0) {
            path.remove_prefix(7);
        } else if (const size_t scheme = path.find("://"); scheme != std::string_view::npos) {
            // "sftp://host/x" is no local path; "/a/b://c" is one.
            if (path.substr(0, scheme).find('/') == std::string_view::npos)
                continue;
        }
        if (!path.empty())
            paths.emplace_back(std::string(path).c_str());
    }
    return paths;
}

clipboard_t::clipboard_t(clipboard_port_t& port, uint32_t flags, const base::clock_source_t* clock)
    : logger_("clipboard"),
      port_(port),
      flags_(flags),
      throttle_(clock),
      alive_(std::make_shared<clipboard_t*>(this)) {}

clipboard_t::~clipboard_t() {
    alive_.reset();
    std::unique_lock lock(guard_mutex_);
    enabled_ = false;
    idle_.wait(lock, [this] { return running_ == 0; });
}

void clipboard_t::add_listener(clipboard_listener_t* listener) {
    bool first;
    {
        base::mutex_guard_t lock(list_mutex_);
        first = listeners_.empty();
        listeners_.push_back(listener);
    }
    if (first)
        watch();
}

void clipboard_t::remove_listener(clipboard_listener_t* listener) {
    bool last;
    {
        base::mutex_guard_t lock(list_mutex_);
        const size_t before = listeners_.size();
        std::erase(listeners_, listener);
        last = listeners_.size() < before && listeners_.empty();
    }
    if (last)
        unwatch();
}

bool clipboard_t::allows(uint32_t mask) const { return (flags_.load() & mask) == mask; }

uint32_t clipboard_t::flags() const { return flags_.load(); }

void clipboard_t::set_flags(uint32_t flags) {
    flags_.store(flags);
    const std::string text = clipboard_flags_text(flags);
    logger_.info("clipboard exchange: %s", text.empty() ? "nothing" : text.c_str());
}

bool clipboard_t::watching() const { return watching_.load(); }

void clipboard_t::watch() {
    if (port_.is_gui_thread()) {
        watch_here();
        return;
    }
    port_.post([alive = std::weak_ptr<clipboard_t*>(alive_)] {
        if (std::shared_ptr<clipboard_t*> self = alive.lock())
            (*self)->watch_here();
    });
}

void clipboard_t::unwatch() {
    if (port_.is_gui_thread()) {
        unwatch_here();
        return;
    }
    port_.invoke([this] { unwatch_here(); });
}

void clipboard_t::watch_here() {
    // A listener may have come and gone while this was posted.
    {
        base::mutex_guard_t lock(list_mutex_);
        if (listeners_.empty() || watching_.load())
            return;
    }
    port_.connect_owner_change(
        [this](const clipboard_port_t::window_t& owner) { on_owner_change(owner); });
    watching_.store(true);
    logger_.info("watching the clipboard");
}

void clipboard_t::unwatch_here() {
    if (!watching_.exchange(false))
        return;
    port_.disconnect_owner_change();
    logger_.info("no longer watching the clipboard");
}

void clipboard_t::on_owner_change(const clipboard_port_t::window_t& owner) {
    if (throttle_.elapsed_us() < owner_change_gap_us)
        return;
    throttle_.restart();
    const std::optional<clipboard_port_t::window_t> own = port_.own_window();
    if (own) {
        if (!own->present || !own->x11 || !owner.present || !owner.x11) {
            logger_.error("clipboard owner change without an X11 window: dropped");
            return;
        }
        if (own->xid == owner.xid) {
            // Set by this process from the peer's text: it must not go back.
            logger_.info("clipboard set by this process: not reported");
            return;
        }
        logger_.info("clipboard owner changed to window 0x%llx",
                     static_cast<unsigned long long>(owner.xid));
    } else {
        logger_.info("clipboard owner changed; this process has no clipboard widget");
    }
    // Answers may come after the monitor went: they find it gone.
    port_.request_targets(
        [alive = std::weak_ptr<clipboard_t*>(alive_)](const std::vector<std::string>* targets) {
            if (std::shared_ptr<clipboard_t*> self = alive.lock())
                (*self)->on_targets(targets);
        });
}

void clipboard_t::on_targets(const std::vector<std::string>* targets) {
    if (!targets)
        return;
    const auto has = [&](const char* name) {
        return std::find(targets->begin(), targets->end(), name) != targets->end();
    };
    const char* file_target = has("text/uri-list")                  ? "text/uri-list"
                              : has("x-special/gnome-copied-files") ? "x-special/gnome-copied-files"
                                                                    : nullptr;
    if (file_target) {
        logger_.info("the clipboard holds files");
        port_.request_text([alive = std::weak_ptr<clipboard_t*>(alive_),
                            fallback = std::string(file_target)](const char* text) {
            if (std::shared_ptr<clipboard_t*> self = alive.lock())
                (*self)->on_file_list(text, fallback);
        });
    } else {
        logger_.info("the clipboard holds %zu targets; asking for text", targets->size());
        port_.request_text([alive = std::weak_ptr<clipboard_t*>(alive_)](const char* text) {
            if (std::shared_ptr<clipboard_t*> self = alive.lock())
                (*self)->on_text(text);
        });
    }
}

void clipboard_t::on_text(const char* text) {
    if (!text)
        return;
    const std::optional<std::u16string> units = utf8_to_utf16(text);
    if (!units || units->empty())
        return;
    const uint64_t size = uint64_t(units->size()) * 2 + 2;
    if (size > max_text_bytes) {
        logger_.warning("a copied text of %llu bytes is above %u and is not sent",
                        static_cast<unsigned long long>(size), max_text_bytes);
        return;
    }
    clipboard_content_t content;
    content.format = clipboard_content_t::format_utf16;
    content.size = uint32_t(size);
    content.compressed = true;
    {
        base::deflate_stream_t deflate(content.data);
        // The text and its terminating zero unit.
        deflate.write(units->c_str(), int32_t(size));
        deflate.flush();
    }
    notify([&](clipboard_listener_t& l) { l.on_text(content); });
}

void clipboard_t::on_file_list(const char* text, const std::string& fallback) {
    if (!text) {
        if (fallback.empty())
            return;
        port_.request_contents(fallback, [alive = std::weak_ptr<clipboard_t*>(alive_),
                                          gnome = fallback != "text/uri-list"](const char* bytes) {
            std::shared_ptr<clipboard_t*> self = alive.lock();
            if (!self || !bytes)
                return;
            // GNOME's own target starts with the operation ("copy", "cut"),
            // as the nautilus text does after its header.
            const std::string list =
                gnome ? std::string("x-special/nautilus-clipboard\n") + bytes : std::string(bytes);
            (*self)->on_file_list(list.c_str(), std::string());
        });
        return;
    }
    const std::vector<base::string_t> paths = parse_file_list(text);
    if (paths.empty())
        return;
    notify([&](clipboard_listener_t& l) { l.on_files(paths); });
}

void clipboard_t::notify(const std::function<void(clipboard_listener_t&)>& call) {
    base::mutex_guard_t list(list_mutex_);
    {
        std::lock_guard lock(guard_mutex_);
        if (!enabled_)
            return;
        ++running_;
    }
    // A copy: a listener may remove itself from inside its call.
    const std::vector<clipboard_listener_t*> listeners = listeners_;
    for (clipboard_listener_t* listener : listeners)
        call(*listener);
    std::lock_guard lock(guard_mutex_);
    if (--running_ == 0)
        idle_.notify_all();
}

}  // namespace clipboard
