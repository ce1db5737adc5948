// Oxel::GLCursor: the viewer object (type 6) of the 3D cursor, a free frame of the
// scene that no engine object stands behind, drawn as three crossed axis lines of
// constant screen size over everything else. It can be selected, moved and turned
// like other objects; its frame is its whole state.
#pragma once

#include "viewer/objects/gl_object.h"

namespace Oxel {

class GLCursor : public GLObject {
public:
    explicit GLCursor(const x::transform& frame = x::transform()) : frame_(frame) {}
    ~GLCursor() override = default;

    // A cube of +-0.01 about the origin.
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    // The axes under the current depth test, one name.
    void DrawForPick(unsigned& counter) override;
    // "Cursor Frame".
    x::string GetDescription(bool detailed) const override;
    int GetType() const override { return type_cursor; }
    x::transform GetFrame() const override { return frame_; }
    bool SetFrame(const x::transform& frame, std::int32_t carry) override;
    // The axes over all geometry (depth test off), smoothed and blended.
    void Render() override;

private:
    // The three axis lines through the origin, `half` long each way, in frame
    // coordinates.
    void DrawAxes(float half) const;
    float HalfLength() const;

    x::transform frame_;
};

}  // namespace Oxel
