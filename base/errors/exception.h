// base/errors/exception.h: the exception family of the system. Each class carries
// one complete message (formed by its constructor) and at most one field.
#pragma once

#include <cstdint>
#include <exception>

#include "base/text/string.h"

namespace base {

class logger_t;

// Root of the family. Also a std::exception whose what() is the message.
class exception_t : public std::exception {
public:
    exception_t();  // "An unknown error occurred."
    explicit exception_t(const string_t& message);
    exception_t(const logger_t& logger, const string_t& message);  // "name: message"
    ~exception_t() override;

    const string_t& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

protected:
    string_t message_;
};

class invalid_argument_exception_t : public exception_t {
public:
    invalid_argument_exception_t();
    explicit invalid_argument_exception_t(const string_t& parameter);
    invalid_argument_exception_t(const string_t& parameter, uint32_t value);
    ~invalid_argument_exception_t() override;
};

class invalid_state_exception_t : public exception_t {
public:
    invalid_state_exception_t();
    explicit invalid_state_exception_t(const string_t& message);
    ~invalid_state_exception_t() override;
};

class strconv_exception_t : public exception_t {
public:
    strconv_exception_t(const string_t& text, const string_t& type_name);
    ~strconv_exception_t() override;
};

class out_of_memory_exception_t : public exception_t {
public:
    out_of_memory_exception_t();
    ~out_of_memory_exception_t() override;
};

class construct_exception_t : public exception_t {
public:
    explicit construct_exception_t(const string_t& message);
    construct_exception_t(const logger_t& logger, const string_t& message);
    ~construct_exception_t() override;
};

class null_pointer_exception_t : public exception_t {
public:
    explicit null_pointer_exception_t(const logger_t& logger);
    ~null_pointer_exception_t() override;
};

class not_supported_exception_t : public exception_t {
public:
    not_supported_exception_t();
    ~not_supported_exception_t() override;
};

class not_implemented_exception_t : public exception_t {
public:
    not_implemented_exception_t();
    explicit not_implemented_exception_t(const string_t& what_is_missing);
    ~not_implemented_exception_t() override;
};

class file_not_found_exception_t : public exception_t {
public:
    explicit file_not_found_exception_t(const string_t& path);
    ~file_not_found_exception_t() override;
};

class file_io_exception_t : public exception_t {
public:
    file_io_exception_t(const string_t& path, int32_t io_code);
    explicit file_io_exception_t(int32_t io_code);
    ~file_io_exception_t() override;
    int32_t io_code() const { return io_code_; }

private:
    int32_t io_code_;
};

class unix_exception_t : public exception_t {
public:
    unix_exception_t(int error_number, const string_t& message);
    ~unix_exception_t() override;
};

class x11_exception_t : public exception_t {
public:
    explicit x11_exception_t(const string_t& message);
    ~x11_exception_t() override;
};

class xcb_get_image_exception : public x11_exception_t {
public:
    explicit xcb_get_image_exception(const string_t& message);
    ~xcb_get_image_exception() override;
};

class gdk_exception_t : public exception_t {
public:
    gdk_exception_t(const logger_t& logger, const string_t& message);
    ~gdk_exception_t() override;
};

class key_not_found_exception_t : public exception_t {
public:
    explicit key_not_found_exception_t(int key);
    ~key_not_found_exception_t() override;
};

class duplicate_key_exception_t : public exception_t {
public:
    explicit duplicate_key_exception_t(const string_t& key);
    ~duplicate_key_exception_t() override;
};

class http_parse_exception_t : public exception_t {
public:
    explicit http_parse_exception_t(const string_t& message);
    ~http_parse_exception_t() override;
};

class bad_optional_access_t : public exception_t {
public:
    bad_optional_access_t();
    ~bad_optional_access_t() override;
};

class bad_expected_value_access_t : public exception_t {
public:
    bad_expected_value_access_t();
    ~bad_expected_value_access_t() override;
};

class bad_expected_error_access_t : public exception_t {
public:
    bad_expected_error_access_t();
    ~bad_expected_error_access_t() override;
};

namespace prot {

// A reader ran out of bytes while its throw switch was on, or bytes from a
// peer broke a rule of the format.
class data_stream_exception_t : public exception_t {
public:
    data_stream_exception_t();
    explicit data_stream_exception_t(const string_t& message);
    ~data_stream_exception_t() override;
};

class invalid_revision_t : public exception_t {
public:
    invalid_revision_t(uint8_t expected, uint8_t received);  // "Invalid packet revision"
    // For a revision byte inside a body (e.g. of an item block).
    invalid_revision_t(const string_t& message, uint8_t expected, uint8_t received);
    ~invalid_revision_t() override;
    uint8_t expected_revision() const { return expected_; }
    uint8_t received_revision() const { return received_; }

private:
    uint8_t expected_;
    uint8_t received_;
};

}  // namespace prot
}  // namespace base
