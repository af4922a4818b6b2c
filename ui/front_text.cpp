// ui/front_text.cpp
#include "ui/front_text.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "ui/gui_app.h"
#include "ui/internal/config_text.h"
#include "ui/standins/account_info.h"

namespace ui {
namespace {

std::atomic<bool> installation_flag{false};

const base::logger_t& text_log() {
    static const base::logger_t log("front_text");
    return log;
}

bool starts_with(const base::string_t& text, const char* prefix) {
    return strncmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A value after "=": decimal digits or "#" and hexadecimal digits (none
// reads as 0). False for any other byte and for a value above 0xFFFFFFFE,
// which would read as "not given" or lose its high bits.
bool parse_limit_value(const char* value, uint32_t& out) {
    if (*value == '\0')
        return false;
    const bool hex = value[0] == '#';
    const char* digits = hex ? value + 1 : value;
    for (const char* p = digits; *p; ++p)
        if (!(hex ? is_hex(*p) : (*p >= '0' && *p <= '9')))
            return false;
    uint64_t v = 0;
    for (const char* p = digits; *p; ++p) {
        const uint64_t d =
            hex ? uint64_t(*p <= '9' ? *p - '0' : (*p | 0x20) - 'a' + 10) : uint64_t(*p - '0');
        v = v * (hex ? 16 : 10) + d;
        if (v >= 0xFFFFFFFFull)
            return false;
    }
    out = uint32_t(v);
    return true;
}

// Puts `values` in place of the successive "%s" of a translated text. The
// text never reaches printf, so a translation with another conversion in
// it cannot read beyond the arguments.
base::string_t fill(const base::string_t& text, std::initializer_list<const char*> values) {
    base::string_t out;
    auto next = values.begin();
    for (const char* p = text.c_str(); *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && next != values.end()) {
            out.append(*next++);
            ++p;
        } else {
            out.append(p, 1);
        }
    }
    return out;
}

}  // namespace

account_info_source_t::~account_info_source_t() = default;

const char* product_name() { return "Quenlix"; }

base::string_t window_title(const base::config_store_t& config) {
    base::string_t title;
    if (config.get_from(base::config_store_t::all_layers, base::string_t("qx.ui.window_title"),
                        title, nullptr, nullptr) &&
        !title.empty())
        return title;
    return base::string_t(product_name());
}

bool text_has_at(const base::string_t& text) {
    return memchr(text.c_str(), '@', text.length()) != nullptr;
}

bool alias_is_registered(const base::config_store_t& config) {
    config_text_t alias(config, base::string_t("qx.vexnet.alias"));
    return text_has_at(alias.load());
}

bool alias_choice_available(const base::config_store_t* config) {
    if (config == nullptr || alias_is_registered(*config))
        return false;
    return installation_flag_get();
}

void installation_flag_set(bool installed) { installation_flag.store(installed); }
bool installation_flag_get() { return installation_flag.load(); }

bool is_web_link(const base::string_t& text) {
    base::string_t lower = text;
    lower.to_lower();
    const bool web =
        lower.find(base::string_t("https://")) == 0 || lower.find(base::string_t("http://")) == 0;
    if (!web)
        return false;
    for (uint32_t i = 0; i < text.length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text.c_str()[i]);
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

bool parse_bandwidth_limit(const base::string_t& text, uint32_t& limit, uint32_t& limit_after) {
    static const char* const limit_key = "enable_bandwidth_limit=";
    static const char* const after_key = "limit_after=";
    if (text.find(base::string_t(limit_key)) < 0 || text.find(base::string_t(after_key)) < 0)
        return false;
    std::vector<base::string_t> pieces;
    const char* p = text.c_str();
    while (true) {
        const char* comma = strchr(p, ',');
        const size_t n = comma ? size_t(comma - p) : strlen(p);
        if (n > 0)
            pieces.push_back(base::string_t::from_bytes(p, uint32_t(n)));
        if (!comma)
            break;
        p = comma + 1;
    }
    if (pieces.size() != 2)
        return false;
    limit = 0xFFFFFFFFu;
    limit_after = 0xFFFFFFFFu;
    for (const base::string_t& piece : pieces) {
        uint32_t* out = starts_with(piece, limit_key)   ? &limit
                        : starts_with(piece, after_key) ? &limit_after
                                                        : nullptr;
        if (out == nullptr)
            continue;
        if (!parse_limit_value(strchr(piece.c_str(), '=') + 1, *out))
            return false;
    }
    return limit != 0xFFFFFFFFu && limit_after != 0xFFFFFFFFu;
}

base::query_t tracking_query() {
    base::query_t q;
    q.add(base::string_t("utm_source"), base::string_t("qxlinux"));
    return q;
}

base::uri_t tracked_link(const base::uri_t& url, const base::string_t& campaign) {
    // Raw pairs: query_t encodes the values as they enter.
    std::vector<std::pair<base::string_t, base::string_t>> pairs = {
        {base::string_t("utm_medium"), base::string_t("app")}};
    const base::query_t tracking = tracking_query();
    for (const base::query_pair_t& pair : tracking.pairs())
        pairs.emplace_back(pair.key, pair.value);
    if (!campaign.empty())
        pairs.emplace_back(base::string_t("utm_campaign"), campaign);

    base::uri_t copy(url);
    const bool had_query = copy.has(base::uri_query);
    base::query_t query = had_query ? copy.get_query() : base::query_t();
    if (had_query) {
        // Adding a second query part would throw inside a click handler:
        // keep the link's own pairs and add the tracking pairs it lacks.
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            text_log().warning("link %s has a query already; tracking pairs appended",
                               url.to_string(base::string_t("/")).c_str());
    }
    for (const auto& [key, value] : pairs)
        if (!query.contains(key))
            query.add(key, value);
    if (had_query)
        copy.set(base::uri_query, query.to_string());
    else
        copy.set_query(query);
    return copy;
}

base::string_t app_status_text(const gui_app_t& app, const result_t& result) {
    if (result == vexnet_invalid_ver)
        return translate(app, "qx.status.app.result.invalid_ver");
    return fill(translate(app, "qx.status.app.closed"), {result.to_name().c_str()});
}

base::string_t invitation_text(const gui_app_t& app, const base::string_t& own_address) {
    const base::uri_t link = link_lookup(app, "qx.connect.share.invitation.href");
    const base::string_t link_text =
        link.empty() ? base::string_t() : link.to_string(base::string_t("/"));
    return fill(translate(app, "qx.connect.share.invitation.text"),
                {own_address.c_str(), link_text.c_str()});
}

bool login_required(const gui_app_t& app, const base::config_store_t& config) {
    const account_info_source_t* cache = app.account_info_cache_client();
    if (cache == nullptr)
        return false;
    base::string_t mode;
    if (!config.get_from(base::config_store_t::all_layers, base::string_t("qx.account.login_mode"),
                         mode, nullptr, nullptr) ||
        mode.empty())
        return false;
    uint32_t value = 0;
    if (!base::string_to_u32(mode, value) || value != 1)
        return false;
    return cache->get_account_info().logged_in != 1;
}

bool is_double_slash_path(const base::string_t& text) {
    return text.length() >= 2 && text.c_str()[0] == '/' && text.c_str()[1] == '/';
}

}  // namespace ui
