// base/text/text_fill.h: translated texts with their values put in by our
// own code. Translations never reach printf, so a stray conversion in a
// table cannot read past the arguments.
#pragma once

#include <string>
#include <vector>

namespace base {

// `pattern` with each "%s", "%d", "%i" or "%u" replaced by the next of
// `args` in order (nothing once they run out); any other '%' stays as it
// is.
std::string fill_placeholders(const std::string& pattern, const std::vector<std::string>& args);

}  // namespace base
