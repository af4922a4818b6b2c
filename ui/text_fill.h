// ui/text_fill.h: the placeholder filling of translated texts, which lives
// in base so that the layers below ui fill their texts the same way.
#pragma once

#include "base/text/text_fill.h"

namespace ui {

using base::fill_placeholders;

}  // namespace ui
