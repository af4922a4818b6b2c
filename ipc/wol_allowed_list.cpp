#include "ipc/wol_allowed_list.h"

namespace ipc {

wol_response_observer_t::~wol_response_observer_t() = default;
i_wol_allowed_list_t::~i_wol_allowed_list_t() = default;

}  // namespace ipc
