#include "relay/relay_telemetry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/errors/result.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "relay/relay_codec.h"

namespace relay {

namespace {

constexpr uint8_t kind_hello = 1;
constexpr uint8_t kind_batch = 2;
constexpr uint8_t kind_consents = 5;

// A JSON string: quotes, backslashes and control bytes escaped, other
// bytes as they are.
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char code[8];
            snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

bool parse_number(const std::string& token, uint32_t max, uint32_t& out) {
    if (token.empty())
        return false;
    char* end = nullptr;
    const unsigned long long v = strtoull(token.c_str(), &end, 0);
    if (*end != '\0' || token[0] == '-' || v > max)
        return false;
    out = uint32_t(v);
    return true;
}

// One consent record as a log line; `echo` gets its bytes back.
std::string consent_line(base::prot::data_reader_t& r, base::prot::data_writer_t& echo) {
    uint32_t cid = 0;
    uint16_t user = 0;
    uint64_t time = 0;
    uint32_t consent = 0;
    r.read_u32(cid);
    r.read_u16(user);
    r.read_u64(time);
    r.read_u32(consent);
    echo.write_u32(cid);
    echo.write_u16(user);
    echo.write_u64(time);
    echo.write_u32(consent);
    char line[160];
    snprintf(line, sizeof line,
             "{\"kind\":\"consent\",\"cid\":%u,\"user\":%u,\"time\":%" PRIu64 ",\"consent\":%u}\n",
             cid, unsigned(user), time, consent);
    return line;
}

}  // namespace

bool parse_telemetry_rules(const std::string& text, std::vector<telemetry_rule_line_t>& out,
                           std::string& error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty() || w[0][0] == '#')
            continue;
        uint32_t v[5] = {};
        bool ok = w.size() == 5;
        for (size_t i = 0; ok && i < 5; ++i)
            ok = parse_number(w[i], i < 4 ? 255 : UINT32_MAX, v[i]);
        if (!ok) {
            error = "line " + std::to_string(number) +
                    ": want \"kind category subcategory level mask\"";
            return false;
        }
        out.push_back({uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3]), v[4]});
    }
    return true;
}

telemetry_server_t::telemetry_server_t(std::string dir, std::vector<telemetry_rule_line_t> rules)
    : dir_(std::move(dir)), rules_(std::move(rules)) {}

void telemetry_server_t::append(uint32_t client, const std::string& lines) const {
    if (dir_.empty() || lines.empty())
        return;
    (void)mkdir(dir_.c_str(), 0700);
    const std::string path = dir_ + "/" + std::to_string(client) + ".log";
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    size_t done = 0;
    while (done < lines.size()) {
        const ssize_t n = ::write(fd, lines.data() + done, lines.size() - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
}

base::shared_buffer_t telemetry_server_t::answer(uint32_t client, uint32_t request_id,
                                                 base::prot::data_reader_t& r) {
    uint8_t kind = 0;
    r.read_u8(kind);
    frame_builder_t f(0x41);
    auto head = [&](uint8_t answer_kind) {
        f.out().write_u8(0);
        f.out().write_u32(request_id);
        result_t(vexnet_success).write_vexnet(f.out());
        f.out().write_u8(answer_kind);
    };
    switch (kind) {
    case kind_hello: {
        uint16_t major = 0, minor = 0, patch = 0;
        uint32_t reserved = 0, consent = 0;
        bool flag = false;
        base::string_t edition, os, fourth, text;
        base::shared_buffer_t data;
        r.read_u16(major);
        r.read_u16(minor);
        r.read_u16(patch);
        r.read_u32(reserved);
        r.read_u32(consent);
        r.read_bool(flag);
        r.read_sized_string(edition);
        uint8_t platform = 0;
        r.read_u8(platform);
        r.read_sized_string(os);
        r.read_sized_string(fourth);
        r.read_sized_string(text);
        r.read_shared_buffer(data);
        if (r.failed())
            return {};
        char version[64];
        snprintf(version, sizeof version, "%u.%u.%u", major, minor, patch);
        append(client, std::string("{\"kind\":\"hello\",\"version\":\"") + version +
                           "\",\"consent\":" + std::to_string(consent) +
                           ",\"edition\":" + json_text(edition.c_str()) + ",\"platform\":" +
                           std::to_string(platform) + ",\"os\":" + json_text(os.c_str()) + "}\n");
        head(3);
        f.out().write_u8(0);
        f.out().write_u32(0);
        const uint16_t count = uint16_t(std::min<size_t>(rules_.size(), 0xffff));
        f.out().write_u16(count);
        for (uint16_t i = 0; i < count; ++i) {
            const telemetry_rule_line_t& rule = rules_[i];
            f.out().write_u8(rule.kind);
            f.out().write_u8(rule.category);
            f.out().write_u8(rule.subcategory);
            f.out().write_u8(rule.level);
            f.out().write_u32(rule.mask);
        }
        return f.take();
    }
    case kind_batch: {
        uint8_t batch_byte = 0;
        base::shared_buffer_t batch;
        r.read_u8(batch_byte);
        r.read_shared_buffer(batch);
        if (r.failed())
            return {};
        // Every whole event of the batch; a cut one ends it.
        std::string lines;
        base::prot::data_reader_be_t events(batch.data(), batch.size());
        while (events.remaining() != 0) {
            uint64_t time = 0;
            uint16_t seq = 0, user = 0, process = 0;
            uint32_t cid = 0;
            uint8_t category = 0, subcategory = 0;
            base::string_t name, params;
            events.read_u64(time);
            events.read_u16(seq);
            events.read_u32(cid);
            events.read_u16(user);
            events.read_u16(process);
            events.read_u8(category);
            events.read_u8(subcategory);
            events.read_sized_string(name);
            events.read_sized_string(params);
            if (events.failed())
                break;
            char fixed[200];
            snprintf(fixed, sizeof fixed,
                     "{\"kind\":\"event\",\"time\":%" PRIu64
                     ",\"seq\":%u,\"cid\":%u,\"user\":%u,\"process\":%u,\"category\":%u,"
                     "\"subcategory\":%u,\"name\":",
                     time, unsigned(seq), cid, unsigned(user), unsigned(process),
                     unsigned(category), unsigned(subcategory));
            lines += fixed + json_text(name.c_str()) + ",\"params\":" + json_text(params.c_str()) +
                     "}\n";
        }
        append(client, lines);
        head(4);
        f.out().write_u32(++batches_);
        return f.take();
    }
    case kind_consents: {
        uint16_t count = 0;
        r.read_u16(count);
        std::string lines;
        base::prot::byte_buffer_t echoed;
        base::prot::data_writer_be_t echo(echoed);
        uint16_t taken = 0;
        for (uint16_t i = 0; i < count && !r.failed(); ++i) {
            std::string line = consent_line(r, echo);
            if (r.failed())
                break;
            lines += line;
            ++taken;
        }
        if (r.failed())
            return {};
        append(client, lines);
        head(6);
        f.out().write_u32(0);
        f.out().write_u16(taken);
        f.out().write_bytes(echoed.read_pointer(), echoed.readable());
        return f.take();
    }
    default: return {};
    }
}

}  // namespace relay
