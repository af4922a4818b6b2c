// Reads outside file bytes as /etc/os-release, /proc/modules and a line of
// lsb_release output. Nothing may crash; every module name is a piece of
// one line without blanks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/system/sysinfo.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const base::os_release_t record = base::os_release_parse(text, uint32_t(size));
    if (record.name().empty() && size == 0)
        abort();
    const uint32_t total = record.name().length() + record.id().length() +
                           record.version().length() + record.codename().length();
    if (total > 4 * size + 14)  // "unknown" twice at most besides the file's text
        abort();

    const base::string_array_t modules = base::kernel_modules_parse(text, uint32_t(size));
    for (uint32_t i = 0; i < modules.count(); ++i) {
        const base::string_t& name = modules[i];
        if (memchr(name.c_str(), '\n', name.length()) || memchr(name.c_str(), ' ', name.length()) ||
            memchr(name.c_str(), '\t', name.length()))
            abort();
    }

    const base::string_t line = base::string_t::from_bytes(text, uint32_t(size));
    const base::string_t description = base::lsb_description_from_line(line);
    if (description.length() > line.length())
        abort();
    return 0;
}
