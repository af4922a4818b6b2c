// ui/internal/tables.h: the translation and link tables compiled into the
// program (generated from ui/tables/*.txt by ui/CMakeLists.txt).
#pragma once

#include <cstdint>

namespace ui {

// A static text and its length in bytes (no terminating NUL counted).
struct embedded_text_t {
    const char* data;
    uint32_t length;
};

namespace tables {
extern const embedded_text_t en, bg, cs, da, de, el, et, es, fr, hr, it, lt, hu, nl, no, pl, pt_br,
    pt, ro, ru, sk, fi, sv, tr, uk, ja, zh, zh_cl, ko;
extern const embedded_text_t links;
}  // namespace tables

}  // namespace ui
