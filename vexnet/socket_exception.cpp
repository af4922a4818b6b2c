#include "vexnet/socket_exception.h"

namespace vexnet {

socket_exception_t::socket_exception_t(const base::string_t& message)
    : base::exception_t(message) {}

socket_exception_t::socket_exception_t(int32_t error_number, const base::string_t& message)
    : base::exception_t(
          message.empty()
              ? base::string_t::format("A POSIX error occurred. (Code %u)", uint32_t(error_number))
              : base::string_t::format("%s (Code %u)", message.c_str(), uint32_t(error_number))),
      result_(result_t::make_category(result_category_errno, uint32_t(error_number))) {}

socket_exception_t::~socket_exception_t() = default;

}  // namespace vexnet
