// Oxel::GLGlobalSettings: the viewer object (type 5) of a scene's global settings,
// shown as the global frame (the "Sky Frame" that orients the sky): three coloured
// axes of constant screen size over a ground grid of 51 x 51 lines, and in solid
// style the sky itself, painted on a dome around the eye that turns with the frame.
// Moving the object moves the sky frame. The dome's colours are computed on its
// first drawing and kept: sky changes show when the viewer is built again.
#pragma once

#include "core/base/iconnector.h"
#include "core/color/shadingcolor.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"
#include "viewer/objects/gl_object.h"

#include <cstdint>
#include <vector>

namespace Oxel {

class GLGlobalSettings : public GLObject {
public:
    // One vertex pair of the dome: the upper vertex of a row's column, then the lower.
    struct DomeVertex {
        std::uint8_t colour[4];  // red, green, blue, unused
        float position[3];       // on the unit sphere, in the global frame's axes
    };
    struct DomeCell {
        DomeVertex upper, lower;
    };

    // Shows the scene's global settings (those of the shared default scene for an
    // empty handle).
    explicit GLGlobalSettings(const x::iconnector<Scene>& scene);
    ~GLGlobalSettings() override = default;

    // A cube of +-0.01 about the frame's origin.
    bool GetBoundingBox(x::vec3& min, x::vec3& max) const override;
    // The axes alone; one name, also while hidden.
    void DrawForPick(unsigned& counter) override;
    // "Global Frame".
    x::string GetDescription(bool detailed) const override;
    int GetType() const override { return type_global_frame; }
    x::transform GetFrame() const override;
    // Stores the sky frame, making default global settings for an empty handle.
    bool SetFrame(const x::transform& frame, std::int32_t carry) override;
    // The sky dome (solid style, sky backgrounds), the grid and the axes.
    void Render() override;

    // The dome's grid for the background type (columns x rows; 0 x 0 for types
    // without a sky), filled with the sky's colours.
    void BuildSkyDome();
    // One quad strip per row, through the row's cells.
    void DrawSkyDome() const;
    // The dome around the eye, built on first use.
    void RenderSkyDome();
    // Lines 3 wide from the origin along x, y and z, in the frame's coordinates.
    void DrawAxes(float length) const;
    // The 51 x 51 lines of the ground plane z = 0 from -25 to 25, every fifth darker
    // and wider.
    void DrawGrid() const;

    unsigned GetDomeRows() const { return rows_; }
    unsigned GetDomeRowLength() const { return row_length_; }
    const std::vector<DomeCell>& GetDomeCells() const { return cells_; }
    const x::iconnector<GlobalSettings>& GetSettings() const { return settings_; }

private:
    // The length of the axes: 0.2 marker units at the frame's origin.
    float AxisLength() const;

    x::iconnector<GlobalSettings> settings_;
    std::vector<DomeCell> cells_;
    unsigned rows_ = 0;
    unsigned row_length_ = 0;
};

// A radiance channel as a colour byte: 0 for negative values (and values that are
// not numbers), else the value times 256 truncated, at most 255.
std::uint8_t RadianceByte(float value);

}  // namespace Oxel
