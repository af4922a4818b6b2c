#include "quiver/except.h"

namespace quiver {

namespace {

struct code_name_t {
    error_code_t code;
    const char* name;
};

constexpr code_name_t code_names[] = {
    {e_ok, "ok"},
    {e_notimpl, "e_notimpl"},
    {e_nointerface, "e_nointerface"},
    {e_pointer, "e_pointer"},
    {e_fail, "e_fail"},
    {e_unexpected, "e_unexpected"},
    {rpc_e_connection_terminated, "rpc_e_connection_terminated"},
    {rpc_e_disconnected, "rpc_e_disconnected"},
    {rpc_e_remote_disabled, "rpc_e_remote_disabled"},
    {rpc_e_timeout, "rpc_e_timeout"},
    {stg_e_filenotfound, "stg_e_filenotfound"},
    {e_handle, "e_handle"},
    {e_outofmemory, "e_outofmemory"},
    {e_invalidarg, "e_invalidarg"},
    {write_boundary_error, "write_boundary_error"},
    {read_boundary_error, "read_boundary_error"},
    {serialize_error, "serialize_error"},
    {deserialize_error, "deserialize_error"},
    {factory_error, "factory_error"},
    {object_storage_error, "object_storage_error"},
    {rpc_address_error, "rpc_address_error"},
    {rpc_apartment_not_exists, "rpc_apartment_not_exists"},
    {rpc_apartment_not_supported, "rpc_apartment_not_supported"},
    {thread_assertion_failure, "thread_assertion_failure"},
    {fiber_quit, "fiber_quit"},
    {sync_disabled, "sync_disabled"},
    {rpc_mailbox_error, "rpc_mailbox_error"},
    {resource_error, "resource_error"},
    {rpc_apartment_closed, "rpc_apartment_closed"},
    {process_crashed, "process_crashed"},
    {interproc_remote_version_too_new, "interproc_remote_version_too_new"},
    {interproc_remote_version_too_old, "interproc_remote_version_too_old"},
    {vexnet_disconnected, "vexnet_disconnected"},
    {socket_not_disconnected, "socket_not_disconnected"},
    {socket_error, "socket_error"},
    {socket_closed, "socket_closed"},
    {invalid_client_id, "invalid_client_id"},
    {client_id_offline, "client_id_offline"},
    {client_id_blocked, "client_id_blocked"},
    {socket_accept_timeout, "socket_accept_timeout"},
    {connection_rejected, "connection_rejected"},
    {vexnet_remote_version_too_new, "vexnet_remote_version_too_new"},
    {vexnet_remote_version_too_old, "vexnet_remote_version_too_old"},
};

}  // namespace

const char* error_name(error_code_t code) {
    for (const code_name_t& entry : code_names)
        if (entry.code == code)
            return entry.name;
    return "";
}

}  // namespace quiver
