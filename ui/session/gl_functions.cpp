#include "ui/session/gl_functions.h"

#include "base/log/log.h"

namespace ui::session {
namespace {

// One do-nothing entry per function type, returning the zero of its
// result type.
template <typename F>
struct stub_of;
template <typename R, typename... A>
struct stub_of<R(KHRONOS_APIENTRY*)(A...)> {
    static R KHRONOS_APIENTRY call(A...) {
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

using get_proc_t = void* (*)(const unsigned char*);

template <typename F>
void resolve(F& entry, const char* name, const base::dynamic_library_t& library,
             get_proc_t get_proc, uint32_t& missing, const base::logger_t& logger) {
    void* address = library.symbol(name, true);
    // Newer entry points may only be reachable through the loader's
    // lookup, not as exported symbols.
    if (!address && get_proc)
        address = get_proc(reinterpret_cast<const unsigned char*>(name));
    if (address) {
        entry = reinterpret_cast<F>(address);
        return;
    }
    if (library.handle())
        logger.error("GL entry point %s is missing.", name);
    ++missing;
    entry = &stub_of<F>::call;
}

}  // namespace

gl_functions_t::gl_functions_t(const char* first, const char* second, const char* third) {
    const base::logger_t logger("gl_functions");
    loaded_ = library_.load(first, second, third);
    get_proc_t get_proc = nullptr;
    if (loaded_) {
        get_proc = reinterpret_cast<get_proc_t>(library_.symbol("glXGetProcAddressARB", true));
        if (!get_proc)
            get_proc = reinterpret_cast<get_proc_t>(library_.symbol("eglGetProcAddress", true));
    }
#define QX_GL_RESOLVE(name, type) resolve(name, #name, library_, get_proc, missing_, logger);
    QX_GL_FUNCTIONS(QX_GL_RESOLVE)
#undef QX_GL_RESOLVE
}

gl_functions_t::~gl_functions_t() = default;

}  // namespace ui::session
