#include "vexnet/connector_config.h"

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "vexnet/address.h"
#include "vexnet/ip_address.h"

namespace vexnet {

namespace {

base::logger_t& backoff_log() {
    static base::logger_t logger("relay_connector");
    return logger;
}

// The ';'-separated entries of `text`, blanks around them dropped, empty
// ones skipped.
std::vector<base::string_t> split_list(const base::string_t& text) {
    std::vector<base::string_t> out;
    uint32_t start = 0;
    while (start <= text.length()) {
        int32_t end = text.find(";", start);
        const uint32_t stop = end < 0 ? text.length() : uint32_t(end);
        uint32_t a = start, b = stop;
        while (a < b && (text.at(a) == ' ' || text.at(a) == '\t'))
            ++a;
        while (b > a && (text.at(b - 1) == ' ' || text.at(b - 1) == '\t'))
            --b;
        if (b > a)
            out.push_back(text.substr(a, int32_t(b - a)));
        start = stop + 1;
    }
    return out;
}

// Stricter than what a request line tolerates: a relay-supplied name must
// be a host name or an IP literal.
bool is_relay_host_text(const base::string_t& text) {
    ip_address_t ip;
    return address_t::is_host_name(text) || ip_address_t::try_parse(text, ip);
}

}  // namespace

connector_backoffs_t::connector_backoffs_t() { apply(); }

void connector_backoffs_t::apply() {
    // set_initial raises the maximum and set_maximum lowers the initial
    // delay, so the maximum goes first, then the initial.
    first.set_maximum(short_ ? 60000 : 120000);
    first.set_initial(short_ ? 5000 : 60000);
    first.set_factor(short_ ? 3.0 : 1.5);
    first.set_jitter(0.2);
    second.set_maximum(60000);
    second.set_initial(short_ ? 5000 : 30000);
    second.set_factor(6.0);
    second.set_jitter(0.0);
    reset();
}

bool connector_backoffs_t::set_short(bool on) {
    if (on == short_)
        return false;
    short_ = on;
    apply();
    backoff_log().info(on ? "Short timeouts enabled." : "Short timeouts disabled.");
    return true;
}

void connector_backoffs_t::reset() {
    first.reset();
    second.reset();
}

std::vector<std::unique_ptr<conn_method_t>> parse_conn_methods(const base::string_t& text,
                                                               const base::logger_t& logger) {
    std::vector<std::unique_ptr<conn_method_t>> out;
    for (const base::string_t& entry : split_list(text)) {
        const int32_t colon = entry.find(":");
        const base::string_t kind = colon < 0 ? entry : entry.substr(0, colon);
        const base::string_t port =
            colon < 0 ? base::string_t() : entry.substr(uint32_t(colon) + 1);
        try {
            if (kind == "direct")
                out.push_back(std::make_unique<direct_method_t>(port));
            else if (kind == "connect")
                out.push_back(std::make_unique<connect_proxy_method_t>(port));
            else if (kind == "socks")
                out.push_back(std::make_unique<socks_proxy_method_t>(port));
            else
                logger.error("Unknown connection method \"%s\" skipped", kind.c_str());
        } catch (const base::strconv_exception_t&) {
            logger.error("Connection method \"%s\" has a bad port \"%s\"; skipped", kind.c_str(),
                         port.c_str());
        }
    }
    return out;
}

bool target_from_address(const address_t& address, const base::string_t& name,
                         relay_target_t& out) {
    if (!address.is_endpoint() || !address.has_ports())
        return false;
    const base::string_t host = address.host_text();
    if (!is_relay_host_text(host))
        return false;
    relay_target_t t;
    t.name = name;
    t.host = host;
    ip_address_t ip;
    if (ip_address_t::try_parse(host, ip)) {
        if (ip.is_ipv4())
            t.v4 = ip;
        else
            t.v6 = ip;
    }
    for (uint32_t i = 0; i < address.port_count_of(); ++i)
        t.add_port(address.port(i));
    if (!t.usable())
        return false;
    out = std::move(t);
    return true;
}

void parse_relay_targets(const base::string_t& text, std::vector<relay_target_t>& out,
                         const base::logger_t& logger) {
    uint32_t position = 0;
    for (const base::string_t& entry : split_list(text)) {
        ++position;
        relay_target_t t;
        if (target_from_address(address_t::from_text(entry), entry, t))
            out.push_back(std::move(t));
        else
            logger.error("Relay address %u of the list is not a host or IP with ports; skipped",
                         position);
    }
}

std::vector<relay_target_t> targets_from_groups(const std::vector<relay_group_t>& groups,
                                                const base::logger_t& logger) {
    std::vector<relay_target_t> out;
    for (const relay_group_t& g : groups) {
        if (g.hosts.empty())
            logger.warning("Relay group without hosts skipped");
        for (const relay_host_t& h : g.hosts) {
            address_t a = address_t::from_host(h.address.host_text());
            for (uint32_t i = 0; i < h.address.port_count_of(); ++i)
                (void)a.add_port(h.address.port(i));
            relay_target_t t;
            if (target_from_address(a, g.name, t))
                out.push_back(std::move(t));
            else
                logger.warning("Relay host with a bad name or no ports skipped");
        }
    }
    return out;
}

namespace {
wipe_hook_t wipe_hook = nullptr;
}  // namespace

void set_password_wipe_hook(wipe_hook_t hook) { wipe_hook = hook; }

base::shared_buffer_t decode_proxy_password(const base::string_t& hex) {
    base::shared_buffer_t bytes = base::from_hex(hex);
    if (!bytes.data())
        return base::shared_buffer_t::from_bytes("", 0);
    uint32_t n = bytes.size();
    if (n && bytes.data()[n - 1] == 0)
        --n;
    base::shared_buffer_t out = base::shared_buffer_t::from_bytes(bytes.data(), n);
    bytes.wipe();
    if (wipe_hook)
        wipe_hook(bytes.data(), bytes.size());
    return out;
}

namespace {

base::string_t read_key(const base::config_store_t& store, const char* key) {
    base::string_t text;
    if (!store.get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr))
        backoff_log().explode("Setting %s is missing from the store", key);
    return text;
}

bool read_bool(const base::config_store_t& store, const char* key, bool fallback) {
    bool v = fallback;
    if (!base::string_to_bool(read_key(store, key), v))
        backoff_log().error("Setting %s is not a flag; taken as %s", key,
                            fallback ? "true" : "false");
    return v;
}

uint32_t read_u32(const base::config_store_t& store, const char* key, uint32_t fallback) {
    uint32_t v = fallback;
    if (!base::string_to_u32(read_key(store, key), v))
        backoff_log().error("Setting %s is not a number; taken as %u", key, fallback);
    return v;
}

}  // namespace

void connector_settings_t::read(const base::config_store_t& store) {
    proxy_pass.wipe();
    proxy_pass_plain.wipe();
    boot_addrs = read_key(store, "qx.vexnet.boot_addrs");
    last_relay = read_key(store, "qx.vexnet.last_relay");
    conn_methods = read_key(store, "qx.vexnet.conn_methods");
    proxy_mode = read_u32(store, "qx.vexnet.proxy.mode", proxy_automatic);
    if (proxy_mode > proxy_manual) {
        backoff_log().error("Setting qx.vexnet.proxy.mode %u is unknown; taken as automatic",
                            proxy_mode);
        proxy_mode = proxy_automatic;
    }
    proxy_type = read_u32(store, "qx.vexnet.proxy.type", 0) == 1 ? 1 : 0;
    proxy_mandatory = read_bool(store, "qx.vexnet.proxy.mandatory", false);
    min_search_interval = read_u32(store, "qx.vexnet.proxy.min_search_interval", 60000);
    proxy_addr = read_key(store, "qx.vexnet.proxy.addr");
    const uint32_t port = read_u32(store, "qx.vexnet.proxy.port", 0);
    proxy_port = port > 65535 ? 0 : uint16_t(port);
    proxy_auth = read_bool(store, "qx.vexnet.proxy.auth", false);
    proxy_user = read_key(store, "qx.vexnet.proxy.user");
    proxy_pass = read_key(store, "qx.vexnet.proxy.pass");
    proxy_pass_plain = read_key(store, "qx.vexnet.proxy.pass_plain");
}

proxy_info_t connector_settings_t::manual_proxy() const {
    if (proxy_mode != proxy_manual || !is_relay_host_text(proxy_addr))
        return {};
    return {proxy_type == 1 ? "socks" : "https", proxy_addr, proxy_port, ""};
}

proxy_credentials_t connector_settings_t::credentials() const {
    proxy_credentials_t c;
    if (proxy_type == 1 || !proxy_auth)
        return c;
    c.user = proxy_user;
    if (!proxy_pass_plain.empty())
        c.password =
            base::shared_buffer_t::from_bytes(proxy_pass_plain.c_str(), proxy_pass_plain.length());
    else
        c.password = decode_proxy_password(proxy_pass);
    return c;
}

connector_settings_t::~connector_settings_t() {
    proxy_pass.wipe();
    proxy_pass_plain.wipe();
}

}  // namespace vexnet
