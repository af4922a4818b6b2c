#include <memory>
#include <utility>

#include "base/log/log.h"
#include "service/admission/admission_gates.h"
#include "service/hub/service.h"
#include "vexnet/any_socket.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_conn.h"

namespace service {

namespace {

// The connection manager: the client's TLS identity (kept in the
// configuration, so the relay knows this installation across starts), the
// main relay connection and the TCP acceptor on qx.vexnet.listen_port.
class manager_network_t final : public network_side_t {
public:
    manager_network_t(base::config_store_t& store, base::string_t custom_client_id,
                      base::string_t agent)
        : store_(store),
          custom_client_id_(std::move(custom_client_id)),
          agent_(std::move(agent)),
          logger_("service") {}

    bool start(service_t& service) override {
        manager_ = std::make_unique<vexnet::connection_mgr_t>(store_, custom_client_id_,
                                                              base::string_t(), agent_);
        // A tunnel request's candidates are dialled only for a peer the
        // admission gates would let in: logon on, the access list, no
        // failed-attempt wait.
        manager_->set_direct_gate([&service, this](const vexnet::peer_info_t& peer) {
            return would_admit(store_, service.admission_throttle, peer.client_id, peer.name);
        });
        manager_->start_tcp_acceptor();
        logger_.info("connection manager started (fingerprint %s, port %u)",
                     manager_->fingerprint_text().c_str(), manager_->local_listen_port());
        // Listening from the main fiber: its accept messages go there.
        acceptor_ = new vexnet::any_socket_t(manager_.get(), vexnet::framing_raw);
        acceptor_->listen();
        return true;
    }

    vexnet::relay_conn_t* relay_conn() override {
        return manager_ ? manager_->get_relay_conn().get() : nullptr;
    }

    void set_short_timeouts(bool on) override {
        if (manager_)
            manager_->set_short_timeouts(on);
    }

    vexnet::connection_mgr_t* connection_mgr() override { return manager_.get(); }
    vexnet::any_socket_t* vsock_acceptor() override { return acceptor_.get(); }

    void stop() override {
        if (acceptor_)
            acceptor_->close();
        acceptor_ = nullptr;
        manager_.reset();
    }

private:
    base::config_store_t& store_;
    base::string_t custom_client_id_;
    base::string_t agent_;
    base::logger_t logger_;
    std::unique_ptr<vexnet::connection_mgr_t> manager_;
    vexnet::any_socket_ref_t acceptor_;
};

}  // namespace

std::unique_ptr<network_side_t> make_manager_network(base::config_store_t& store,
                                                     const base::string_t& custom_client_id,
                                                     const base::string_t& agent) {
    return std::make_unique<manager_network_t>(store, custom_client_id, agent);
}

}  // namespace service
