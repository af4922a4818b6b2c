#include "session/vpn/tun_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/threads/reactor.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"

namespace vpn {

using vexnet::ip_address_t;

namespace {

constexpr uint32_t flag_readable = base::reactor_t::flag_readable;
constexpr uint32_t flag_writable = base::reactor_t::flag_writable;
constexpr uint32_t flag_error = base::reactor_t::flag_error;

base::string_t& node() {
    static base::string_t path("/dev/net/tun");
    return path;
}

void name_request(ifreq& request, const base::string_t& name) {
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
}

}  // namespace

i_tun_listener_t::~i_tun_listener_t() = default;

tun_device_t::tun_device_t(i_tun_listener_t* listener)
    : listener_(listener), scheduler_(fiber::current_scheduler()) {}

tun_device_t::~tun_device_t() {
    stop();
    if (control_ >= 0)
        (void)down();
    close_descriptors();
}

bool tun_device_t::exists() { return ::access(node().c_str(), F_OK) == 0; }
const base::string_t& tun_device_t::node_path() { return node(); }
void tun_device_t::set_node_path(const base::string_t& path) { node() = path; }

bool tun_device_t::open(const base::string_t& requested_name) {
    close();
    name_ = requested_name;
    descriptor_ = ::open(node().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (descriptor_ < 0) {
        logger_.error("cannot open %s: %s", node().c_str(), std::strerror(errno));
        return false;
    }
    ifreq request;
    name_request(request, requested_name);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (::ioctl(descriptor_, TUNSETIFF, &request) < 0) {
        logger_.error("cannot create a TUN interface: %s", std::strerror(errno));
        close_descriptors();
        return false;
    }
    name_ = base::string_t(request.ifr_name);
    // Not persistent: the interface goes with the descriptor.
    if (::ioctl(descriptor_, TUNSETPERSIST, 0) < 0)
        logger_.error("TUNSETPERSIST on %s: %s", name_.c_str(), std::strerror(errno));
    control_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control_ < 0) {
        logger_.error("no control socket for %s: %s", name_.c_str(), std::strerror(errno));
        close_descriptors();
        return false;
    }
    handle_.set_fd(descriptor_);
    return true;
}

bool tun_device_t::set_addresses(const ip_address_t& local, const ip_address_t& peer,
                                 const ip_address_t& netmask) {
    if (!local.is_ipv4() || !peer.is_ipv4() || !netmask.is_ipv4())
        return false;
    if (control_ < 0)
        return false;
    struct step_t {
        unsigned long request;
        const char* what;
        const ip_address_t* address;
    };
    const step_t steps[] = {{SIOCSIFADDR, "address", &local},
                            {SIOCSIFDSTADDR, "peer address", &peer},
                            {SIOCSIFNETMASK, "netmask", &netmask}};
    for (const step_t& step : steps) {
        if (step.address == &netmask && netmask.is_unspecified())
            break;
        ifreq request;
        name_request(request, name_);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, step.address->bytes, 4);
        std::memcpy(&request.ifr_addr, &in, sizeof in);
        if (::ioctl(control_, step.request, &request) < 0) {
            logger_.error("cannot set the %s %s of %s: %s", step.what,
                          step.address->to_string().c_str(), name_.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool tun_device_t::flags_request(bool set_up) {
    if (control_ < 0)
        return false;
    ifreq request;
    name_request(request, name_);
    if (::ioctl(control_, SIOCGIFFLAGS, &request) < 0) {
        logger_.error("cannot read the flags of %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    if (set_up)
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
    else
        request.ifr_flags &= ~(IFF_UP | IFF_RUNNING);
    if (::ioctl(control_, SIOCSIFFLAGS, &request) < 0) {
        logger_.error("cannot bring %s %s: %s", name_.c_str(), set_up ? "up" : "down",
                      std::strerror(errno));
        return false;
    }
    return true;
}

bool tun_device_t::set_mtu(uint32_t mtu) {
    if (control_ < 0 || mtu > read_size)
        return false;
    ifreq request;
    name_request(request, name_);
    request.ifr_mtu = int(mtu);
    if (::ioctl(control_, SIOCSIFMTU, &request) < 0) {
        logger_.error("cannot set the MTU %u of %s: %s", mtu, name_.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool tun_device_t::up() { return flags_request(true); }
bool tun_device_t::down() { return flags_request(false); }
bool tun_device_t::down_if_open() { return control_ >= 0 && down(); }

bool tun_device_t::start() {
    if (descriptor_ < 0 || !scheduler_) {
        logger_.error("%s cannot start: %s", name_.c_str(),
                      scheduler_ ? "not open" : "made outside a fiber scheduler");
        return false;
    }
    paused_ = false;
    started_ = true;
    scheduler_->watch_fd(
        &handle_, interest(), [this](uint32_t flags) { on_fd_event(flags); }, "tun_device");
    return true;
}

bool tun_device_t::send(const base::shared_buffer_t& packet) {
    if (!started_ || queue_.size() >= max_queued)
        return false;
    queue_.push_back(packet);
    if (queue_.size() == 1)
        update_interest();
    return true;
}

// A drained write queue keeps a pause in force: the interest is rebuilt
// from both flags every time.
uint32_t tun_device_t::interest() const {
    return flag_error | (paused_ ? 0 : flag_readable) | (queue_.empty() ? 0 : flag_writable);
}

void tun_device_t::update_interest() {
    if (started_)
        scheduler_->modify_fd(&handle_, interest(), fiber::fd_modify_t::replace);
}

void tun_device_t::pause_reading() {
    paused_ = true;
    update_interest();
}

void tun_device_t::resume_reading() {
    paused_ = false;
    update_interest();
}

void tun_device_t::stop() {
    if (!started_)
        return;
    queue_.clear();
    started_ = false;
    scheduler_->unwatch_fd(&handle_);
}

void tun_device_t::close() { close_descriptors(); }

void tun_device_t::close_descriptors() {
    if (control_ >= 0) {
        ::close(control_);
        control_ = -1;
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
        handle_.set_fd(-1);
    }
}

void tun_device_t::on_fd_event(uint32_t flags) {
    if (flags & flag_error) {
        logger_.error("%s reports an error", name_.c_str());
        if (started_ && listener_)
            listener_->on_error(true);
        return;
    }
    // Several packets per event: each event costs the scheduler a pass,
    // and the peer's credits come back only after our writes. Reading
    // stops when the listener pauses or stops the device.
    if (flags & flag_readable)
        for (uint32_t n = 0; n < packets_per_event && started_ && !paused_; ++n)
            if (!read_one())
                break;
    // The listener may have stopped the device.
    if (flags & flag_writable)
        for (uint32_t n = 0; n < packets_per_event && started_ && !queue_.empty(); ++n)
            if (!write_one())
                break;
    if ((flags & flag_writable) && started_ && queue_.empty())
        update_interest();
}

bool tun_device_t::read_one() {
    const ssize_t n = ::read(descriptor_, scratch_.get(), read_size);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return false;
        logger_.error("reading %s: %s", name_.c_str(), std::strerror(errno));
        if (started_ && listener_)
            listener_->on_error(true);
        return false;
    }
    if (n == 0)
        return false;
    if (started_ && listener_)
        listener_->on_packet(base::shared_buffer_t::from_bytes(scratch_.get(), uint32_t(n)));
    return true;
}

bool tun_device_t::write_one() {
    const base::shared_buffer_t packet = queue_.front();
    bool written = false;
    if (packet.size() > 0) {
        ssize_t n;
        do
            n = ::write(descriptor_, packet.data(), packet.size());
        while (n < 0 && errno == EINTR);
        // Full: the packet stays first and the next writable event retries.
        if (n < 0 && errno == EAGAIN)
            return false;
        if (n < 0)
            logger_.error("writing %u bytes to %s: %s", packet.size(), name_.c_str(),
                          std::strerror(errno));
        written = n >= 0;
    }
    queue_.pop_front();
    if (written && listener_)
        listener_->on_written();
    return true;
}

}  // namespace vpn
