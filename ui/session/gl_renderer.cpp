#include "ui/session/gl_renderer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "codec/image_buffer.h"

namespace ui::session {
namespace {

const char* const colour_fragment_body =
    "varying vec4 v_color;\n"
    "void main() {\n"
    "   gl_FragColor = v_color;\n"
    "}\n";
const char* const colour_vertex_body =
    "uniform mat4 modelviewProjection;\n"
    "attribute vec4 pos;\n"
    "attribute vec4 color;\n"
    "varying vec4 v_color;\n"
    "void main() {\n"
    "   gl_Position = modelviewProjection * pos;\n"
    "   v_color = color;\n"
    "}\n";
const char* const texture_fragment_body =
    "uniform sampler2D tex;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "   gl_FragColor = texture2D(tex, v_texcoord);\n"
    "}\n";
const char* const texture_vertex_body =
    "uniform mat4 modelviewProjection;\n"
    "attribute vec4 pos;\n"
    "attribute vec2 texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "void main() {\n"
    "   gl_Position = modelviewProjection * pos;\n"
    "   v_texcoord = texcoord;\n"
    "}\n";

constexpr uint32_t log_limit = 1000;

// Target generations are unique across renderers: a surface that drew into
// another renderer's target never mistakes this one's for it.
std::atomic<uint64_t> last_generation{0};

const char* gl_text(gl_functions_t& gl, GLenum name) {
    const GLubyte* text = gl.glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "(none)";
}

void log_strings(const base::logger_t& logger, gl_functions_t& gl) {
    logger.info("GL renderer starting.");
    logger.debug("GL_VERSION %s", gl_text(gl, GL_VERSION));
    logger.debug("GL_RENDERER %s", gl_text(gl, GL_RENDERER));
    logger.debug("GL_VENDOR %s", gl_text(gl, GL_VENDOR));
    logger.debug("GL_SHADING_LANGUAGE_VERSION %s", gl_text(gl, GL_SHADING_LANGUAGE_VERSION));
}

// Pending errors belong to someone else's calls; a bounded drain, since a
// lost context can report errors forever.
void drain_errors(gl_functions_t& gl) {
    for (int i = 0; i < 16 && gl.glGetError() != GL_NO_ERROR; ++i) {}
}

// Whether `name` occurs in `list` as a whole space-separated entry.
bool has_token(const char* list, const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0)
        return false;
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + 1, name)) {
        const bool starts = at == list || at[-1] == ' ';
        const char after = at[length];
        if (starts && (after == ' ' || after == '\0'))
            return true;
    }
    return false;
}

}  // namespace

gl_renderer_t::gl_renderer_t(const char* logger_name,
                             const base::ref_ptr_t<gl_functions_t>& functions)
    : logger_(logger_name),
      table_(functions.get()),
      functions_(functions.get()),
      generation_(++last_generation) {
    if (!table_)
        logger_.explode("A renderer needs its entry points.");
}

gl_renderer_t::~gl_renderer_t() = default;

void gl_renderer_t::enable_blending() {
    table_->glEnable(GL_BLEND);
    table_->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void gl_renderer_t::flush() { table_->glFlush(); }
void gl_renderer_t::finish() { table_->glFinish(); }

void gl_renderer_t::clear(float r, float g, float b, float a) {
    table_->glClearColor(r, g, b, a);
    table_->glClear(GL_COLOR_BUFFER_BIT);
}

void gl_renderer_t::bind_texture(uint32_t target, uint32_t texture) {
    table_->glBindTexture(target, texture);
}

void gl_renderer_t::set_blending(bool on) {
    if (on)
        enable_blending();
    else
        table_->glDisable(GL_BLEND);
}

void gl_renderer_t::set_scissor_test(bool on) {
    if (on)
        table_->glEnable(GL_SCISSOR_TEST);
    else
        table_->glDisable(GL_SCISSOR_TEST);
}

void gl_renderer_t::set_scissor(int32_t x, int32_t y, int32_t width, int32_t height) {
    table_->glScissor(x, y, width, height);
}

bool gl_renderer_t::has_extension(const char* name) const {
    GLint count = 0;
    table_->glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const GLubyte* entry = table_->glGetStringi(GL_EXTENSIONS, GLuint(i));
        if (!entry)
            return false;
        if (const GLenum error = table_->glGetError(); error != GL_NO_ERROR) {
            logger_.warning("Extension %d unreadable: GL error 0x%x.", i, error);
            continue;
        }
        if (has_token(reinterpret_cast<const char*>(entry), name))
            return true;
    }
    return false;
}

void gl_renderer_t::begin() {
    if (width_ != 0 && height_ != 0)
        table_->glViewport(0, 0, GLsizei(width_), GLsizei(height_));
}

void gl_renderer_t::set_viewport(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0)
        return;
    if (uint32_t(width) == width_ && uint32_t(height) == height_)
        return;
    width_ = uint32_t(width);
    height_ = uint32_t(height);
    ++projection_changes_;
    std::fill(std::begin(projection_), std::end(projection_), 0.0f);
    projection_[0] = 2.0f / float(width);
    projection_[5] = 2.0f / float(height);
    projection_[10] = -1.0f / 64.0f;
    projection_[12] = -1.0f;
    projection_[13] = -1.0f;
    projection_[14] = -1.0f;
    projection_[15] = 1.0f;
    table_->glViewport(0, 0, width, height);
}

void gl_renderer_t::fill_quad(const codec::gl_colour_t& c11, const codec::gl_colour_t& c12,
                              const codec::gl_colour_t& c21, const codec::gl_colour_t& c22,
                              int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    fill_gradient_rect(c11, c12, c21, c22, float(x1), float(y1), float(x2), float(y2));
}

uint32_t gl_renderer_t::preferred_pixel_format() const { return codec::pixel_format_x8b8g8r8; }

uint32_t gl_renderer_t::create_texture(uint32_t width, uint32_t height) {
    drain_errors(*table_);
    GLuint texture = 0;
    table_->glGenTextures(1, &texture);
    {
        texture_binding_t binding(*this, GL_TEXTURE_2D, texture);
        table_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        table_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        table_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        table_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        table_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(width), GLsizei(height), 0,
                             GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    if (const GLenum error = table_->glGetError(); error != GL_NO_ERROR || texture == 0) {
        logger_.error("Texture of %ux%u not made: GL error 0x%x.", width, height, error);
        if (texture != 0)
            table_->glDeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}

void gl_renderer_t::delete_texture(uint32_t id) {
    const GLuint texture = id;
    table_->glDeleteTextures(1, &texture);
}

void gl_renderer_t::upload_rects(uint32_t id, uint32_t width, uint32_t height,
                                 const std::vector<base::rect_t>& rects,
                                 const codec::image_buffer_t& image) {
    const uint32_t format = image.format();
    if (format != codec::pixel_format_x8r8g8b8 && format != codec::pixel_format_x8b8g8r8) {
        logger_.error("Upload of pixel format %u refused.", format);
        return;
    }
    if (!image.has_pixels() || image.stride() <= 0 || image.stride() % 4 != 0)
        return;
    const bool swizzle = format == codec::pixel_format_x8r8g8b8 && !takes_bgra();
    const GLenum gl_format = format == codec::pixel_format_x8b8g8r8 ? GL_RGBA : GL_BGRA;
    // Rectangles outside the image or the texture would read or write
    // beyond either.
    const int32_t right = int32_t(std::min(width, image.width()));
    const int32_t bottom = int32_t(std::min(height, image.height()));
    texture_binding_t binding(*this, GL_TEXTURE_2D, id);
    table_->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    table_->glPixelStorei(GL_UNPACK_ROW_LENGTH, swizzle ? 0 : image.stride() / 4);
    for (const base::rect_t& rect : rects) {
        const int32_t x1 = std::max(rect.x1, 0), y1 = std::max(rect.y1, 0);
        const int32_t x2 = std::min(rect.x2, right), y2 = std::min(rect.y2, bottom);
        if (x1 >= x2 || y1 >= y2)
            continue;
        const int32_t w = x2 - x1, h = y2 - y1;
        const uint8_t* pixels = image.pixels() + image.byte_offset(uint32_t(x1), uint32_t(y1));
        if (swizzle) {
            swizzle_.resize(size_t(w) * size_t(h) * 4);
            uint8_t* out = swizzle_.data();
            for (int32_t row = 0; row < h; ++row) {
                const uint8_t* in = pixels + int64_t(row) * image.stride();
                for (int32_t x = 0; x < w; ++x, in += 4, out += 4) {
                    out[0] = in[2];
                    out[1] = in[1];
                    out[2] = in[0];
                    out[3] = in[3];
                }
            }
            pixels = swizzle_.data();
        }
        table_->glTexSubImage2D(GL_TEXTURE_2D, 0, x1, y1, w, h, swizzle ? GL_RGBA : gl_format,
                                GL_UNSIGNED_BYTE, pixels);
    }
    table_->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void gl_renderer_t::draw_texture(uint32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                                 float left, float top, float right, float bottom) {
    draw_texture_quad(id, float(x1), float(y1), float(x2), float(y2), left, top, right, bottom);
}

void gl_renderer_t::target_lost() { generation_ = ++last_generation; }

void gl_renderer_t::draw_texture_parts(uint32_t id,
                                       const std::vector<codec::gl_texture_part_t>& parts) {
    if (parts.empty())
        return;
    // Two triangles per part, with the corners draw_texture gives a quad.
    part_vertices_.resize(parts.size() * 24);
    float* v = part_vertices_.data();
    for (const codec::gl_texture_part_t& p : parts) {
        const float x0 = float(p.x1), y0 = float(p.y1), x1 = float(p.x2), y1 = float(p.y2);
        const float corners[24] = {x0, y1, p.left,  p.bottom, x1, y1, p.right, p.bottom,
                                   x1, y0, p.right, p.top,    x0, y1, p.left,  p.bottom,
                                   x1, y0, p.right, p.top,    x0, y0, p.left,  p.top};
        std::memcpy(v, corners, sizeof corners);
        v += 24;
    }
    draw_texture_triangles(id, part_vertices_.data(), uint32_t(parts.size() * 6));
}

uint32_t gl_renderer_t::compile(uint32_t type, const char* version_lines, const char* body,
                                bool& ok) {
    const GLuint shader = table_->glCreateShader(type);
    std::string text = std::string(version_lines) + body;
    const GLchar* source = text.c_str();
    table_->glShaderSource(shader, 1, &source, nullptr);
    table_->glCompileShader(shader);
    GLint status = 0;
    table_->glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != GL_TRUE) {
        char log[log_limit + 1] = {};
        GLsizei length = 0;
        table_->glGetShaderInfoLog(shader, log_limit, &length, log);
        logger_.error("Shader does not compile on %s: %s", gl_text(*table_, GL_RENDERER), log);
        ok = false;
    }
    return shader;
}

uint32_t gl_renderer_t::link(uint32_t vertex, uint32_t fragment, bool& ok) {
    const GLuint program = table_->glCreateProgram();
    table_->glAttachShader(program, vertex);
    table_->glAttachShader(program, fragment);
    table_->glLinkProgram(program);
    GLint status = 0;
    table_->glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        char log[log_limit + 1] = {};
        GLsizei length = 0;
        table_->glGetProgramInfoLog(program, log_limit, &length, log);
        logger_.error("Program does not link on %s: %s", gl_text(*table_, GL_RENDERER), log);
        ok = false;
    }
    return program;
}

bool gl_renderer_t::build_programs(const char* version_lines) {
    if (!table_->is_loaded()) {
        logger_.error("No GL library: nothing can be drawn.");
        return false;
    }
    // ES fragment shaders have no default float precision.
    const bool es = std::strstr(version_lines, "100") != nullptr;
    std::string fragment_header = version_lines;
    if (es)
        fragment_header += "precision mediump float;\n";
    bool ok = true;
    colour_fragment_ =
        compile(GL_FRAGMENT_SHADER, fragment_header.c_str(), colour_fragment_body, ok);
    colour_vertex_ = compile(GL_VERTEX_SHADER, version_lines, colour_vertex_body, ok);
    texture_fragment_ =
        compile(GL_FRAGMENT_SHADER, fragment_header.c_str(), texture_fragment_body, ok);
    texture_vertex_ = compile(GL_VERTEX_SHADER, version_lines, texture_vertex_body, ok);
    if (ok)
        colour_program_ = link(colour_vertex_, colour_fragment_, ok);
    if (ok)
        texture_program_ = link(texture_vertex_, texture_fragment_, ok);
    if (!ok)
        return false;
    colour_pos_ = table_->glGetAttribLocation(colour_program_, "pos");
    colour_colour_ = table_->glGetAttribLocation(colour_program_, "color");
    texture_pos_ = table_->glGetAttribLocation(texture_program_, "pos");
    texture_coord_ = table_->glGetAttribLocation(texture_program_, "texcoord");
    colour_projection_ = table_->glGetUniformLocation(colour_program_, "modelviewProjection");
    texture_projection_ = table_->glGetUniformLocation(texture_program_, "modelviewProjection");
    table_->glDisable(GL_DITHER);
    table_->glDisable(GL_CULL_FACE);
    table_->glDisable(GL_DEPTH_TEST);
    return true;
}

void gl_renderer_t::use(uint32_t program, int32_t projection, int32_t a, int32_t b) {
    table_->glUseProgram(program);
    table_->glUniformMatrix4fv(projection, 1, GL_FALSE, projection_);
    if (a >= 0)
        table_->glEnableVertexAttribArray(GLuint(a));
    if (b >= 0)
        table_->glEnableVertexAttribArray(GLuint(b));
}

void gl_renderer_t::unuse(int32_t a, int32_t b) {
    if (a >= 0)
        table_->glDisableVertexAttribArray(GLuint(a));
    if (b >= 0)
        table_->glDisableVertexAttribArray(GLuint(b));
}

void gl_renderer_t::delete_programs() {
    for (GLuint program : {colour_program_, texture_program_}) {
        if (program == 0)
            continue;
        table_->glDetachShader(program,
                               program == colour_program_ ? colour_vertex_ : texture_vertex_);
        table_->glDetachShader(program,
                               program == colour_program_ ? colour_fragment_ : texture_fragment_);
        table_->glDeleteProgram(program);
    }
    for (GLuint shader : {colour_fragment_, colour_vertex_, texture_fragment_, texture_vertex_}) {
        if (shader != 0)
            table_->glDeleteShader(shader);
    }
    colour_program_ = texture_program_ = 0;
    colour_fragment_ = colour_vertex_ = texture_fragment_ = texture_vertex_ = 0;
}

texture_binding_t::texture_binding_t(gl_renderer_t& renderer, uint32_t target, uint32_t texture)
    : renderer_(renderer), target_(target) {
    renderer_.bind_texture(target, texture);
}

texture_binding_t::~texture_binding_t() { renderer_.bind_texture(target_, 0); }

// --- GL 2.1 ---------------------------------------------------------------

namespace {

base::ref_ptr_t<gl_functions_t> open_gl() {
    return base::ref_ptr_t<gl_functions_t>(
        new gl_functions_t("libGL.so", "libGL.so.1", "libGL.so.1.7.0"));
}

base::ref_ptr_t<gl_functions_t> open_gles() {
    return base::ref_ptr_t<gl_functions_t>(
        new gl_functions_t("libGLESv2.so", "libGLESv2.so.2", "libGLESv2.so.2.0.0"));
}

void corner(float* out, float x, float y, const codec::gl_colour_t& c) {
    out[0] = x;
    out[1] = y;
    out[2] = c.r;
    out[3] = c.g;
    out[4] = c.b;
    out[5] = c.a;
}

// Vertex order of a coloured quad: (x1, y1) c4, (x0, y1) c2, (x0, y0) c1,
// (x1, y0) c3; six floats each.
void colour_quad(float* v, const codec::gl_colour_t& c1, const codec::gl_colour_t& c2,
                 const codec::gl_colour_t& c3, const codec::gl_colour_t& c4, float x0, float y0,
                 float x1, float y1) {
    corner(v + 0, x1, y1, c4);
    corner(v + 6, x0, y1, c2);
    corner(v + 12, x0, y0, c1);
    corner(v + 18, x1, y0, c3);
}

// (x0, y1, s0, t1), (x1, y1, s1, t1), (x1, y0, s1, t0), (x0, y0, s0, t0).
void texture_quad(float* v, float x0, float y0, float x1, float y1, float s0, float t0, float s1,
                  float t1) {
    const float values[16] = {x0, y1, s0, t1, x1, y1, s1, t1, x1, y0, s1, t0, x0, y0, s0, t0};
    std::memcpy(v, values, sizeof values);
}

}  // namespace

gl2_renderer_t::gl2_renderer_t() : gl2_renderer_t(open_gl()) {}

gl2_renderer_t::gl2_renderer_t(const base::ref_ptr_t<gl_functions_t>& functions)
    : gl_renderer_t("gl2_renderer", functions) {}

gl2_renderer_t::~gl2_renderer_t() = default;

bool gl2_renderer_t::init() {
    log_strings(logger_, *table_);
    table_->glGenVertexArrays(1, &vertex_array_);
    table_->glBindVertexArray(vertex_array_);
    table_->glGenBuffers(1, &colour_buffer_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, colour_buffer_);
    table_->glBufferData(GL_ARRAY_BUFFER, 96, nullptr, GL_STREAM_DRAW);
    table_->glGenBuffers(1, &texture_buffer_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, texture_buffer_);
    table_->glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STREAM_DRAW);
    table_->glGenBuffers(1, &batch_buffer_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    return build_programs("#version 120\n");
}

void gl2_renderer_t::release_objects() {
    delete_programs();
    for (GLuint* buffer : {&colour_buffer_, &texture_buffer_, &batch_buffer_}) {
        if (*buffer != 0)
            table_->glDeleteBuffers(1, buffer);
        *buffer = 0;
    }
    if (vertex_array_ != 0)
        table_->glDeleteVertexArrays(1, &vertex_array_);
    vertex_array_ = 0;
}

void gl2_renderer_t::fill_gradient_rect(const codec::gl_colour_t& c1, const codec::gl_colour_t& c2,
                                        const codec::gl_colour_t& c3, const codec::gl_colour_t& c4,
                                        float x0, float y0, float x1, float y1) {
    float v[24];
    colour_quad(v, c1, c2, c3, c4, x0, y0, x1, y1);
    table_->glBindVertexArray(vertex_array_);
    use(colour_program_, colour_projection_, colour_pos_, colour_colour_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, colour_buffer_);
    table_->glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof v, v);
    if (colour_pos_ >= 0)
        table_->glVertexAttribPointer(GLuint(colour_pos_), 2, GL_FLOAT, GL_FALSE, 24, nullptr);
    if (colour_colour_ >= 0)
        table_->glVertexAttribPointer(GLuint(colour_colour_), 4, GL_FLOAT, GL_FALSE, 24,
                                      reinterpret_cast<const void*>(8));
    table_->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    unuse(colour_pos_, colour_colour_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void gl2_renderer_t::draw_texture_quad(uint32_t texture, float x0, float y0, float x1, float y1,
                                       float s0, float t0, float s1, float t1) {
    float v[16];
    texture_quad(v, x0, y0, x1, y1, s0, t0, s1, t1);
    texture_binding_t binding(*this, GL_TEXTURE_2D, texture);
    table_->glBindVertexArray(vertex_array_);
    use(texture_program_, texture_projection_, texture_pos_, texture_coord_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, texture_buffer_);
    table_->glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof v, v);
    if (texture_pos_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_pos_), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    if (texture_coord_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_coord_), 2, GL_FLOAT, GL_FALSE, 16,
                                      reinterpret_cast<const void*>(8));
    table_->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    unuse(texture_pos_, texture_coord_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void gl2_renderer_t::draw_textures(uint32_t texture, const float* positions, const float* coords,
                                   uint32_t count) {
    const GLsizeiptr half = GLsizeiptr(count) * 32;
    texture_binding_t binding(*this, GL_TEXTURE_2D, texture);
    table_->glBindVertexArray(vertex_array_);
    use(texture_program_, texture_projection_, texture_pos_, texture_coord_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, batch_buffer_);
    table_->glBufferData(GL_ARRAY_BUFFER, half * 2, nullptr, GL_STREAM_DRAW);
    if (count != 0) {
        table_->glBufferSubData(GL_ARRAY_BUFFER, 0, half, positions);
        table_->glBufferSubData(GL_ARRAY_BUFFER, half, half, coords);
    }
    if (texture_pos_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_pos_), 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    if (texture_coord_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_coord_), 2, GL_FLOAT, GL_FALSE, 0,
                                      reinterpret_cast<const void*>(half));
    for (uint32_t i = 0; i < count; ++i)
        table_->glDrawArrays(GL_TRIANGLE_FAN, GLint(4 * i), 4);
    unuse(texture_pos_, texture_coord_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void gl2_renderer_t::draw_texture_triangles(uint32_t texture, const float* vertices,
                                            uint32_t vertex_count) {
    texture_binding_t binding(*this, GL_TEXTURE_2D, texture);
    table_->glBindVertexArray(vertex_array_);
    use(texture_program_, texture_projection_, texture_pos_, texture_coord_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, batch_buffer_);
    table_->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertex_count) * 16, vertices, GL_STREAM_DRAW);
    if (texture_pos_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_pos_), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    if (texture_coord_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_coord_), 2, GL_FLOAT, GL_FALSE, 16,
                                      reinterpret_cast<const void*>(8));
    table_->glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertex_count));
    unuse(texture_pos_, texture_coord_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// --- GLES 2 ---------------------------------------------------------------

gles2_renderer_t::gles2_renderer_t() : gles2_renderer_t(open_gles()) {}

gles2_renderer_t::gles2_renderer_t(const base::ref_ptr_t<gl_functions_t>& functions)
    : gl_renderer_t("gles2_renderer", functions) {}

gles2_renderer_t::~gles2_renderer_t() = default;

bool gles2_renderer_t::init() {
    log_strings(logger_, *table_);
    return build_programs("#version 100\n");
}

void gles2_renderer_t::release_objects() { delete_programs(); }

void gles2_renderer_t::fill_gradient_rect(const codec::gl_colour_t& c1,
                                          const codec::gl_colour_t& c2,
                                          const codec::gl_colour_t& c3,
                                          const codec::gl_colour_t& c4, float x0, float y0,
                                          float x1, float y1) {
    float v[24];
    colour_quad(v, c1, c2, c3, c4, x0, y0, x1, y1);
    use(colour_program_, colour_projection_, colour_pos_, colour_colour_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (colour_pos_ >= 0)
        table_->glVertexAttribPointer(GLuint(colour_pos_), 2, GL_FLOAT, GL_FALSE, 24, v);
    if (colour_colour_ >= 0)
        table_->glVertexAttribPointer(GLuint(colour_colour_), 4, GL_FLOAT, GL_FALSE, 24, v + 2);
    table_->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    unuse(colour_pos_, colour_colour_);
}

void gles2_renderer_t::draw_texture_quad(uint32_t texture, float x0, float y0, float x1, float y1,
                                         float s0, float t0, float s1, float t1) {
    float v[16];
    texture_quad(v, x0, y0, x1, y1, s0, t0, s1, t1);
    texture_binding_t binding(*this, GL_TEXTURE_2D, texture);
    use(texture_program_, texture_projection_, texture_pos_, texture_coord_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (texture_pos_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_pos_), 2, GL_FLOAT, GL_FALSE, 16, v);
    if (texture_coord_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_coord_), 2, GL_FLOAT, GL_FALSE, 16, v + 2);
    table_->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    unuse(texture_pos_, texture_coord_);
}

void gles2_renderer_t::draw_textures(uint32_t texture, const float* positions, const float* coords,
                                     uint32_t count) {
    texture_binding_t binding(*this, GL_TEXTURE_2D, texture);
    use(texture_program_, texture_projection_, texture_pos_, texture_coord_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (texture_pos_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_pos_), 2, GL_FLOAT, GL_FALSE, 0, positions);
    if (texture_coord_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_coord_), 2, GL_FLOAT, GL_FALSE, 0, coords);
    for (uint32_t i = 0; i < count; ++i)
        table_->glDrawArrays(GL_TRIANGLE_FAN, GLint(4 * i), 4);
    unuse(texture_pos_, texture_coord_);
}

void gles2_renderer_t::draw_texture_triangles(uint32_t texture, const float* vertices,
                                              uint32_t vertex_count) {
    texture_binding_t binding(*this, GL_TEXTURE_2D, texture);
    use(texture_program_, texture_projection_, texture_pos_, texture_coord_);
    table_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    if (texture_pos_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_pos_), 2, GL_FLOAT, GL_FALSE, 16, vertices);
    if (texture_coord_ >= 0)
        table_->glVertexAttribPointer(GLuint(texture_coord_), 2, GL_FLOAT, GL_FALSE, 16,
                                      vertices + 2);
    table_->glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertex_count));
    unuse(texture_pos_, texture_coord_);
}

}  // namespace ui::session
