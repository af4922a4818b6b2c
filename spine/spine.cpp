#include "spine/spine.h"

#include <atomic>

#include "spine/spine_module.h"

namespace spine {

namespace {
std::atomic<bool> registered{false};
}

const quiver::id_list_t& root_value_chain() {
    static const quiver::id_list_t chain = quiver::make_class_chain({quiver::iid_value});
    return chain;
}

const quiver::id_list_t& spine_value_chain() {
    static const quiver::id_list_t chain =
        quiver::make_class_chain({iid_spine_value, quiver::iid_value});
    return chain;
}

void spine_module_register() {
    plugin_family_t::register_factories();
    // The root class's default holder lets values of classes this process
    // does not implement pass through intact.
    quiver::register_value_class<&root_value_chain>();
    notification_provider_family_t::register_factories();
    notification_subscriber_family_t::register_factories();
    notification_service_family_t::register_factories();
    navigation_target_family_t::register_factories();
    simple_navigation_service_family_t::register_factories();
    navigation_service_listener_family_t::register_factories();
    navigation_service_family_t::register_factories();
    quiver::register_value_class<&spine_value_chain>();
    menu_entry_family_t::register_factories();
    menu_service_family_t::register_factories();
    dialog_family_t::register_factories();
    dialog_service_family_t::register_factories();
    config_service_family_t::register_factories();
    remote_desk_service_family_t::register_factories();
    version_service_family_t::register_factories();
    meeting_callback_family_t::register_factories();
    meeting_family_t::register_factories();
    meeting_service_callback_family_t::register_factories();
    meeting_service_family_t::register_factories();
    cache_family_t::register_factories();
    cache_service_family_t::register_factories();
    chat_widget_family_t::register_factories();
    chat_service_family_t::register_factories();
    chat_service_callback_family_t::register_factories();
    user_info_service_family_t::register_factories();
    user_info_service_callback_family_t::register_factories();
    localization_provider_family_t::register_factories();
    localization_service_family_t::register_factories();
    toast_service_family_t::register_factories();
    registered.store(true);
}

bool spine_module_registered() { return registered.load(); }

}  // namespace spine
