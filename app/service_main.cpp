#include "app/service_main.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/launcher.h"
#include "base/exception.h"
#include "base/folders.h"
#include "base/log.h"
#include "base/process.h"
#include "base/prot/data_reader.h"
#include "base/reactor.h"
#include "base/version.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "ipc/ipc_socket.h"
#include "ipc/namespace.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_conn.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tls_identity.h"

namespace app {

namespace {

const char* const autostart_folder = "/etc/xdg/autostart/";

class service_t {
public:
    service_t(const base::string_t& prefix, bool global, int signal_fd,
              fiber::scheduler_t& scheduler, const base::string_t& program,
              base::config_store_t* store)
        : logger_("service"),
          prefix_(prefix),
          global_(global),
          signals_(signal_fd),
          scheduler_(scheduler),
          program_(program),
          store_(store) {}

    int run();

private:
    struct client_t {
        ipc::ipc_stream_ref_t stream;
        ipc::ipc_socket_ref_t socket;
    };

    bool start();
    void stop();
    // The client's identity and the main relay connection, on this fiber.
    void start_relay();
    void on_accept();
    void on_signal();
    client_t* find_client(vexnet::packet_stream_t* stream);
    void drop_client(vexnet::packet_stream_t* stream);
    fiber::msg_ref_t on_delete_config_cache(ipc::ipc_socket_t& socket, prot::packet_t&);

    base::logger_t logger_;
    base::string_t prefix_;
    bool global_;
    base::reactor_handler_t signals_;
    fiber::scheduler_t& scheduler_;
    base::string_t program_;
    bool autostart_written_ = false;
    base::process_handle_t own_;
    std::unique_ptr<ipc::ipc_namespace_t> space_;
    ipc::ipc_stream_ref_t listener_;
    std::vector<client_t> clients_;
    bool watching_signals_ = false;
    base::config_store_t* store_;
    std::unique_ptr<vexnet::proxy_finder_t> finder_;
    base::ref_ptr_t<vexnet::relay_conn_t> relay_;
};

void service_t::start_relay() {
    if (!store_) {
        logger_.error("no configuration: the service stays offline");
        return;
    }
    vexnet::tls_identity_t identity;
    vexnet::load_or_make_identity(*store_, identity);
    finder_ = std::make_unique<vexnet::proxy_finder_t>();
    vexnet::tls_context_ref_t relay_tls = vexnet::make_relay_tls_context(*store_, identity);
    relay_tls->set_agent_text(base::string_t("quenlix/") + base::program_version().to_string() +
                              "/linux");
    relay_ = new vexnet::relay_conn_t(nullptr, *store_, relay_tls, *finder_, base::string_t(),
                                      base::string_t());
    relay_->start();
}

bool service_t::start() {
    own_ = base::process_handle_from_pid(getpid());
    space_ = std::make_unique<ipc::ipc_namespace_t>(true);
    if (!space_->open(prefix_, global_)) {
        logger_.error("the %s IPC namespace %s cannot be opened", global_ ? "global" : "local",
                      prefix_.c_str());
        fprintf(stderr, "quenlix: the %s IPC namespace %s cannot be opened (see the trace)\n",
                global_ ? "global" : "local", prefix_.c_str());
        return false;
    }
    if (space_->has_process(ipc::process_kind_t::service, ipc::any_session)) {
        const base::string_t holder = space_->describe_process_text(
            space_->find_process(ipc::process_kind_t::service, ipc::any_session));
        logger_.error("a service runs already: %s", holder.c_str());
        fprintf(stderr, "quenlix: a service runs already in this namespace: %s\n", holder.c_str());
        return false;
    }
    if (!space_->register_self(ipc::process_kind_t::service, own_))
        return false;
    space_->watch();
    try {
        listener_ = ipc::ipc_stream_ref_t(new ipc::ipc_stream_t(vexnet::framing_raw));
        listener_->listen(*space_, own_);
    } catch (const vexnet::socket_exception_t& e) {
        logger_.error("the service cannot listen: %s", e.what());
        fprintf(stderr, "quenlix: the service cannot listen: %s\n", e.what());
        return false;
    }
    scheduler_.watch_fd(
        &signals_, 1, [this](uint32_t) { on_signal(); }, "stop signals");
    watching_signals_ = true;
    // Every desktop login of the machine starts a tray; only where desktops
    // keep autostart entries.
    if (global_ && base::is_directory(autostart_folder))
        autostart_written_ = tray_autostart_write(true, autostart_folder, program_);
    logger_.info("service %d listens in the %s namespace %s", own_.pid,
                 global_ ? "global" : "local", prefix_.c_str());
    // Whoever started it from a terminal learns what runs and how to end it.
    printf(
        "quenlix: the %s service (pid %d) is up in namespace \"%s\"; trace: %s; stop it with "
        "Ctrl+C or "
        "kill %d\n",
        global_ ? "system" : "local", int(own_.pid), prefix_.c_str(), base::log_sink_path().c_str(),
        int(own_.pid));
    fflush(stdout);
    start_relay();
    return true;
}

void service_t::on_signal() {
    signalfd_siginfo info;
    bool stop = false;
    while (read(signals_.fd(), &info, sizeof(info)) == ssize_t(sizeof(info))) {
        logger_.info("signal %u from process %u: stopping", info.ssi_signo, info.ssi_pid);
        stop = true;
    }
    if (stop)
        scheduler_.request_quit();
}

void service_t::on_accept() {
    client_t c;
    c.stream = ipc::ipc_stream_ref_t(new ipc::ipc_stream_t(vexnet::framing_u32));
    try {
        c.stream->accept(*space_, *listener_);
    } catch (const vexnet::socket_exception_t& e) {
        logger_.warning("a connection request could not be accepted: %s", e.what());
        c.stream->close();
        return;
    }
    c.socket = ipc::ipc_socket_ref_t(new ipc::ipc_socket_t(c.stream.get(), true));
    c.socket->set_handler(
        ipc_delete_config_cache_pkt_t::type_code,
        [](base::prot::data_reader_t&) {
            return prot::packet_ref_t(new ipc_delete_config_cache_pkt_t);
        },
        [this](ipc::ipc_socket_t& s, prot::packet_t& p) { return on_delete_config_cache(s, p); });
    logger_.info("connection from %s accepted",
                 space_->describe_process_text(c.stream->peer()).c_str());
    clients_.push_back(std::move(c));
}

fiber::msg_ref_t service_t::on_delete_config_cache(ipc::ipc_socket_t& socket, prot::packet_t&) {
    // The cached remote configuration lives in the service's store, which
    // this service does not hold yet: nothing is cached to drop.
    logger_.info("request to delete the config cache from %s",
                 space_
                     ->describe_process_text(
                         socket.stream() ? static_cast<ipc::ipc_stream_t*>(socket.stream())->peer()
                                         : base::process_handle_t())
                     .c_str());
    return fiber::msg_ref_t();
}

service_t::client_t* service_t::find_client(vexnet::packet_stream_t* stream) {
    for (client_t& c : clients_)
        if (c.stream.get() == stream)
            return &c;
    return nullptr;
}

void service_t::drop_client(vexnet::packet_stream_t* stream) {
    for (size_t i = 0; i < clients_.size(); ++i) {
        if (clients_[i].stream.get() != stream)
            continue;
        clients_[i].socket->unbind();
        clients_[i].stream->close();
        clients_.erase(clients_.begin() + ptrdiff_t(i));
        return;
    }
}

void service_t::stop() {
    // The relay fiber lives on this scheduler: it ends before the service.
    if (relay_)
        relay_->stop();
    relay_ = base::ref_ptr_t<vexnet::relay_conn_t>();
    if (autostart_written_)
        tray_autostart_write(false, autostart_folder, program_);
    autostart_written_ = false;
    if (watching_signals_)
        scheduler_.unwatch_fd(&signals_);
    watching_signals_ = false;
    for (client_t& c : clients_) {
        c.socket->unbind();
        c.stream->close();
    }
    clients_.clear();
    if (listener_)
        listener_->close();
    listener_ = ipc::ipc_stream_ref_t();
    if (space_)
        space_->close();
    space_.reset();
}

int service_t::run() {
    if (!start()) {
        stop();
        return 1;
    }
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (m->is<ipc::accept_msg_t>()) {
            on_accept();
        } else if (m->is<vexnet::close_msg_t>()) {
            auto* closed = static_cast<vexnet::close_msg_t*>(m.get());
            logger_.info("connection of %s ended (%s)",
                         space_
                             ->describe_process_text(
                                 static_cast<ipc::ipc_stream_t*>(closed->stream())->peer())
                             .c_str(),
                         closed->result().to_name().c_str());
            drop_client(closed->stream());
        } else if (m->is<vexnet::data_msg_t>()) {
            auto* data = static_cast<vexnet::data_msg_t*>(m.get());
            if (client_t* c = find_client(data->stream()))
                c->socket->on_message(m);
        } else if (m->is<ipc::process_start_msg_t>()) {
            auto* p = static_cast<ipc::process_start_msg_t*>(m.get());
            logger_.info("process %s started", space_->describe_process_text(p->handle).c_str());
        } else if (m->is<ipc::process_stop_msg_t>()) {
            auto* p = static_cast<ipc::process_stop_msg_t*>(m.get());
            logger_.info("process %d ended", p->handle.pid);
        }
    }
    logger_.info("service stops with %u connections", uint32_t(clients_.size()));
    stop();
    return 0;
}

}  // namespace

int run_service(const base::string_t& prefix, bool global, int signal_fd,
                const base::string_t& program, base::config_store_t* store) {
    base::logger_t log("service");
    if (signal_fd < 0) {
        log.error("stop signals cannot be read: the service does not start");
        return 1;
    }
    int code = 1;
    {
        fiber::scheduler_t scheduler;
        fiber::spawn(
            scheduler,
            [&] {
                service_t service(prefix, global, signal_fd, scheduler, program, store);
                code = service.run();
            },
            "service");
        scheduler.run();
    }
    close(signal_fd);
    return code;
}

}  // namespace app
