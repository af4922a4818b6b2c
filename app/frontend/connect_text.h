// app/frontend/connect_text.h: what the front end makes of the text typed or
// pasted as the address of a connection.
#pragma once

#include "base/text/string.h"

namespace app {

struct connect_text_t {
    base::string_t address;  // ready for the address parser
    bool no_prompt = false;  // the text ended in "/np"
};

// Drops white space and line breaks (a pasted address keeps its group
// blanks: "123 456 789"), turns '\' into '/', strips and remembers one
// trailing "/np", then cuts the text at the first '/'.
connect_text_t normalise_connect_text(const base::string_t& typed);

// White space and line breaks removed; nothing else changed.
base::string_t strip_blanks(const base::string_t& typed);

}  // namespace app
