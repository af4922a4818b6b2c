// vexnet/alias_names.h: the namespace of this installation's aliases and
// the alias offered to a user who has none yet. Plain functions; the
// custom prefix is set at start-up before other threads read it.
#pragma once

#include "base/text/string.h"

namespace vexnet {

// The custom client prefix when one is set, else "qx".
base::string_t alias_namespace();
// `host_name` lower-cased up to its first '.', then "@" and
// alias_namespace(); empty when that part is empty or holds anything but
// letters, digits, '-' and '_'.
base::string_t suggested_alias(const base::string_t& host_name);
// The same for this machine's host name.
base::string_t suggested_alias();

}  // namespace vexnet
