#include "base/errors/exception.h"

#include <gtest/gtest.h>

#include "base/log/log.h"

namespace base {
namespace {

struct message_case_t {
    const char* name;
    exception_t made;
    const char* expected;
};

TEST(exception_t, each_constructor_forms_its_complete_message) {
    logger_t logger("cfg");
    const message_case_t cases[] = {
        {"root default", exception_t(), "An unknown error occurred."},
        {"root with logger", exception_t(logger, "bad key"), "cfg: bad key"},
        {"invalid argument", invalid_argument_exception_t(),
         "An invalid argument was passed to a function."},
        {"invalid argument named", invalid_argument_exception_t("other"),
         "An invalid argument was passed as parameter \"other\"."},
        {"invalid argument value", invalid_argument_exception_t("index", 7),
         "The invalid value \"7\" was passed as parameter \"index\"."},
        {"invalid argument empty name ignores value", invalid_argument_exception_t("", 7),
         "An invalid argument was passed to a function."},
        {"invalid state", invalid_state_exception_t(),
         "The object state is invalid or doesn't permit the requested operation."},
        {"strconv", strconv_exception_t("12x", "u32"), "String conversion error: \"12x\" -> u32"},
        {"out of memory", out_of_memory_exception_t(), "The program ran out of memory."},
        {"construct with logger", construct_exception_t(logger, "no display"), "cfg: no display"},
        {"null pointer", null_pointer_exception_t(logger), "Null pointer exception in cfg"},
        {"not supported", not_supported_exception_t(), "The called method is not supported."},
        {"not implemented", not_implemented_exception_t(), "Not implemented."},
        {"not implemented named", not_implemented_exception_t("vpn"), "vpn not implemented."},
        {"file not found", file_not_found_exception_t("/x/y"), "File not found: /x/y"},
        {"file io with path", file_io_exception_t("/x", 11), "File I/O error: /x (io_end_of_file)"},
        {"file io code only", file_io_exception_t(17), "File error: unknown"},
        {"unix empty message", unix_exception_t(2, ""), "syscall failed (2)"},
        {"unix message", unix_exception_t(13, "open"), "open (13)"},
        {"key not found", key_not_found_exception_t(5), "Key '5' is not found"},
        {"duplicate key", duplicate_key_exception_t("qx.a"), "Duplicate key 'qx.a' error"},
        {"bad optional", bad_optional_access_t(), "optional_t does not contain a value"},
        {"bad expected value", bad_expected_value_access_t(), "Attempt to access value on error."},
        {"bad expected error", bad_expected_error_access_t(), "Attempt to access error on value."},
        {"data stream", prot::data_stream_exception_t(), "An unknown error occurred."},
        {"invalid revision", prot::invalid_revision_t(2, 3), "Invalid packet revision"},
    };
    for (const message_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.made.message().c_str(), c.expected);
        EXPECT_STREQ(c.made.what(), c.expected);
    }
}

TEST(exception_t, extra_fields_survive_a_throw) {
    try {
        throw prot::invalid_revision_t(4, 9);
    } catch (const exception_t& e) {
        auto* r = dynamic_cast<const prot::invalid_revision_t*>(&e);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->expected_revision(), 4);
        EXPECT_EQ(r->received_revision(), 9);
    }
    try {
        throw file_io_exception_t(11);
    } catch (const file_io_exception_t& e) {
        EXPECT_EQ(e.io_code(), 11);
    }
}

TEST(exception_t, subclasses_are_caught_by_their_bases) {
    EXPECT_THROW(throw xcb_get_image_exception("grab"), x11_exception_t);
    EXPECT_THROW(throw xcb_get_image_exception("grab"), exception_t);
    EXPECT_THROW(throw prot::data_stream_exception_t(), exception_t);
}

}  // namespace
}  // namespace base
