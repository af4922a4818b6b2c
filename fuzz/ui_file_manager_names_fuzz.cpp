// The browser pane's plain rules over arbitrary names: a typed name that
// is accepted is a plain name, and the row order is a strict weak order
// for every column and direction (std::sort would misbehave otherwise).
// Input: records of one flag byte, one size byte, one date byte and a
// name up to the next NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/file_manager/file_names.h"

namespace {

int names_sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<file_manager::sort_key_t> keys;
    size_t i = 0;
    while (i + 3 <= size && keys.size() < 12) {
        file_manager::sort_key_t k;
        k.has_entry = (data[i] & 1) == 0;
        k.folder = (data[i] & 2) != 0;
        k.size = data[i + 1] % 4;
        k.modified = data[i + 2] % 4;
        i += 3;
        while (i < size && data[i] != 0)
            k.name += char(data[i++]);
        ++i;
        const bool accepted = file_manager::typed_name_acceptable(k.name);
        if (accepted && (k.name.empty() || k.name == "." || k.name == ".." ||
                         k.name.find_first_of(std::string("/\\\0", 3)) != std::string::npos))
            abort();
        file_manager::make_collation_key(k);
        keys.push_back(std::move(k));
    }
    for (int column = 1; column <= 3; ++column) {
        for (bool ascending : {true, false}) {
            auto cmp = [&](size_t a, size_t b) {
                const int c = file_manager::compare_rows(keys[a], keys[b], column, ascending);
                return names_sign(ascending ? c : -c);
            };
            const size_t n = keys.size();
            for (size_t a = 0; a < n; ++a) {
                if (cmp(a, a) != 0)
                    abort();
                for (size_t b = 0; b < n; ++b) {
                    if (cmp(a, b) != -cmp(b, a))
                        abort();
                    for (size_t c = 0; c < n; ++c) {
                        // Less is transitive, and so is equivalence.
                        if (cmp(a, b) < 0 && cmp(b, c) < 0 && cmp(a, c) >= 0)
                            abort();
                        if (cmp(a, b) == 0 && cmp(b, c) == 0 && cmp(a, c) != 0)
                            abort();
                    }
                }
            }
        }
    }
    return 0;
}
