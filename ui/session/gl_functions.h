// ui/session/gl_functions.h: the OpenGL entry points of the session view's
// renderers, resolved by name from a GL library opened at run time, so that
// no GL library is linked. Only ui/session includes this header.
#pragma once

#include <cstdint>

#include <GL/glcorearb.h>  // the entry points' types and the GL constants

#include "base/memory/ref_counted.h"
#include "base/system/dynamic_library.h"

namespace ui::session {

// X(name, type) for every entry point of the table, in table order.
#define QX_GL_FUNCTIONS(X)                                           \
    X(glGetError, PFNGLGETERRORPROC)                                 \
    X(glEnable, PFNGLENABLEPROC)                                     \
    X(glDisable, PFNGLDISABLEPROC)                                   \
    X(glGenTextures, PFNGLGENTEXTURESPROC)                           \
    X(glBindTexture, PFNGLBINDTEXTUREPROC)                           \
    X(glDeleteTextures, PFNGLDELETETEXTURESPROC)                     \
    X(glTexImage2D, PFNGLTEXIMAGE2DPROC)                             \
    X(glTexSubImage2D, PFNGLTEXSUBIMAGE2DPROC)                       \
    X(glTexParameteri, PFNGLTEXPARAMETERIPROC)                       \
    X(glPixelStorei, PFNGLPIXELSTOREIPROC)                           \
    X(glViewport, PFNGLVIEWPORTPROC)                                 \
    X(glGetString, PFNGLGETSTRINGPROC)                               \
    X(glGetBooleanv, PFNGLGETBOOLEANVPROC)                           \
    X(glGetFloatv, PFNGLGETFLOATVPROC)                               \
    X(glGetIntegerv, PFNGLGETINTEGERVPROC)                           \
    X(glFlush, PFNGLFLUSHPROC)                                       \
    X(glFinish, PFNGLFINISHPROC)                                     \
    X(glClearColor, PFNGLCLEARCOLORPROC)                             \
    X(glClear, PFNGLCLEARPROC)                                       \
    X(glBlendFunc, PFNGLBLENDFUNCPROC)                               \
    X(glScissor, PFNGLSCISSORPROC)                                   \
    X(glDrawArrays, PFNGLDRAWARRAYSPROC)                             \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)   \
    X(glDisableVertexAttribArray, PFNGLDISABLEVERTEXATTRIBARRAYPROC) \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)           \
    X(glCreateShader, PFNGLCREATESHADERPROC)                         \
    X(glDeleteShader, PFNGLDELETESHADERPROC)                         \
    X(glShaderSource, PFNGLSHADERSOURCEPROC)                         \
    X(glCompileShader, PFNGLCOMPILESHADERPROC)                       \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                       \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)                       \
    X(glAttachShader, PFNGLATTACHSHADERPROC)                         \
    X(glDetachShader, PFNGLDETACHSHADERPROC)                         \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC)                           \
    X(glUseProgram, PFNGLUSEPROGRAMPROC)                             \
    X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC)             \
    X(glGetAttribLocation, PFNGLGETATTRIBLOCATIONPROC)               \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)             \
    X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)                 \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC)                           \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                         \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                 \
    X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)               \
    X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                   \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)             \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                   \
    X(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC)                 \
    X(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC)           \
    X(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC)                 \
    X(glGetStringi, PFNGLGETSTRINGIPROC)                             \
    X(glBindBuffer, PFNGLBINDBUFFERPROC)                             \
    X(glMapBufferRange, PFNGLMAPBUFFERRANGEPROC)                     \
    X(glUnmapBuffer, PFNGLUNMAPBUFFERPROC)                           \
    X(glGenBuffers, PFNGLGENBUFFERSPROC)                             \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                       \
    X(glBufferData, PFNGLBUFFERDATAPROC)                             \
    X(glBufferSubData, PFNGLBUFFERSUBDATAPROC)                       \
    X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                   \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)             \
    X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)                   \
    X(glRenderbufferStorage, PFNGLRENDERBUFFERSTORAGEPROC)           \
    X(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC)   \
    X(glReadPixels, PFNGLREADPIXELSPROC)

// The table is shared by reference between a renderer and the view that
// draws its framebuffer; it closes the library when the last holder goes.
// Build it on any thread; call the entries only with a context current.
class gl_functions_t : public base::ref_counted_t {
public:
    static constexpr uint32_t entry_count = 63;

    // Tries the names in order (null names are skipped). When none opens,
    // one error line names the first; every entry is then a stub that does
    // nothing and returns 0. An entry the library lacks is logged once and
    // stubbed the same way.
    gl_functions_t(const char* first, const char* second, const char* third);
    ~gl_functions_t() override;

    // The library opened.
    virtual bool is_loaded() const { return loaded_; }
    // How many entries are stubs.
    uint32_t missing() const { return missing_; }

#define QX_GL_MEMBER(name, type) type name = nullptr;
    QX_GL_FUNCTIONS(QX_GL_MEMBER)
#undef QX_GL_MEMBER

private:
    base::dynamic_library_t library_;
    bool loaded_ = false;
    uint32_t missing_ = 0;
};

}  // namespace ui::session
