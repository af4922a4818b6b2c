#include "vexnet/proxy_stream.h"

#include "fiber/scheduler.h"
#include "fiber/timer.h"

namespace vexnet {

namespace {

// The stream's requests to its own fiber; like the TLS stream's, they do
// not hold the stream.
class proxy_update_msg_t : public fiber::msg_impl_t<proxy_update_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "update_base_stream_msg_t";
    using msg_impl_t::msg_impl_t;
};

class proxy_connect_req_msg_t : public fiber::msg_impl_t<proxy_connect_req_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "proxy_connect_req_msg_t";
    proxy_connect_req_msg_t(byte_stream_t* stream, const base::string_t& target_host,
                            uint16_t target_port, const base::string_t& login,
                            const base::shared_buffer_t& secret)
        : msg_impl_t(stream), host(target_host), port(target_port), user(login), password(secret) {}
    ~proxy_connect_req_msg_t() override { password.wipe(); }

    base::string_t host;
    uint16_t port;
    base::string_t user;
    base::shared_buffer_t password;
};

void post_unheld(fiber::fiber_t* fiber, base_msg_t* message) {
    fiber::msg_ref_t m(message);
    message->drop_hold();
    if (fiber)
        fiber::post(fiber, m);
}

}  // namespace

proxy_connect_msg_t::~proxy_connect_msg_t() = default;

proxy_stream_t::proxy_stream_t(const char* logger_name) : logger_(logger_name) {
    // A root fiber: it lives as long as the stream, which may pass from
    // the fiber that made it (a connector's) to another before that one
    // ends; a child fiber would be stopped with its parent.
    fiber_ = fiber::spawn(
                 *scheduler(), [this] { run(); }, "")
                 .load();
}

proxy_stream_t::~proxy_stream_t() {
    begin_destruction();
    if (fiber_ && fiber::current())
        fiber::join(fiber_.get());
    fiber_ = nullptr;
}

void proxy_stream_t::attach(const byte_stream_ref_t& lower) {
    if (lower)
        lower->detach();
    lower_ = lower;
    post_unheld(fiber_.get(), new proxy_update_msg_t(this));
}

byte_stream_t* proxy_stream_t::bottom() { return lower_ ? lower_->bottom() : nullptr; }

result_t proxy_stream_t::connect(const base::string_t& host, uint16_t port,
                                 const base::string_t& user, const base::shared_buffer_t& password,
                                 const deadline_t& deadline) {
    // The request carries its own copy, wiped with it.
    base::shared_buffer_t secret = base::shared_buffer_t::clone(password);
    post_unheld(fiber_.get(), new proxy_connect_req_msg_t(this, host, port, user, secret));
    secret = base::shared_buffer_t();
    return wait_for_outcome(this, proxy_connect_msg_t::type_id(), deadline);
}

void proxy_stream_t::run() {
    fiber::throw_on_quit();
    try {
        while (fiber::msg_ref_t m = fiber::receive(true)) {
            if (m->is<proxy_update_msg_t>()) {
                if (lower_ && lower_->fiber() != fiber::current())
                    lower_->attach();
            } else if (m->is<proxy_connect_req_msg_t>()) {
                auto* req = static_cast<proxy_connect_req_msg_t*>(m.get());
                result_t r = lower_ ? handshake(req->host, req->port, req->user, req->password)
                                    : result_invalid_state;
                req->password.wipe();
                if (r.succeeded())
                    post_new<proxy_connect_msg_t>();
                else
                    post_new<error_msg_t>(r);
            } else if (m->is<base_msg_t>() && lower_ &&
                       static_cast<base_msg_t*>(m.get())->is_from(lower_.get())) {
                if (m->is<writable_msg_t>())
                    post_new<writable_msg_t>();
                else if (m->is<readable_msg_t>())
                    post_new<readable_msg_t>();
                else if (m->is<close_msg_t>())
                    post_new<close_msg_t>(static_cast<close_msg_t*>(m.get())->result());
                else if (m->is<error_msg_t>())
                    post_new<error_msg_t>(static_cast<error_msg_t*>(m.get())->result());
            }
        }
    } catch (const fiber::quit_exception_t&) {}
    if (lower_ && lower_->fiber() == fiber::current())
        lower_->detach();
}

result_t proxy_stream_t::send_some(const void* data, uint32_t length, uint32_t& written) {
    written = 0;
    if (!lower_)
        return result_invalid_state;
    result_t r = lower_->send_some(data, length, written);
    bytes_sent_ += written;
    return r;
}

result_t proxy_stream_t::recv_some(void* buffer, uint32_t length, uint32_t& read) {
    read = 0;
    if (!lower_)
        return result_invalid_state;
    result_t r = lower_->recv_some(buffer, length, read);
    bytes_received_ += read;
    return r;
}

void proxy_stream_t::notify_writable() {
    if (lower_)
        lower_->notify_writable();
}

void proxy_stream_t::notify_readable() {
    if (lower_)
        lower_->notify_readable();
}

}  // namespace vexnet
