#include "base/text/translation.h"

#include <cstdlib>
#include <cstring>

#include "base/text/string_view.h"

namespace base {

namespace {

// Calls `f(line, length)` for every non-empty run without CR or LF.
template <typename F>
void for_each_line(const string_t& text, F&& f) {
    const char* p = text.c_str();
    const uint32_t n = text.length();
    uint32_t start = 0;
    for (uint32_t i = 0; i <= n; ++i) {
        if (i == n || p[i] == '\r' || p[i] == '\n') {
            if (i > start)
                f(p + start, i - start);
            start = i + 1;
        }
    }
}

string_t trimmed(const char* p, uint32_t length) {
    string_view_t v = string_view_t::from_data(p, length);
    v.trim();
    return string_t::from_bytes(v.data() ? v.data() : "", v.length());
}

bool ends_with(const string_t& s, const char* suffix) {
    uint32_t k = uint32_t(std::strlen(suffix));
    return s.length() >= k && std::memcmp(s.c_str() + s.length() - k, suffix, k) == 0;
}

// Long lines are quoted in part: the log line must stay readable.
constexpr int quoted_line_max = 200;

}  // namespace

// ---- translation_table_t ----

translation_table_t::translation_table_t(const string_t& chosen, const string_t& english,
                                         const string_t& /*missing_keys_path*/)
    : logger_("translation") {
    parse(chosen);
    parse(english);
}

translation_table_t::~translation_table_t() = default;

void translation_table_t::parse(const string_t& text) {
    for_each_line(text, [&](const char* line, uint32_t length) {
        const void* eq = std::memchr(line, '=', length);
        if (eq == nullptr) {
            logger_.error("translation line without '=': '%.*s'",
                          quoted_line_max < int(length) ? quoted_line_max : int(length), line);
            return;
        }
        uint32_t key_length = uint32_t(static_cast<const char*>(eq) - line);
        string_t key = trimmed(line, key_length);
        if (index_.contains(key))
            return;
        string_t value = trimmed(line + key_length + 1, length - key_length - 1).unescape();
        index_.insert(key, uint32_t(entries_.size()));
        entries_.push_back(entry_t{std::move(key), std::move(value)});
    });
}

const string_t& translation_table_t::lookup(const string_t& key) const {
    if (const auto* node = index_.find(key))
        return entries_[node->value].value;
    logger_.warning("translation of '%s' not found", key.c_str());
    return fallback_;
}

// ---- link_table_t ----

link_table_t::link_table_t(const string_t& text, const string_t& locale)
    : logger_("links"), locale_(locale) {
    for_each_line(text, [&](const char* line, uint32_t length) { add_line(line, length); });
}

link_table_t::~link_table_t() = default;

void link_table_t::add_line(const char* line, uint32_t length) {
    const void* eq = std::memchr(line, '=', length);
    if (eq == nullptr) {
        logger_.error("link line without '=': '%.*s'",
                      quoted_line_max < int(length) ? quoted_line_max : int(length), line);
        return;
    }
    uint32_t key_length = uint32_t(static_cast<const char*>(eq) - line);
    string_t key = trimmed(line, key_length);
    if (!ends_with(key, ".href") || map_.contains(key))
        return;

    string_t value = string_t::from_bytes(line + key_length + 1, length - key_length - 1);
    int32_t at = value.find("${LOCALE}");
    if (at >= 0)
        value = value.substr(0, at) + locale_ + value.substr(uint32_t(at) + 9);
    value = trimmed(value.c_str(), value.length()).unescape();

    uri_t uri(value);
    if (uri.empty() || !uri.has(uri_scheme) || uri.get(uri_scheme) != "https")
        return;
    // A URL without a host (or with an empty one) leads nowhere: dropped
    // like any other refused line rather than failing the whole table.
    if (!uri.has(uri_host))
        return;
    string_t host = uri.get(uri_host);
    if (host.empty())
        return;
    if (host.find("quenlix") >= 0 && !ends_with(host, own_tld))
        return;
    map_.insert(key, uri);
}

uri_t link_table_t::lookup(const string_t& key) const {
    if (const auto* node = map_.find(key))
        return node->value;
    logger_.warning("link '%s' not found", key.c_str());
    return uri_t();
}

namespace {

// LANG up to (not including) the last `ch`; all of it when there is none.
string_t lang_before_last(const char* lang, char ch) {
    const char* p = std::strrchr(lang, ch);
    return p ? string_t::from_bytes(lang, uint32_t(p - lang)) : string_t(lang);
}

}  // namespace

string_t language_from_env() {
    const char* lang = std::getenv("LANG");
    if (lang == nullptr || *lang == 0)
        return string_t("en");
    string_t result = lang_before_last(lang, '_');
    if (result == "zh") {
        if (lang_before_last(lang, '.') != "zh_CN")
            result = "zh-cl";
    } else if (result == "pt") {
        if (lang_before_last(lang, '.') == "pt_BR")
            result = "pt-br";
    }
    return result;
}

}  // namespace base
