// The per-client session settings read list texts that other processes,
// the settings window and hand edits write into user.conf: read any text
// as every kind of value, and check that what a write stores reads back
// the same and leaves every other client's entry as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/config/config_binding.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/text/string.h"
#include "frontend/session/session_settings.h"
#include "vexnet/ip_address.h"

namespace {

void check(bool ok) {
    if (!ok)
        abort();
}

class store_t : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t* locked,
                  void*) const override {
        auto it = texts.find(key.c_str());
        if (it == texts.end())
            return false;
        value = base::string_t::from_bytes(it->second.data(), uint32_t(it->second.size()));
        if (locked)
            *locked = 0;
        return true;
    }
    bool set_text(int32_t, const base::string_t& key, const base::string_t& text) override {
        texts[key.c_str()] = std::string(text.c_str(), text.length());
        return true;
    }
    std::map<std::string, std::string> texts;
};

constexpr const char* list_key = "qx.session.fuzz";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::ensure_utf8_locale();
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1 << 14)
        return 0;
    const uint8_t control = data[0];
    const uint32_t client = data[1] % 16;
    // Text without NUL: the store's texts end at the first one.
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    text = text.substr(0, text.find('\0'));

    store_t store;
    store.texts = {{"qx.session.remember_settings", (control & 1) ? "true" : "false"},
                   {list_key, text},
                   {"qx.fuzz.u32", "5"},
                   {"qx.fuzz.flag", "true"},
                   {"qx.fuzz.text", "fallback"},
                   {"qx.fuzz.address", "16909060"}};
    session::session_settings_t settings(store);
    settings.set_client_id(client);
    const base::string_t own = settings.own_client_text();

    // Reads never throw for a bad entry: they answer the fallback.
    (void)settings.load_session_u32(own, "qx.fuzz.u32", list_key);
    (void)settings.load_session_bool(own, "qx.fuzz.flag", list_key);
    (void)settings.load_session_bool_or(own, false, list_key);
    (void)settings.load_session_address(own, "qx.fuzz.address", list_key);
    (void)settings.load_session_folder(own, "qx.fuzz.text", list_key);
    (void)settings.has_session_entry(own, list_key);

    // The conversions alone.
    const base::string_t whole = base::string_t::from_bytes(text.data(), uint32_t(text.size()));
    try {
        (void)session::session_settings_t::parse_bool_strict(whole);
    } catch (const base::strconv_exception_t&) {}
    uint64_t u64 = 0;
    if (base::config_value_u64_t::convert(whole, u64))
        check(u64 != UINT64_MAX);
    vexnet::ip_address_t address;
    if (vexnet::ip_address_t::parse_text(whole, address)) {
        vexnet::ip_address_t again;
        check(vexnet::ip_address_t::parse_text(address.to_config_text(), again));
    }

    if (!(control & 1))
        return 0;
    // A write keeps the other clients' entries and reads back.
    base::config_pairs_t before;
    base::config_list_parse(base::string_t(store.texts[list_key].c_str()), before);
    const base::string_t value = base::string_t::from_bytes(text.data(), uint32_t(text.size()));
    const bool stored = settings.store_session_string(list_key, value);
    check(stored == (text.find(';') == std::string::npos));
    base::config_pairs_t after;
    base::config_list_parse(base::string_t(store.texts[list_key].c_str()), after);
    for (const base::config_pair_t& p : before) {
        if (p.name.equals(own))
            continue;
        bool kept = false;
        for (const base::config_pair_t& q : after)
            kept = kept || (q.name.equals(p.name) && q.value.equals(p.value));
        check(kept);
    }
    if (stored)
        check(settings.load_session_string(own, "qx.fuzz.text", list_key).equals(value));
    settings.store_session_u32(list_key, uint32_t(size));
    check(settings.load_session_u32(own, "qx.fuzz.u32", list_key) == uint32_t(size));
    return 0;
}
