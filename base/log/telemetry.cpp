// base/log/telemetry.cpp: the recorder that records nothing, and the
// parameter map of an event with its text and JSON forms.
#include "base/log/telemetry.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "base/text/string.h"

namespace base {

namespace {

std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

// Parts of `text` between `separator`s, empty parts skipped.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        const std::string part =
            text.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!part.empty())
            parts.push_back(part);
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

telemetry_t::telemetry_t() = default;
telemetry_t::~telemetry_t() = default;

void telemetry_t::log_event(uint16_t, const string_t&, const string_t&) {}

void telemetry_t::log_event_params(uint16_t category, const string_t& name,
                                   const telemetry_params_t& parameters) {
    log_event(category, name, parameters.text());
}

void telemetry_t::record(const char*) {}

uint32_t telemetry_t::consent() const { return 0; }

uint32_t telemetry_t::set_consent(uint32_t) { return 0; }

void telemetry_t::log_event_once(uint16_t category, const string_t& name,
                                 const string_t& parameters) {
    log_event_once(category, name, telemetry_params_t::parse(parameters));
}

void telemetry_t::log_event_once(uint16_t category, const string_t& name,
                                 const telemetry_params_t& parameters) {
    if (!active())
        return;
    // Held while the event goes out, so two threads cannot both send it.
    std::lock_guard<std::mutex> hold(once_lock_);
    if (!once_seen_.emplace(category, std::string(name.c_str())).second)
        return;
    log_event_params(category, name, parameters);
}

telemetry_params_t::telemetry_params_t(const string_t& key, const string_t& value) {
    items_.emplace(key.c_str(), value.c_str());
}

telemetry_params_t telemetry_params_t::parse(const string_t& text) {
    telemetry_params_t out;
    for (const std::string& raw : split(trimmed(text.c_str()), ';')) {
        const std::string part = trimmed(raw);
        if (part.empty())
            continue;
        const size_t eq = part.find('=');
        if (eq == std::string::npos)
            out.items_.emplace(part, "ud");
        else
            out.items_.emplace(trimmed(part.substr(0, eq)), trimmed(part.substr(eq + 1)));
    }
    return out;
}

void telemetry_params_t::add(const char* key, const string_t& value) {
    auto [it, inserted] = items_.emplace(key, value.c_str());
    if (!inserted)
        it->second += std::string(",") + value.c_str();
}

void telemetry_params_t::add(const char* key, uint32_t value) {
    add(key, string_t::format("%u", value));
}

string_t telemetry_params_t::text() const {
    std::string out;
    for (const auto& [key, value] : items_) {
        if (!out.empty())
            out += ';';
        out += key + '=' + value;
    }
    return string_t(out.c_str());
}

string_t telemetry_params_t::to_json() const {
    if (items_.empty())
        return string_t("{}");
    std::string out = "{\n";
    for (const auto& [key, value] : items_) {
        out += '"';
        out += string_t(key.c_str()).escape().c_str();
        out += "\":\"";
        out += string_t(value.c_str()).escape().c_str();
        out += "\",\n";
    }
    out.resize(out.size() - 2);
    out += "\n}";
    return string_t(out.c_str());
}

bool telemetry_params_t::from_json(const string_t& text) {
    std::string t = trimmed(text.c_str());
    std::erase(t, '\n');
    const size_t open = t.find('{');
    const size_t close = t.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    // Quoted key, ':', quoted value; pairs apart by ',' (what to_json
    // writes) or ';'. Quotes are found past their escapes, so keys and
    // values may hold ',', ':' and ';'.
    const std::string body = t.substr(open + 1, close - open - 1);
    size_t at = 0;
    auto skip = [&](const char* set) {
        while (at < body.size() && (std::isspace(static_cast<unsigned char>(body[at])) ||
                                    std::strchr(set, body[at]) != nullptr))
            ++at;
    };
    auto quoted = [&](std::string& out) {
        if (at >= body.size() || body[at] != '"')
            return false;
        size_t end = at + 1;
        while (end < body.size() && body[end] != '"')
            end += body[end] == '\\' ? 2 : 1;
        if (end >= body.size())
            return false;
        out = string_t(body.substr(at + 1, end - at - 1).c_str()).unescape().c_str();
        at = end + 1;
        return true;
    };
    for (;;) {
        skip(",;");
        if (at >= body.size())
            return true;
        std::string key;
        std::string value;
        if (!quoted(key))
            return false;
        skip("");
        if (at >= body.size() || body[at] != ':')
            return false;
        ++at;
        skip("");
        if (!quoted(value))
            return false;
        items_[key] = value;
    }
}

}  // namespace base
