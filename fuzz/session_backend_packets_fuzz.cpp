// The service's side of a backend session played by the input: a series of
// IPC packets of any type and body (each a type byte, a length byte and
// that many bytes; session packets travel inside IPC 0x03 frames), sent to
// one fresh session over a real mailbox channel. The session may end, but
// must neither touch freed memory nor hang, and must be gone once the
// service's channel closes.
//
// An input whose first byte is odd first has the session admitted with
// full access and a screen over a fake desktop; then a type byte with bit
// 7 set sends the packet of type (byte & 0x7f) as the viewer would, on the
// session channel (options, monitor choices, notices), any other as an IPC
// packet.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "backend/backend_app.h"
#include "backend/backend_session.h"
#include "backend/desktop_options.h"
#include "base/log/log.h"
#include "base/prot/data_writer.h"
#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "ipc/channel.h"
#include "ipc/session_packets.h"
#include "prot/capability_record.h"
#include "prot/controller_packets.h"
#include "prot/packet.h"
#include "prot/session_channel.h"
#include "service/sessions/accept_item.h"
#include "session/file_transfer/elements.h"
#include "tests/codec/desktop_fake.h"
#include "tests/x11/fake_randr.h"
#include "x11/monitors.h"

namespace {

base::process_handle_t self(uint64_t tag) {
    base::process_handle_t h;
    h.pid = base::getpid();
    h.tag = tag;
    return h;
}

// Any type byte with any body.
class raw_packet_t final : public prot::packet_t {
public:
    raw_packet_t(uint8_t type, const uint8_t* bytes, size_t size)
        : packet_t(make_type_word(type, 0)), body_(reinterpret_cast<const char*>(bytes), size) {}
    void serialise(base::prot::data_writer_t& writer) const override {
        writer.write_bytes(body_.data(), uint32_t(body_.size()));
    }
    void deserialise(base::prot::data_reader_t&) override {}

private:
    std::string body_;
};

struct silent_chat_t final : service::session_chat_t {
    void add_status_line(uint32_t, uint32_t, const base::string_t&, bool) override {}
    void add_received(const base::string_t&) override {}
    void add_sent(const base::string_t&) override {}
    void request(uint64_t, uint64_t) override {}
    base::string_t transcript() const override { return {}; }
    void bind(service::backend_session_t*) override {}
    void attach() override {}
    void detach() override {}
};

struct any_audio_t final : session::audio_devices_t {
    bool accepts_mode(uint32_t) override { return true; }
};

// A screen over a fake desktop with one fabricated monitor.
struct fake_capture_t final : session::screen_capture_t {
    fake_capture_t() : randr(std::make_shared<test::fake_randr_t>()) {
        randr->add_monitor(1, 0, 0, 640, 480);
        randr->primary = 1;
        randr->mode_list = {{1, 800, 600}, {2, 640, 480}};
    }
    codec::i_desktop_t& desktop() override { return fake; }
    std::unique_ptr<base::monitor_list_t> monitors() override {
        return std::make_unique<base::monitor_list_t>(randr);
    }
    void start() override {}
    void stop() override {}
    std::shared_ptr<test::fake_randr_t> randr;
    test::fake_desktop_t fake;
};

class rig_t final : public session::backend_app_t {
public:
    rig_t() : executor_(gui_) {
        base::log_set_max_level(base::log_explode);
        const std::string& defaults = app::config_default_table();
        store_.add_table_layer(1, defaults.data(), defaults.size());
        const std::string& profiles = app::config_profile_table();
        store_.add_table_layer(12, profiles.data(), profiles.size());
        pool_.start();
        gui_.start("gui");
        atexit([] {
            const std::string pid = std::to_string(::getpid());
            // Every run's mailboxes stay until the process ends: thousands
            // of names, too many for one command line.
            std::string cmd = "find /dev/shm /tmp /run/quenlix-ipc -maxdepth 1 -name 'qxb" + pid +
                              "_*' -delete 2>/dev/null";
            if (system(cmd.c_str()) != 0) {}
        });
    }

    void run(const uint8_t* data, size_t size) {
        const base::string_t prefix(("qxb" + std::to_string(::getpid())).c_str());
        ipc::ipc_channel_t listener(pool_);
        listener_ = &listener;
        ipc::ipc_channel_t service(pool_);
        if (!listener.listen(prefix, self(2)) || !service.connect(prefix, self(1), self(2)))
            abort();
        pool_.ctrl_executor().invoke([&] {
            add_session(std::make_unique<session::backend_session_t>(*this));
            service.start();
        });
        prot::session_channel_t viewer(service, -1, false);
        const bool admitted = size > 0 && (data[0] & 1) != 0;
        if (admitted)
            admit(service);
        for (size_t at = admitted ? 1 : 0; at + 2 <= size;) {
            const uint8_t type = data[at];
            const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
            if (admitted && (type & 0x80))
                viewer.send(raw_packet_t(type & 0x7f, data + at + 2, length), 0, -1);
            else
                service.send(raw_packet_t(type, data + at + 2, length));
            at += 2 + length;
        }
        pool_.ctrl_executor().invoke([&] { service.stop(); });
        // The close ends the session; a session that never ends is a hang.
        for (int i = 0; session_count() != 0; ++i) {
            if (i == 20000)
                abort();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        gui_executor().invoke([] {});
        pool_.ctrl_executor().invoke([&] { listener.stop(); });
        listener_ = nullptr;
    }

    // Describes, answers and admits the session as the service does, and
    // waits until its channels run.
    void admit(ipc::ipc_channel_t& service) {
        ipc::ipc_incoming_session_pkt_t describe;
        describe.identity.number = 424242;
        describe.identity.name = "qxa";
        describe.caps = prot::own_capabilities();
        describe.value = 61;
        service.send(describe);
        ipc::ipc_permissions_pkt_t answer;
        answer.kind = 3;
        service.send(answer);
        ipc::ipc_session_setting_pkt_t admitted;
        admitted.kind = 1;
        admitted.value = 61;
        admitted.setting_kind = 1;
        admitted.text = "_full_access";
        service.send(admitted);
        for (int i = 0; i < 20000; ++i) {
            // Under the list lock: a listed session is not yet destroyed.
            bool listed = false;
            bool started = false;
            for_each_session([&](session::backend_session_t& x) {
                listed = true;
                started = x.started();
            });
            if (!listed || started)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        abort();
    }

    // A fixed record: gathering the real one would run programs.
    bool system_info(prot::sysinfo_record_t& record) override {
        record.texts[0] = "fuzz";
        return true;
    }
    std::unique_ptr<session::screen_capture_t> create_screen_capture() override {
        return std::make_unique<fake_capture_t>();
    }
    base::config_store_t& config() override { return store_; }
    base::thread_pool_t& pool() override { return pool_; }
    base::executor_t& gui_executor() override { return executor_; }
    prot::ipc_user_identity_t client_identity() override { return {}; }
    bool accept_channel(ipc::ipc_channel_t& channel) override { return channel.accept(*listener_); }
    session::desktop_options_t& desktop_options() override { return options_; }
    session::audio_devices_t& audio() override { return audio_; }
    input::input_injector_t* injector() override { return nullptr; }
    input::desktop_monitor_t* desktop_monitor() override { return nullptr; }
    base::ref_ptr_t<service::accept_item_t> accept_entry(session::backend_session_t& s) override {
        return base::ref_ptr_t<service::accept_item_t>(
            new service::accept_item_t(store_, &s, chat_, nullptr));
    }
    bool is_global_install() const override { return true; }
    bool desktop_is_x11() override { return true; }
    bool vpn_available() override { return true; }
    bool cpu_is_virtual() override { return false; }
    base::string_t recordings_folder(bool) override { return "/tmp"; }

private:
    app::config_store_t store_;
    base::thread_pool_t pool_{2};
    base::job_thread_t gui_;
    base::job_thread_executor_t executor_;
    ipc::ipc_channel_t* listener_ = nullptr;
    // The viewer's resizes change the fabricated layout, never a display.
    std::shared_ptr<test::fake_randr_t> layout_ = fake_capture_t().randr;
    session::desktop_options_t options_{
        [this] { return std::make_unique<base::monitor_list_t>(layout_); }};
    any_audio_t audio_;
    silent_chat_t chat_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file packets' records decode as in the backend process, so the
    // viewer's transfer events reach the accept entry.
    static rig_t* rig = (file_transfer::register_elements(), new rig_t());
    rig->run(data, size);
    return 0;
}
