// relay/relay_client_config.h: the signed client configuration the relay
// serves, read from the operator's file, and the signing key. File lines:
// "entry <id> <version> <variant>" opens an entry, "set <layer code>
// <priority> <key>=<value>" adds a setting to the entry above it; blank
// lines and lines starting with '#' are skipped. Numbers are decimal.
#pragma once

#include <string>
#include <vector>

#include "vexnet/relay_config.h"
#include "vexnet/tls_holders.h"

namespace relay {

// False with the first bad line's number and what is wrong in `error`.
bool parse_client_config(const std::string& text, std::vector<vexnet::config_entry_t>& out,
                         std::string& error);

// The private key of a PEM file; false with a reason in `error`.
bool load_config_key(const std::string& path, vexnet::tls_private_key_t& key, std::string& error);

// The public half of `key` as a PEM block; empty for an empty key.
std::string public_key_pem(const vexnet::tls_private_key_t& key);

}  // namespace relay
