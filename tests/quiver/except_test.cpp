#include "quiver/except.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"

namespace quiver {
namespace {

TEST(except_t, every_code_has_its_own_name_and_nothing_else_has_one) {
    struct case_t {
        uint32_t code;
        const char* name;
    };
    const case_t cases[] = {
        {0x00000000, "ok"},
        {0x80004001, "e_notimpl"},
        {0x80004002, "e_nointerface"},
        {0x80004003, "e_pointer"},
        {0x80004005, "e_fail"},
        {0x8000ffff, "e_unexpected"},
        {0x80010006, "rpc_e_connection_terminated"},
        {0x80010108, "rpc_e_disconnected"},
        {0x8001011c, "rpc_e_remote_disabled"},
        {0x8001011f, "rpc_e_timeout"},
        {0x80030002, "stg_e_filenotfound"},
        {0x80070006, "e_handle"},
        {0x8007000e, "e_outofmemory"},
        {0x80070057, "e_invalidarg"},
        {0xa0000001, "write_boundary_error"},
        {0xa0000002, "read_boundary_error"},
        {0xa0000003, "serialize_error"},
        {0xa0000004, "deserialize_error"},
        {0xa0000005, "factory_error"},
        {0xa0000006, "object_storage_error"},
        {0xa0000007, "rpc_address_error"},
        {0xa0000008, "rpc_apartment_not_exists"},
        {0xa0000009, "rpc_apartment_not_supported"},
        {0xa000000a, "thread_assertion_failure"},
        {0xa000000b, "fiber_quit"},
        {0xa000000c, "sync_disabled"},
        {0xa000000d, "rpc_mailbox_error"},
        {0xa000000e, "resource_error"},
        {0xa000000f, "rpc_apartment_closed"},
        {0xa0010003, "process_crashed"},
        {0xa0010004, "interproc_remote_version_too_new"},
        {0xa0010005, "interproc_remote_version_too_old"},
        {0xa0010a01, "vexnet_disconnected"},
        {0xa0010a02, "socket_not_disconnected"},
        {0xa0010a03, "socket_error"},
        {0xa0010a04, "socket_closed"},
        {0xa0010a05, "invalid_client_id"},
        {0xa0010a06, "client_id_offline"},
        {0xa0010a07, "client_id_blocked"},
        {0xa0010a08, "socket_accept_timeout"},
        {0xa0010a09, "connection_rejected"},
        {0xa0010a0a, "vexnet_remote_version_too_new"},
        {0xa0010a0b, "vexnet_remote_version_too_old"},
        // Gaps and neighbours of the table have no name.
        {0xa0000000, ""},
        {0xa0000010, ""},
        {0xa0010001, ""},
        {0xa0010002, ""},
        {0xa0010a00, ""},
        {0xa0010a0c, ""},
        {0x80004004, ""},
        {0x00000001, ""},
        {0x7fffffff, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(std::string(error_name(error_code_t(c.code))), c.name);
        EXPECT_EQ(std::string(except_t(error_code_t(c.code)).name()), c.name);
        // Every named code but "ok" is a failure.
        if (*c.name) {
            EXPECT_EQ(failed(error_code_t(c.code)), c.code != 0);
        }
    }
}

TEST(except_t, the_top_bit_alone_decides_success) {
    EXPECT_TRUE(succeeded(0));
    EXPECT_TRUE(succeeded(0x7fffffff));
    EXPECT_TRUE(failed(error_code_t(0x80004001)));
    EXPECT_TRUE(failed(error_code_t(0xa0010a0b)));
    EXPECT_FALSE(failed(1));
}

TEST(except_t, is_not_caught_by_handlers_of_the_base_family) {
    bool base_caught = false;
    bool own_caught = false;
    try {
        try {
            throw except_t(read_boundary_error);
        } catch (const base::exception_t&) {
            base_caught = true;
        }
    } catch (const except_t& e) {
        own_caught = e.code() == read_boundary_error;
    }
    EXPECT_FALSE(base_caught);
    EXPECT_TRUE(own_caught);
}

}  // namespace
}  // namespace quiver
