#include "vexnet/host_identity.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/folders.h"
#include "vexnet/sockaddr.h"

namespace vexnet {

void mac_address_t::clear() { std::memset(bytes, 0, sizeof bytes); }

mac_address_t mac_address_t::from_octets(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e,
                                         uint8_t f) {
    mac_address_t m;
    const uint8_t six[6] = {a, b, c, d, e, f};
    std::memcpy(m.bytes, six, 6);
    return m;
}

mac_address_t mac_address_t::from_bytes(const uint8_t* six) {
    mac_address_t m;
    if (six)
        std::memcpy(m.bytes, six, 6);
    return m;
}

bool mac_address_t::is_set() const {
    for (uint8_t b : bytes)
        if (b)
            return true;
    return false;
}

base::string_t mac_address_t::to_string() const {
    return base::string_t::format("%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
                                  bytes[3], bytes[4], bytes[5]);
}

void mac_address_t::write(base::prot::data_writer_t& writer) const {
    for (uint8_t b : bytes)
        writer.write_u8(b);
}

void mac_address_t::read(base::prot::data_reader_t& reader) {
    for (uint8_t& b : bytes)
        reader.read_u8(b);
}

base::string_t host_name() {
    char name[256] = {};
    if (gethostname(name, 255) != 0)
        return base::string_t();
    if (char* dot = std::strchr(name, '.'))
        *dot = 0;
    return base::string_t(name);
}

base::string_t alias_for_host(const base::string_t& host, const base::string_t& infix,
                              const base::string_t& suffix) {
    std::string text = std::string(host.c_str()) + infix.c_str() + suffix.c_str();
    for (char c : text) {
        const uint8_t b = uint8_t(c);
        const bool ok = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                        (b >= '0' && b <= '9') || b == '-' || b == '_';
        if (!ok)
            return base::string_t();
    }
    base::string_t alias((text + "@" + base::product_prefix().c_str()).c_str());
    alias.to_lower();
    return alias;
}

base::string_t default_alias(const base::string_t& infix, const base::string_t& suffix) {
    return alias_for_host(host_name(), infix, suffix);
}

bool enumerate_interfaces(std::vector<net_interface_t>& list) {
    ifaddrs* all = nullptr;
    int fd = -1;
    try {
        if (getifaddrs(&all) != 0)
            throw base::unix_exception_t(errno, base::string_t("getifaddrs failed"));
        std::vector<net_interface_t> found;
        for (ifaddrs* a = all; a; a = a->ifa_next) {
            if (!a->ifa_addr ||
                (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6))
                continue;
            fd = ::socket(a->ifa_addr->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                throw base::unix_exception_t(errno, base::string_t("socket() failed"));
            ifreq request{};
            std::strncpy(request.ifr_name, a->ifa_name, IFNAMSIZ - 1);
            if (ioctl(fd, SIOCGIFHWADDR, &request) != 0)
                throw base::unix_exception_t(errno, base::string_t("SIOCGIFHWADDR ioctl() failed"));
            const mac_address_t mac = mac_address_t::from_bytes(
                reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data));
            std::memset(&request, 0, sizeof request);
            std::strncpy(request.ifr_name, a->ifa_name, IFNAMSIZ - 1);
            if (ioctl(fd, SIOCGIFFLAGS, &request) != 0)
                throw base::unix_exception_t(errno, base::string_t("SIOCGIFFLAGS ioctl() failed"));
            ::close(fd);
            fd = -1;
            const uint16_t flags = uint16_t(request.ifr_flags);
            if (flags & IFF_LOOPBACK)
                continue;
            net_interface_t record;
            record.name = a->ifa_name;
            record.display_name = a->ifa_name;
            record.index = if_nametoindex(a->ifa_name);
            if (record.index == 0)
                throw base::unix_exception_t(errno, base::string_t("if_nametoindex failed"));
            sockaddr_storage ss{};
            uint16_t port = 0;
            std::memcpy(
                &ss, a->ifa_addr,
                a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
            from_sockaddr(ss, record.address, port);
            if (a->ifa_netmask) {
                sockaddr_storage mask{};
                std::memcpy(
                    &mask, a->ifa_netmask,
                    a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
                mask.ss_family = a->ifa_addr->sa_family;
                from_sockaddr(mask, record.netmask, port);
            }
            record.mac = mac;
            record.flags = flags;
            found.push_back(record);
        }
        freeifaddrs(all);
        list.swap(found);
        return true;
    } catch (const base::exception_t& e) {
        if (fd >= 0)
            ::close(fd);
        if (all)
            freeifaddrs(all);
        base::logger_t("interfaces").error("%s", e.what());
        return false;
    }
}

}  // namespace vexnet
