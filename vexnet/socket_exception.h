// vexnet/socket_exception.h: the exception of the transport sockets and of
// the service's IPC streams; it carries the outcome as a result_t.
#pragma once

#include <cstdint>

#include "base/errors/exception.h"
#include "base/errors/result.h"

namespace vexnet {

class socket_exception_t : public base::exception_t {
public:
    // The message as given; result {0, 0}.
    explicit socket_exception_t(const base::string_t& message);
    // "A POSIX error occurred. (Code %u)" for an empty message, else
    // "<message> (Code %u)"; result {errno category, error_number}.
    socket_exception_t(int32_t error_number, const base::string_t& message);
    ~socket_exception_t() override;

    result_t result() const { return result_; }

private:
    result_t result_;
};

}  // namespace vexnet
