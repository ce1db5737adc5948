/*
 * Takes the place of GL functions by defining them under the same names, so that tests can read
 * back what was drawn while the real drawing still happens. A call goes to record(), which adds it
 * to the innermost living GLRecorder or drops it when there is none, and then on to the library's
 * function, looked up by name on first use. Afterwards a test reads the raw call list, or has
 * Primitives() replay it into vertices with their attributes.
 */
#include "gl_recorder.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace viewer_test {

namespace {
// Head of a chain of living recorders linked through previous_. It is a plain global without
// locking, so recorders and GL calls belong on one thread.
GLRecorder* current = nullptr;
}  // namespace

GLRecorder::GLRecorder() : previous_(current) { current = this; }
// Recorders must die in the reverse order of their creation, as locals in nested scopes do;
// otherwise current would be left pointing at a destroyed one. While an inner recorder lives, the
// outer one misses those calls.
GLRecorder::~GLRecorder() { current = previous_; }
GLRecorder* GLRecorder::active() { return current; }

std::size_t GLRecorder::Count(const std::string& name) const {
    std::size_t n = 0;
    for (const GLCall& c : calls_) n += c.name == name;
    return n;
}

std::vector<GLCall> GLRecorder::Of(const std::string& name) const {
    std::vector<GLCall> out;
    for (const GLCall& c : calls_)
        if (c.name == name) out.push_back(c);
    return out;
}

std::vector<GLPrimitive> GLRecorder::Primitives() const {
    std::vector<GLPrimitive> out;
    // Attributes persist from one primitive to the next, as in GL, so this lives outside the loop.
    // Replay starts from the defaults: a normal or colour set before the recorder existed, or
    // before Clear(), is not known here.
    GLPrimitive::Vertex state;
    // Guards out.back(): a list that starts in the middle of a primitive has vertices before any
    // glBegin, and those are skipped.
    bool inside = false;
    for (const GLCall& c : calls_) {
        const auto& a = c.args;
        if (c.name == "glBegin") {
            out.emplace_back();
            out.back().mode = static_cast<GLenum>(a[0]);
            inside = true;
        } else if (c.name == "glEnd") {
            inside = false;
        } else if (c.name == "glNormal3fv") {
            state.normal = x::vec3(float(a[0]), float(a[1]), float(a[2]));
        } else if (c.name == "glColor3f" || c.name == "glColor4f") {
            // glColor3f recorded three arguments, so k = 3 falls past the end and alpha becomes 1,
            // as GL defines it.
            for (std::size_t k = 0; k < 4; ++k) state.colour[k] = k < a.size() ? float(a[k]) : 1.0f;
        } else if (c.name == "glTexCoord2f") {
            state.texcoord = x::vec2{float(a[0]), float(a[1])};
        } else if ((c.name == "glVertex3fv" || c.name == "glVertex3f") && inside) {
            state.position = x::vec3(float(a[0]), float(a[1]), float(a[2]));
            // The whole state is copied, so later attribute calls do not alter vertices already
            // stored.
            out.back().vertices.push_back(state);
        }
    }
    return out;
}

std::vector<GLPrimitive> GLRecorder::Primitives(GLenum mode) const {
    std::vector<GLPrimitive> out;
    // The loop keeps the returned temporary alive until it ends, so its elements can be moved out
    // instead of copied.
    for (GLPrimitive& p : Primitives())
        if (p.mode == mode) out.push_back(std::move(p));
    return out;
}

}  // namespace viewer_test

using viewer_test::GLRecorder;

namespace {

// The GL library's own entry point of that name.
void* next_symbol(const char* name) {
    // RTLD_NEXT searches only the libraries loaded after this program. A default lookup would find
    // the wrapper itself, which would then call itself without end.
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "gl_recorder: no %s in the GL library\n", name);
        std::abort();
    }
    return f;
}

void record(const char* name, std::vector<double> args) {
    // The arguments are gathered by the caller even when nobody records; they are then simply
    // dropped.
    if (GLRecorder* r = GLRecorder::active()) r->Add(name, std::move(args));
}

template <class T>
std::vector<double> values(const T* v, int n) {
    // Widening to double is exact for the floats, bytes and doubles passed here. v must point to
    // at least n elements; they are copied now, since the caller may reuse its array after the
    // call.
    return std::vector<double>(v, v + n);
}

}  // namespace

// Records, then calls the library's function of the same name.
#define OXEL_FORWARD(name, ...)                                                              \
    static const auto real = reinterpret_cast<decltype(&::name)>(next_symbol(#name)); \
    return real(__VA_ARGS__)

extern "C" {

void glBegin(GLenum mode) {
    record("glBegin", {double(mode)});
    // The macro's static local belongs to this function, so each wrapper looks up its own symbol
    // once and keeps it. The macro also returns, so nothing placed after it would run.
    OXEL_FORWARD(glBegin, mode);
}
void glEnd() {
    record("glEnd", {});
    OXEL_FORWARD(glEnd);
}
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    record("glVertex3f", {x, y, z});
    OXEL_FORWARD(glVertex3f, x, y, z);
}
void glVertex3fv(const GLfloat* v) {
    record("glVertex3fv", values(v, 3));
    OXEL_FORWARD(glVertex3fv, v);
}
void glNormal3fv(const GLfloat* v) {
    record("glNormal3fv", values(v, 3));
    OXEL_FORWARD(glNormal3fv, v);
}
void glTexCoord2f(GLfloat s, GLfloat t) {
    record("glTexCoord2f", {s, t});
    OXEL_FORWARD(glTexCoord2f, s, t);
}
void glColor3f(GLfloat r, GLfloat g, GLfloat b) {
    record("glColor3f", {r, g, b});
    OXEL_FORWARD(glColor3f, r, g, b);
}
void glColor3ubv(const GLubyte* v) {
    // Bytes are kept as given, 0 to 255, not scaled to GL's 0 to 1: a full red is 255 here but 1
    // from glColor3f.
    record("glColor3ubv", values(v, 3));
    OXEL_FORWARD(glColor3ubv, v);
}
void glMaterialfv(GLenum face, GLenum name, const GLfloat* v) {
    std::vector<double> a{double(face), double(name)};
    // Four values are read whatever the name, so v must hold four floats even for a parameter of
    // which GL uses fewer. They land in args[2] to args[5], after face and name.
    for (int k = 0; k < 4; ++k) a.push_back(v[k]);
    record("glMaterialfv", std::move(a));
    OXEL_FORWARD(glMaterialfv, face, name, v);
}
void glMaterialf(GLenum face, GLenum name, GLfloat v) {
    // Integers need the cast, because braces refuse to narrow them to double; a float widens and
    // needs none.
    record("glMaterialf", {double(face), double(name), v});
    OXEL_FORWARD(glMaterialf, face, name, v);
}
void glPushMatrix() {
    record("glPushMatrix", {});
    OXEL_FORWARD(glPushMatrix);
}
void glPopMatrix() {
    record("glPopMatrix", {});
    OXEL_FORWARD(glPopMatrix);
}
void glMultMatrixd(const GLdouble* m) {
    // GL stores matrices by column, so the translation is in args[12] to args[14].
    record("glMultMatrixd", values(m, 16));
    OXEL_FORWARD(glMultMatrixd, m);
}
void glLoadName(GLuint name) {
    // GL ignores this call outside selection mode, but it is recorded in any mode, so names can be
    // tested without a selection pass.
    record("glLoadName", {double(name)});
    OXEL_FORWARD(glLoadName, name);
}
void glDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    // The index pointer is left out; only the shape of the draw can be tested.
    record("glDrawElements", {double(mode), double(count), double(type)});
    OXEL_FORWARD(glDrawElements, mode, count, type, indices);
}
void glEnableClientState(GLenum array) {
    record("glEnableClientState", {double(array)});
    OXEL_FORWARD(glEnableClientState, array);
}
void glDisableClientState(GLenum array) {
    record("glDisableClientState", {double(array)});
    OXEL_FORWARD(glDisableClientState, array);
}
void glTexCoordPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    record("glTexCoordPointer", {double(size), double(type), double(stride)});
    OXEL_FORWARD(glTexCoordPointer, size, type, stride, pointer);
}
void glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const void* pixels) {
    // Only three of the nine parameters are kept, so positions differ from the signature: args[0]
    // is the level, args[1] the width and args[2] the height.
    record("glTexImage2D", {double(level), double(width), double(height)});
    OXEL_FORWARD(glTexImage2D, target, level, internal, width, height, border, format, type, pixels);
}
void glBindTexture(GLenum target, GLuint texture) {
    record("glBindTexture", {double(target), double(texture)});
    OXEL_FORWARD(glBindTexture, target, texture);
}
void glEnable(GLenum cap) {
    record("glEnable", {double(cap)});
    OXEL_FORWARD(glEnable, cap);
}
void glDisable(GLenum cap) {
    record("glDisable", {double(cap)});
    OXEL_FORWARD(glDisable, cap);
}
void glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    record("glColor4f", {r, g, b, a});
    OXEL_FORWARD(glColor4f, r, g, b, a);
}
void glPolygonMode(GLenum face, GLenum mode) {
    record("glPolygonMode", {double(face), double(mode)});
    OXEL_FORWARD(glPolygonMode, face, mode);
}
void glCullFace(GLenum mode) {
    record("glCullFace", {double(mode)});
    OXEL_FORWARD(glCullFace, mode);
}
void glBlendFunc(GLenum source, GLenum destination) {
    record("glBlendFunc", {double(source), double(destination)});
    OXEL_FORWARD(glBlendFunc, source, destination);
}
void glLineWidth(GLfloat width) {
    record("glLineWidth", {width});
    OXEL_FORWARD(glLineWidth, width);
}
void glLineStipple(GLint factor, GLushort pattern) {
    record("glLineStipple", {double(factor), double(pattern)});
    OXEL_FORWARD(glLineStipple, factor, pattern);
}
void glRasterPos3f(GLfloat x, GLfloat y, GLfloat z) {
    record("glRasterPos3f", {x, y, z});
    OXEL_FORWARD(glRasterPos3f, x, y, z);
}
void glDrawPixels(GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels) {
    record("glDrawPixels", {double(width), double(height), double(format), double(type)});
    OXEL_FORWARD(glDrawPixels, width, height, format, type, pixels);
}
void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    // Array draws have no glBegin, so they appear in the call list but not in Primitives().
    record("glDrawArrays", {double(mode), double(first), double(count)});
    OXEL_FORWARD(glDrawArrays, mode, first, count);
}
// The pointer's address is kept too (as a number), so that a test can tell which
// list a draw reads.
void glVertexPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    // The address is args[3]. A double holds whole numbers exactly up to 2 to the 53rd, so
    // addresses below that compare without loss.
    record("glVertexPointer", {double(size), double(type), double(stride), double(reinterpret_cast<std::uintptr_t>(pointer))});
    OXEL_FORWARD(glVertexPointer, size, type, stride, pointer);
}
void glColorPointer(GLint size, GLenum type, GLsizei stride, const void* pointer) {
    // Same layout as glVertexPointer, so the address is again args[3].
    record("glColorPointer", {double(size), double(type), double(stride), double(reinterpret_cast<std::uintptr_t>(pointer))});
    OXEL_FORWARD(glColorPointer, size, type, stride, pointer);
}
// A further wrapper must match its GL/gl.h declaration and stay in this extern "C" block: the
// unmangled name is what makes the viewer's calls land here.
void glFrontFace(GLenum mode) {
    record("glFrontFace", {double(mode)});
    OXEL_FORWARD(glFrontFace, mode);
}

}  // extern "C"
