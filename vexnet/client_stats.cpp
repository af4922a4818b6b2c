#include "vexnet/client_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/crypto/crypto.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/run_program.h"
#include "base/system/sysinfo.h"
#include "base/text/encoding.h"
#include "base/threads/thread.h"
#include "vexnet/host_identity.h"
#include "vexnet/user_name.h"

namespace vexnet {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

base::string_t trimmed(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && blank(text[a]))
        ++a;
    while (b > a && blank(text[b - 1]))
        --b;
    return base::string_t::from_bytes(text.data() + a, uint32_t(b - a));
}

// Each line of `text` (without its line feed) until `take` returns true.
template <typename F>
void for_lines(const base::string_t& text, F take) {
    const std::string all(text.c_str(), text.length());
    size_t start = 0;
    while (start < all.size()) {
        size_t stop = all.find('\n', start);
        if (stop == std::string::npos)
            stop = all.size();
        // Lines are read as the system tools print them: at most 510
        // characters count.
        if (take(all.substr(start, std::min<size_t>(stop - start, 510))))
            return;
        start = stop + 1;
    }
}

base::string_t output_of(const char* program, const std::vector<std::string>& args) {
    const std::string out = base::run_program(program, args, 64u << 10);
    return base::string_t::from_bytes(out.data(), uint32_t(out.size()));
}

base::string_t read_small_file(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || out.size() > (1u << 20))
            break;
        out.append(buffer, size_t(n));
    }
    close(fd);
    return base::string_t::from_bytes(out.data(), uint32_t(out.size()));
}

}  // namespace

base::string_t os_desc_from_lsb_line(const base::string_t& line) {
    return base::lsb_description_from_line(line);
}

base::string_t gpu_desc_from_lspci(const base::string_t& output) {
    base::string_t found;
    for_lines(output, [&](const std::string& line) {
        const size_t colon = line.rfind(':');
        if (line.find("VGA") == std::string::npos || colon == std::string::npos)
            return false;
        found = trimmed(line.substr(colon + 1));
        return true;
    });
    return found;
}

base::string_t cpu_desc_from_cpuinfo(const base::string_t& text) {
    base::string_t found;
    for_lines(text, [&](const std::string& line) {
        const size_t colon = line.find(':');
        if (line.find("model name") == std::string::npos || colon == std::string::npos)
            return false;
        found = trimmed(line.substr(colon + 1));
        return true;
    });
    return found;
}

client_stats_t::client_stats_t() : platform(uint16_t(base::os_kind())) {}

client_stats_t::client_stats_t(const client_stats_t& other) : client_stats_t() { *this = other; }

client_stats_t& client_stats_t::operator=(const client_stats_t& other) {
    if (this == &other)
        return *this;
    filled = other.filled;
    os_desc = other.os_desc;
    os_bits = other.os_bits;
    installed = other.installed;
    cpu_desc = other.cpu_desc;
    cpu_cores = other.cpu_cores;
    memory_mib = other.memory_mib;
    gpu_desc = other.gpu_desc;
    reserved_flag = other.reserved_flag;
    colour_depth = other.colour_depth;
    monitors = other.monitors;
    platform = other.platform;
    return *this;
}

client_stats_t::~client_stats_t() = default;

bool client_stats_t::operator==(const client_stats_t& o) const {
    if (filled != o.filled || os_desc != o.os_desc || os_bits != o.os_bits ||
        installed != o.installed || cpu_desc != o.cpu_desc || cpu_cores != o.cpu_cores ||
        memory_mib != o.memory_mib || gpu_desc != o.gpu_desc || reserved_flag != o.reserved_flag ||
        colour_depth != o.colour_depth || platform != o.platform ||
        monitors.size() != o.monitors.size())
        return false;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const monitor_info_t &a = monitors[i], &b = o.monitors[i];
        if (a.primary != b.primary || a.width != b.width || a.height != b.height)
            return false;
    }
    return true;
}

void client_stats_t::gather() {
    const uint32_t processors = base::get_nprocs();
    host_name = vexnet::host_name();
    user_name = vexnet::user_name();
    os_bits = base::is_64bit_machine() ? 64 : 32;
    // Absolute paths and no shell: nothing here depends on PATH.
    os_desc = base::string_t();
    {
        const base::string_t out = output_of("lsb_release", {"-d"});
        std::string first(out.c_str(), out.length());
        first = first.substr(0, std::min(first.find('\n'), size_t(510)));
        os_desc = os_desc_from_lsb_line(base::string_t(first.c_str()));
    }
    if (os_desc.empty())
        os_desc = base::string_t(base::os_family_name());
    installed = false;
    cpu_cores = uint8_t(std::min<uint32_t>(processors, 255));
    cpu_desc = cpu_desc_from_cpuinfo(read_small_file("/proc/cpuinfo"));
    if (cpu_desc.empty())
        cpu_desc = "Unknown";
    const long pages = sysconf(_SC_PHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    memory_mib =
        pages > 0 && page_size > 0 ? uint32_t((uint64_t(pages) * uint64_t(page_size)) >> 20) : 0;
    gpu_desc = base::string_t();
    gpu_desc = gpu_desc_from_lspci(output_of("lspci", {}));
    if (gpu_desc.empty())
        gpu_desc = "Unknown";
    reserved_flag = 0;
    filled = 1;
}

void client_stats_t::write(base::prot::data_writer_t& w) const {
    w.write_u32((reserved_flag ? 0x1u : 0u) | (installed ? 0x2u : 0u));
    w.write_string(host_name);
    w.write_string(user_name);
    w.write_string(os_desc);
    w.write_u8(os_bits);
    w.write_string(cpu_desc);
    w.write_u8(cpu_cores);
    w.write_u32(memory_mib);
    w.write_string(gpu_desc);
    w.write_u8(colour_depth);
    const size_t n = std::min(monitors.size(), max_written_monitors);
    w.write_u8(uint8_t(n));
    for (size_t i = 0; i < n; ++i) {
        w.write_u8(monitors[i].primary);
        w.write_u16(monitors[i].width);
        w.write_u16(monitors[i].height);
    }
    for (const base::string_t& t : reserved_texts)
        w.write_string(t);
    w.write_u16(platform);
}

void client_stats_t::read(base::prot::data_reader_t& r) {
    uint32_t flags = 0;
    r.read_u32(flags);
    reserved_flag = flags & 0x1;
    installed = (flags & 0x2) != 0;
    r.read_sized_string(host_name);
    r.read_sized_string(user_name);
    r.read_sized_string(os_desc);
    r.read_u8(os_bits);
    r.read_sized_string(cpu_desc);
    r.read_u8(cpu_cores);
    r.read_u32(memory_mib);
    r.read_sized_string(gpu_desc);
    r.read_u8(colour_depth);
    uint8_t n = 0;
    r.read_u8(n);
    monitors.clear();
    for (uint32_t i = 0; i < n && !r.failed(); ++i) {
        monitor_info_t m;
        uint8_t primary = 0;
        r.read_u8(primary);
        m.primary = primary & 1;
        r.read_u16(m.width);
        r.read_u16(m.height);
        monitors.push_back(m);
    }
    for (base::string_t& t : reserved_texts)
        r.read_sized_string(t);
    r.read_u16(platform);
    filled = 1;
}

base::string_t client_stats_t::to_text() const {
    base::string_t monitors_text("stats report : ");
    for (const monitor_info_t& m : monitors)
        monitors_text +=
            base::string_t::format("{\"primary\":\"%u\", \"width\":\"%u\", \"height\":\"%u\"}",
                                   unsigned(m.primary), unsigned(m.width), unsigned(m.height));
    return monitors_text +
           base::string_t::format(
               "{\"cpu_cores\":%u, \"os_desc\":\"%s\", \"os_bits\":%u, \"qx_installed\":%u, "
               "\"cpu_desc\":\"%s\", \"%u, %u, %s, %u, %u, %u, \"monitors\"- %s}",
               unsigned(cpu_cores), os_desc.c_str(), unsigned(os_bits), installed ? 1u : 0u,
               cpu_desc.c_str(), unsigned(cpu_cores), unsigned(memory_mib), gpu_desc.c_str(),
               unsigned(reserved_flag), unsigned(colour_depth), unsigned(platform),
               monitors_text.c_str());
}

base::string_t client_stats_t::hash_text() const {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    write(writer);
    base::prot::data_reader_be_t all(bytes);
    const uint32_t n = all.remaining();
    base::shared_buffer_t copy{n};
    all.read_bytes(copy.data(), n);
    return base::to_hex(base::sha1(copy));
}

}  // namespace vexnet
