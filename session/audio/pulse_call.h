// session/audio/pulse_call.h: calling an entry point of pulse_api_t as
// the libpulse function it stands for. Only for the audio layer's own
// sources, which include libpulse's headers.
#pragma once

#include <type_traits>
#include <utility>

namespace audio {

// Calls the entry point as the function `F` it stands for; a missing one
// does nothing and returns 0.
template <auto F, typename... A>
auto pulse_call(void* symbol, A&&... args) {
    using fn_t = decltype(F);
    using result_t = std::invoke_result_t<fn_t, A...>;
    if (symbol == nullptr) {
        if constexpr (std::is_void_v<result_t>)
            return;
        else
            return result_t{};
    }
    return reinterpret_cast<fn_t>(symbol)(std::forward<A>(args)...);
}

#define QX_PA(api, name, ...) pulse_call<&::name>((api).name##_symbol __VA_OPT__(, ) __VA_ARGS__)

}  // namespace audio
