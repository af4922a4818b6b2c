#include "base/errors/exception.h"

#include "base/errors/io_code.h"
#include "base/log/log.h"

namespace base {
namespace {

string_t with_logger(const logger_t& logger, const string_t& message) {
    const char* name = logger.name();
    return string_t::format("%s: %s", name ? name : "", message.c_str());
}

}  // namespace

exception_t::exception_t() : message_("An unknown error occurred.") {}
exception_t::exception_t(const string_t& message) : message_(message) {}
exception_t::exception_t(const logger_t& logger, const string_t& message)
    : message_(with_logger(logger, message)) {}
exception_t::~exception_t() = default;

invalid_argument_exception_t::invalid_argument_exception_t()
    : exception_t(string_t("An invalid argument was passed to a function.")) {}
invalid_argument_exception_t::invalid_argument_exception_t(const string_t& parameter)
    : invalid_argument_exception_t() {
    if (!parameter.empty())
        message_ = string_t::format("An invalid argument was passed as parameter \"%s\".",
                                    parameter.c_str());
}
invalid_argument_exception_t::invalid_argument_exception_t(const string_t& parameter,
                                                           uint32_t value)
    : invalid_argument_exception_t() {
    if (!parameter.empty()) {
        string_t text = string_t::format("%u", value);
        message_ = string_t::format("The invalid value \"%s\" was passed as parameter \"%s\".",
                                    text.c_str(), parameter.c_str());
    }
}
invalid_argument_exception_t::~invalid_argument_exception_t() = default;

invalid_state_exception_t::invalid_state_exception_t()
    : exception_t(
          string_t("The object state is invalid or doesn't permit the requested operation.")) {}
invalid_state_exception_t::invalid_state_exception_t(const string_t& message)
    : exception_t(message) {}
invalid_state_exception_t::~invalid_state_exception_t() = default;

strconv_exception_t::strconv_exception_t(const string_t& text, const string_t& type_name)
    : exception_t(string_t::format("String conversion error: \"%s\" -> %s", text.c_str(),
                                   type_name.c_str())) {}
strconv_exception_t::~strconv_exception_t() = default;

out_of_memory_exception_t::out_of_memory_exception_t()
    : exception_t(string_t("The program ran out of memory.")) {}
out_of_memory_exception_t::~out_of_memory_exception_t() = default;

construct_exception_t::construct_exception_t(const string_t& message) : exception_t(message) {}
construct_exception_t::construct_exception_t(const logger_t& logger, const string_t& message)
    : exception_t(logger, message) {}
construct_exception_t::~construct_exception_t() = default;

null_pointer_exception_t::null_pointer_exception_t(const logger_t& logger)
    : exception_t(
          string_t::format("Null pointer exception in %s", logger.name() ? logger.name() : "")) {}
null_pointer_exception_t::~null_pointer_exception_t() = default;

not_supported_exception_t::not_supported_exception_t()
    : exception_t(string_t("The called method is not supported.")) {}
not_supported_exception_t::~not_supported_exception_t() = default;

not_implemented_exception_t::not_implemented_exception_t()
    : exception_t(string_t("Not implemented.")) {}
not_implemented_exception_t::not_implemented_exception_t(const string_t& what_is_missing)
    : exception_t(string_t::format("%s not implemented.", what_is_missing.c_str())) {}
not_implemented_exception_t::~not_implemented_exception_t() = default;

file_not_found_exception_t::file_not_found_exception_t(const string_t& path)
    : exception_t(string_t("File not found: ") + path) {}
file_not_found_exception_t::~file_not_found_exception_t() = default;

file_io_exception_t::file_io_exception_t(const string_t& path, int32_t io_code)
    : exception_t(
          string_t::format("File I/O error: %s (%s)", path.c_str(), io_error_name(io_code))),
      io_code_(io_code) {}
file_io_exception_t::file_io_exception_t(int32_t io_code)
    : exception_t(string_t::format("File error: %s", io_error_name(io_code))), io_code_(io_code) {}
file_io_exception_t::~file_io_exception_t() = default;

unix_exception_t::unix_exception_t(int error_number, const string_t& message)
    : exception_t(message.empty() ? string_t::format("syscall failed (%i)", error_number)
                                  : string_t::format("%s (%i)", message.c_str(), error_number)) {}
unix_exception_t::~unix_exception_t() = default;

x11_exception_t::x11_exception_t(const string_t& message) : exception_t(message) {}
x11_exception_t::~x11_exception_t() = default;

xcb_get_image_exception::xcb_get_image_exception(const string_t& message)
    : x11_exception_t(message) {}
xcb_get_image_exception::~xcb_get_image_exception() = default;

gdk_exception_t::gdk_exception_t(const logger_t& logger, const string_t& message)
    : exception_t(logger, message) {}
gdk_exception_t::~gdk_exception_t() = default;

key_not_found_exception_t::key_not_found_exception_t(int key)
    : exception_t(string_t::format("Key '%d' is not found", key)) {}
key_not_found_exception_t::~key_not_found_exception_t() = default;

duplicate_key_exception_t::duplicate_key_exception_t(const string_t& key)
    : exception_t(string_t::format("Duplicate key '%s' error", key.c_str())) {}
duplicate_key_exception_t::~duplicate_key_exception_t() = default;

http_parse_exception_t::http_parse_exception_t(const string_t& message) : exception_t(message) {}
http_parse_exception_t::~http_parse_exception_t() = default;

bad_optional_access_t::bad_optional_access_t()
    : exception_t(string_t("optional_t does not contain a value")) {}
bad_optional_access_t::~bad_optional_access_t() = default;

bad_expected_value_access_t::bad_expected_value_access_t()
    : exception_t(string_t("Attempt to access value on error.")) {}
bad_expected_value_access_t::~bad_expected_value_access_t() = default;

bad_expected_error_access_t::bad_expected_error_access_t()
    : exception_t(string_t("Attempt to access error on value.")) {}
bad_expected_error_access_t::~bad_expected_error_access_t() = default;

namespace prot {

data_stream_exception_t::data_stream_exception_t() = default;
data_stream_exception_t::data_stream_exception_t(const string_t& message) : exception_t(message) {}
data_stream_exception_t::~data_stream_exception_t() = default;

invalid_revision_t::invalid_revision_t(uint8_t expected, uint8_t received)
    : exception_t(string_t("Invalid packet revision")), expected_(expected), received_(received) {}
invalid_revision_t::invalid_revision_t(const string_t& message, uint8_t expected, uint8_t received)
    : exception_t(message), expected_(expected), received_(received) {}
invalid_revision_t::~invalid_revision_t() = default;

}  // namespace prot
}  // namespace base
