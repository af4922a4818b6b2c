#include "base/threads/callback.h"

#include "base/log/log.h"

namespace base::callback_detail {

void explode_empty_call() {
    static const logger_t logger("callback");
    logger.explode("call of an empty callback_t");
}

}  // namespace base::callback_detail
