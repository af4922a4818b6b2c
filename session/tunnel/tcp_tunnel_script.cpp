#include "session/tunnel/tcp_tunnel_script.h"

#include <cstring>
#include <string_view>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace tunnel {

namespace {

base::string_t alias_key(const base::string_t& alias, const char* name) {
    return base::string_t::format("qx.session.tcp_tunneling.script.%s.%s", alias.c_str(), name);
}

base::string_t cid_key(uint32_t client_id, const char* name) {
    return base::string_t::format("qx.session.tcp_tunneling.script.%u.%s", unsigned(client_id),
                                  name);
}

// The flag under `key`; false when missing or malformed.
bool read_flag(const base::config_store_t& store, const base::string_t& key,
               bool* well_formed = nullptr) {
    base::string_t text;
    bool ok = false;
    bool value = false;
    if (store.get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr))
        value = parse_flag_text(text, ok);
    if (well_formed)
        *well_formed = ok;
    return value;
}

}  // namespace

bool parse_flag_text(const base::string_t& text, bool& well_formed) {
    const std::string_view t(text.c_str(), text.length());
    well_formed = true;
    if (t == "true" || t == "t")
        return true;
    if (t == "false" || t == "f")
        return false;
    std::string_view digits = t;
    const bool hex = !digits.empty() && digits.front() == '#';
    if (hex)
        digits.remove_prefix(1);
    const auto is_digit = [hex](char c) {
        return (c >= '0' && c <= '9') ||
               (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    bool numeric = !digits.empty();
    for (const char c : digits)
        numeric = numeric && is_digit(c);
    if (numeric) {
        // Leading zeros count for nothing: "001" is 1.
        const size_t first = digits.find_first_not_of('0');
        if (first == std::string_view::npos)
            return false;
        if (digits.substr(first) == "1")
            return true;
    }
    well_formed = false;
    return false;
}

tcp_tunnel_script_t::tcp_tunnel_script_t(const base::config_store_t* store, uint32_t client_id,
                                         base::string_t alias)
    : client_id_(client_id), alias_(std::move(alias)) {
    if (!store)
        return;
    bool use_alias = false;
    if (alias_.length() != 0) {
        bool alias_well_formed = false;
        const bool by_alias = read_flag(*store, alias_key(alias_, "enabled"), &alias_well_formed);
        const bool by_cid = read_flag(*store, cid_key(client_id_, "enabled"));
        use_alias = alias_well_formed;
        enabled_ = by_alias || by_cid;
    } else {
        enabled_ = read_flag(*store, cid_key(client_id_, "enabled"));
    }
    const auto key = [&](const char* name) {
        return use_alias ? alias_key(alias_, name) : cid_key(client_id_, name);
    };
    base::string_t stored;
    if (store->get_from(base::config_store_t::all_layers, key("script"), stored, nullptr,
                        nullptr)) {
        const base::shared_buffer_t bytes = base::base64_decode(stored);
        const char* p = reinterpret_cast<const char*>(bytes.data());
        uint32_t n = bytes.size();
        if (n >= 3 && std::memcmp(p, "\xef\xbb\xbf", 3) == 0) {
            p += 3;
            n -= 3;
        }
        script_ = n ? base::string_t::from_bytes(p, n) : base::string_t();
    }
    in_terminal_ = read_flag(*store, key("in_terminal"));
}

tcp_tunnel_script_t::tcp_tunnel_script_t(uint32_t client_id, base::string_t alias, bool enabled,
                                         base::string_t script, bool in_terminal)
    : enabled_(enabled),
      script_(std::move(script)),
      in_terminal_(in_terminal),
      client_id_(client_id),
      alias_(std::move(alias)) {}

void tcp_tunnel_script_t::save(base::config_store_t& store) const {
    const bool by_alias = alias_.length() != 0;
    const auto key = [&](const char* name) {
        return by_alias ? alias_key(alias_, name) : cid_key(client_id_, name);
    };
    (void)store.set_text(user_layer, key("enabled"), enabled_ ? "true" : "false");
    (void)store.set_text(user_layer, key("script"),
                         script_.length() ? base::base64_encode(script_.c_str(), script_.length())
                                          : base::string_t());
    (void)store.set_text(user_layer, key("in_terminal"), in_terminal_ ? "true" : "false");
}

void tcp_tunnel_script_t::write_ipc(base::prot::data_writer_t& writer) const {
    writer.write_u8(enabled_ ? 1 : 0);
    if (!enabled_)
        return;
    writer.write_string(script_);
    writer.write_u8(in_terminal_ ? 1 : 0);
}

void tcp_tunnel_script_t::read_ipc(base::prot::data_reader_t& reader) {
    uint8_t flag = 0;
    reader.read_u8(flag);
    enabled_ = flag != 0;
    if (!enabled_) {
        script_ = base::string_t();
        in_terminal_ = false;
        return;
    }
    reader.read_sized_string(script_);
    reader.read_u8(flag);
    in_terminal_ = flag != 0;
}

}  // namespace tunnel
