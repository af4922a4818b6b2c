// spine/spine_records.h: the records the plug-in host interfaces carry.
// Their fields, in declaration order, are their order on the wire; each
// travels in the framework's record form (field count, length, fields), a
// nested record as a whole record in its parent's field.
#pragma once

#include <cstdint>
#include <tuple>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace spine {

struct recent_session_t {
    uint64_t id = 0;
    base::string_t name;
    bool flag = false;
    static constexpr auto fields() {
        return std::make_tuple(&recent_session_t::id, &recent_session_t::name,
                               &recent_session_t::flag);
    }
};

struct version_t {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    static constexpr auto fields() {
        return std::make_tuple(&version_t::major, &version_t::minor, &version_t::patch);
    }
};

struct meeting_create_params_t {
    base::string_t text1, text2, text3;
    uint32_t number = 0;
    static constexpr auto fields() {
        return std::make_tuple(&meeting_create_params_t::text1, &meeting_create_params_t::text2,
                               &meeting_create_params_t::text3, &meeting_create_params_t::number);
    }
};

struct meeting_join_params_t {
    base::string_t text1, text2;
    uint32_t number = 0;
    static constexpr auto fields() {
        return std::make_tuple(&meeting_join_params_t::text1, &meeting_join_params_t::text2,
                               &meeting_join_params_t::number);
    }
};

struct chat_channel_id_t {
    uint64_t id = 0;
    static constexpr auto fields() { return std::make_tuple(&chat_channel_id_t::id); }
};

struct chat_channel_params_t {
    base::string_t text;
    static constexpr auto fields() { return std::make_tuple(&chat_channel_params_t::text); }
};

struct chat_server_settings_t {
    uint32_t value1 = 0, value2 = 0, value3 = 0, value4 = 0, value5 = 0, value6 = 0;
    static constexpr auto fields() {
        return std::make_tuple(&chat_server_settings_t::value1, &chat_server_settings_t::value2,
                               &chat_server_settings_t::value3, &chat_server_settings_t::value4,
                               &chat_server_settings_t::value5, &chat_server_settings_t::value6);
    }
};

struct chat_server_role_t {
    uint64_t id = 0;
    uint32_t role = 0;
    static constexpr auto fields() {
        return std::make_tuple(&chat_server_role_t::id, &chat_server_role_t::role);
    }
};

struct chat_join_params_t {
    chat_channel_id_t channel;
    static constexpr auto fields() { return std::make_tuple(&chat_join_params_t::channel); }
};

struct user_name_pair_t {
    base::string_t first, second;
    static constexpr auto fields() {
        return std::make_tuple(&user_name_pair_t::first, &user_name_pair_t::second);
    }
};

struct user_info_t {
    uint64_t id = 0;
    base::string_t text1, text2;
    base::shared_buffer_t data;
    user_name_pair_t names;
    int32_t number = 0;
    base::string_t text3;
    static constexpr auto fields() {
        return std::make_tuple(&user_info_t::id, &user_info_t::text1, &user_info_t::text2,
                               &user_info_t::data, &user_info_t::names, &user_info_t::number,
                               &user_info_t::text3);
    }
};

}  // namespace spine
