// A recording layer over the GL entry points the viewer uses. The test program
// defines these entry points itself, so the viewer's calls land here; each records
// its arguments while a GLRecorder is alive, then forwards to the GL library.
#pragma once

#include "core/math/vec2.h"
#include "core/math/vec3.h"

#include <GL/gl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace viewer_test {

struct GLCall {
    std::string name;
    std::vector<double> args;
};

// One glBegin .. glEnd with the state current at each vertex.
struct GLPrimitive {
    GLenum mode = 0;
    struct Vertex {
        x::vec3 position, normal;
        x::vec2 texcoord;
        float colour[4] = {1, 1, 1, 1};  // glColor3f and glColor4f
    };
    std::vector<Vertex> vertices;
};

class GLRecorder {
public:
    GLRecorder();
    ~GLRecorder();
    GLRecorder(const GLRecorder&) = delete;
    GLRecorder& operator=(const GLRecorder&) = delete;

    const std::vector<GLCall>& calls() const { return calls_; }
    std::size_t Count(const std::string& name) const;
    // The calls of one name, in order.
    std::vector<GLCall> Of(const std::string& name) const;
    std::vector<GLPrimitive> Primitives() const;
    // Those begun with one mode, in order.
    std::vector<GLPrimitive> Primitives(GLenum mode) const;
    void Clear() { calls_.clear(); }

    // The recorder in effect, or none.
    static GLRecorder* active();
    void Add(const char* name, std::vector<double> args) { calls_.push_back(GLCall{name, std::move(args)}); }

private:
    std::vector<GLCall> calls_;
    GLRecorder* previous_;
};

}  // namespace viewer_test
