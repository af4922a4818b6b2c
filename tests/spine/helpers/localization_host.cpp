// tests/spine/helpers/localization_host.cpp: a plug-in host process of a
// desktop user: publishes a localization service of its own for its user
// in the inter-process object storage, and answers texts through the
// providers registered with it.
//
// usage: spine_localization_host <product prefix> [uid]
//   A uid makes the host drop to that user (and its group) first.
// Lines on standard output: "published" once the service is in the
// storage, "provider <name>" for each provider registered.
// Commands on standard input, one a line, each answered with one line:
//   loc <name> <key>        "text <text>": the provider's text for the key
//   cache <entry> <text>    through the user's cache service (kind 0):
//                           writes the text to the entry and reads it back,
//                           "cache <kind> <text read>"; "err ..." without
//                           a service or entry
// The end of standard input ends it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "base/system/folders.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"
#include "spine/spine.h"
#include "spine/spine_module.h"
#include "tests/support/stdin_lines.h"

namespace {

using quiver::iface_ptr_t;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Keeps the providers by name; its own qx_loc asks them in name order.
class service_t final : public quiver::object_t<spine::i_localization_service_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == spine::i_localization_service_t::iid ||
            id == spine::i_localization_provider_t::iid || id == quiver::iid_base)
            return answer(static_cast<spine::i_localization_service_t*>(this));
        return nullptr;
    }
    base::string_t qx_loc(const base::string_t& key) override {
        for (auto& [name, provider] : providers) {
            base::string_t text = provider->qx_loc(key);
            if (!text.empty())
                return text;
        }
        return {};
    }
    void localization_register_provider(
        const iface_ptr_t<spine::i_localization_provider_t>& provider,
        const base::string_t& name) override {
        if (!provider)
            return;
        providers[name.c_str()] = provider;
        say(std::string("provider ") + name.c_str());
    }
    void localization_unregister_provider(const base::string_t& name) override {
        providers.erase(name.c_str());
    }
    std::map<std::string, iface_ptr_t<spine::i_localization_provider_t>> providers;
};

std::string run(service_t& service, const std::string& line) {
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    const size_t second = rest.find(' ');
    const std::string first = rest.substr(0, second);
    const std::string tail = second == std::string::npos ? "" : rest.substr(second + 1);
    try {
        if (command == "loc") {
            auto it = service.providers.find(first);
            if (it == service.providers.end())
                return "err no provider " + first;
            return std::string("text ") + it->second->qx_loc(tail.c_str()).c_str();
        }
        if (command == "cache") {
            auto storage = quiver::query<quiver::i_interproc_apartment_t>(
                quiver::get_runtime()->get_interproc_object_storage());
            auto cache = quiver::query<spine::i_cache_service_t>(
                storage->get_object(spine::cache_service_object_id(int64_t(getuid()))));
            if (!cache)
                return "err no cache service";
            iface_ptr_t<spine::i_cache_t> entry =
                cache->cache_open(spine::cache_per_user, first.c_str());
            if (!entry)
                return "err no entry";
            if (!entry->cache_write(base::shared_buffer_t::from_bytes(tail.data(), tail.size())))
                return "err not written";
            const base::shared_buffer_t read = entry->cache_read();
            return "cache " + std::to_string(entry->cache_get_type()) + " " +
                   std::string(reinterpret_cast<const char*>(read.data()), read.size());
        }
    } catch (const quiver::except_t& e) {
        return std::string("err ") + e.name();
    }
    return "err unknown command";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: spine_localization_host <prefix> [uid]\n");
        return 2;
    }
    static std::string prefix = argv[1];
    base::set_custom_prefix(prefix.c_str());
    if (argc > 2) {
        const uid_t uid = uid_t(atoi(argv[2]));
        if (setgid(uid) != 0 || setuid(uid) != 0) {
            fprintf(stderr, "cannot become user %u\n", unsigned(uid));
            return 3;
        }
    }
    quiver::register_interproc_apartment();
    int code = 0;
    {
        quiver::runtime_guard_t guard(quiver::flag_interproc);
        spine::spine_module_register();
        iface_ptr_t<service_t> service(new service_t());
        auto storage = quiver::query<quiver::i_interproc_apartment_t>(
            quiver::get_runtime()->get_interproc_object_storage());
        // Published for its user, as a host of that user's desktop does.
        const quiver::iid_t id =
            quiver::service_object_id(spine::i_localization_service_t::iid, uint32_t(getuid()));
        if (!storage || !storage->set_object(
                            id, spine::i_localization_service_t::iid,
                            iface_ptr_t<quiver::i_base_t>(
                                static_cast<spine::i_localization_service_t*>(service.peek())))) {
            fprintf(stderr, "the localization service is not published\n");
            return 4;
        }
        say("published");
        test::serve_stdin_lines(
            [&](const std::string& line) {
                say(run(*service.peek(), line));
                return true;
            },
            [] { quiver::get_runtime()->step(); });
        storage->unset_object(id);
        service->providers.clear();
    }
    return code;
}
