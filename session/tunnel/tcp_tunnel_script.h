// session/tunnel/tcp_tunnel_script.h: the script a user runs once the
// tunnels to one remote client stand, optionally in a terminal window:
// loaded by the client's alias or client ID, saved to the user's file,
// sent to the service after the tunnel set.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace base {
class config_store_t;
}  // namespace base
namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace tunnel {

// "true"/"t" true, "false"/"f" false, a decimal or "#" hexadecimal 1 or 0;
// byte for byte. False and `well_formed` clear for anything else.
bool parse_flag_text(const base::string_t& text, bool& well_formed);

class tcp_tunnel_script_t {
public:
    // The settings layer saves go to: the user's file.
    static constexpr int32_t user_layer = 7;

    // All off, texts empty, client ID 0.
    tcp_tunnel_script_t() = default;
    // Loads the settings of the client; `store` null loads nothing.
    tcp_tunnel_script_t(const base::config_store_t* store, uint32_t client_id,
                        base::string_t alias);
    tcp_tunnel_script_t(uint32_t client_id, base::string_t alias, bool enabled,
                        base::string_t script, bool in_terminal);

    // Under the alias keys when an alias is known, else the client-ID
    // keys: "enabled", "script" (base64 of the UTF-8 bytes), "in_terminal".
    void save(base::config_store_t& store) const;

    bool enabled() const { return enabled_; }
    bool in_terminal() const { return in_terminal_; }
    base::string_t script() const { return script_; }
    uint32_t client_id() const { return client_id_; }
    const base::string_t& alias() const { return alias_; }
    void set_enabled(bool on) { enabled_ = on; }
    void set_script(const base::string_t& script) { script_ = script; }
    void set_in_terminal(bool on) { in_terminal_ = on; }

    // IPC form: u8 enabled; when enabled, the script (u32 length and
    // bytes) and u8 in_terminal. A disabled form reads as an empty script
    // outside a terminal.
    void write_ipc(base::prot::data_writer_t& writer) const;
    void read_ipc(base::prot::data_reader_t& reader);

private:
    bool enabled_ = false;
    base::string_t script_;
    bool in_terminal_ = false;
    uint32_t client_id_ = 0;
    base::string_t alias_;
};

}  // namespace tunnel
