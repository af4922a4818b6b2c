// quiver/except.h: the component framework's error, one 32-bit code in the
// COM result convention (the top bit marks a failure), and the table of
// named codes. It stands outside the base::exception_t family: handlers of
// that family do not catch it.
#pragma once

#include <cstdint>

namespace quiver {

using error_code_t = int32_t;

constexpr error_code_t e_ok = 0;
// Published COM values.
constexpr error_code_t e_notimpl = error_code_t(0x80004001);
constexpr error_code_t e_nointerface = error_code_t(0x80004002);
constexpr error_code_t e_pointer = error_code_t(0x80004003);
constexpr error_code_t e_fail = error_code_t(0x80004005);
constexpr error_code_t e_unexpected = error_code_t(0x8000ffff);
constexpr error_code_t rpc_e_connection_terminated = error_code_t(0x80010006);
constexpr error_code_t rpc_e_disconnected = error_code_t(0x80010108);
constexpr error_code_t rpc_e_remote_disabled = error_code_t(0x8001011c);
constexpr error_code_t rpc_e_timeout = error_code_t(0x8001011f);
constexpr error_code_t stg_e_filenotfound = error_code_t(0x80030002);
constexpr error_code_t e_handle = error_code_t(0x80070006);
constexpr error_code_t e_outofmemory = error_code_t(0x8007000e);
constexpr error_code_t e_invalidarg = error_code_t(0x80070057);
// The framework's own codes.
constexpr error_code_t write_boundary_error = error_code_t(0xa0000001);
constexpr error_code_t read_boundary_error = error_code_t(0xa0000002);
constexpr error_code_t serialize_error = error_code_t(0xa0000003);
constexpr error_code_t deserialize_error = error_code_t(0xa0000004);
constexpr error_code_t factory_error = error_code_t(0xa0000005);
constexpr error_code_t object_storage_error = error_code_t(0xa0000006);
constexpr error_code_t rpc_address_error = error_code_t(0xa0000007);
constexpr error_code_t rpc_apartment_not_exists = error_code_t(0xa0000008);
constexpr error_code_t rpc_apartment_not_supported = error_code_t(0xa0000009);
constexpr error_code_t thread_assertion_failure = error_code_t(0xa000000a);
constexpr error_code_t fiber_quit = error_code_t(0xa000000b);
constexpr error_code_t sync_disabled = error_code_t(0xa000000c);
constexpr error_code_t rpc_mailbox_error = error_code_t(0xa000000d);
constexpr error_code_t resource_error = error_code_t(0xa000000e);
constexpr error_code_t rpc_apartment_closed = error_code_t(0xa000000f);
// The inter-process transport.
constexpr error_code_t process_crashed = error_code_t(0xa0010003);
constexpr error_code_t interproc_remote_version_too_new = error_code_t(0xa0010004);
constexpr error_code_t interproc_remote_version_too_old = error_code_t(0xa0010005);
// The network transport.
constexpr error_code_t vexnet_disconnected = error_code_t(0xa0010a01);
constexpr error_code_t socket_not_disconnected = error_code_t(0xa0010a02);
constexpr error_code_t socket_error = error_code_t(0xa0010a03);
constexpr error_code_t socket_closed = error_code_t(0xa0010a04);
constexpr error_code_t invalid_client_id = error_code_t(0xa0010a05);
constexpr error_code_t client_id_offline = error_code_t(0xa0010a06);
constexpr error_code_t client_id_blocked = error_code_t(0xa0010a07);
constexpr error_code_t socket_accept_timeout = error_code_t(0xa0010a08);
constexpr error_code_t connection_rejected = error_code_t(0xa0010a09);
constexpr error_code_t vexnet_remote_version_too_new = error_code_t(0xa0010a0a);
constexpr error_code_t vexnet_remote_version_too_old = error_code_t(0xa0010a0b);

// Top bit clear: 0 and every positive code.
constexpr bool succeeded(error_code_t code) { return code >= 0; }
constexpr bool failed(error_code_t code) { return code < 0; }

// The code's fixed lower-case name ("ok" for 0); "" for a code outside the
// table. Static text, any thread.
const char* error_name(error_code_t code);

// Thrown by value, caught by reference.
class except_t {
public:
    explicit except_t(error_code_t code) : code_(code) {}
    error_code_t code() const { return code_; }
    const char* name() const { return error_name(code_); }

private:
    error_code_t code_;
};

}  // namespace quiver
