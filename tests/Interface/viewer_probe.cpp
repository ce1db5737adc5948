// viewer_probe: what the window session needs to know about the viewer, from the
// viewer's own code, and the checks of its screen dumps.
//
//   viewer_probe sphere SCENE WIDTH HEIGHT
//       prints "X Y R": where a viewer of WIDTH x HEIGHT pixels looking through the
//       scene's active camera shows the scene's glass sphere (the "Sphere" model
//       whose material refracts): its centre in canvas pixels (y down) and radius
//   viewer_probe turned BEFORE AFTER VX VY VW VH
//       reads two screen dumps: exit 0 when the viewer's rectangle (VX, VY, VW, VH on
//       the screen) of AFTER is not one flat colour and differs from BEFORE's in at
//       least 10 % of its pixels (a view turn)
//   viewer_probe selected BEFORE AFTER VX VY VW VH SX SY SR TX TY TW TH
//       exit 0 when AFTER holds selection-colour pixels (217, 217, 0) inside the
//       circle (SX, SY, SR) of the viewer and the tree's rectangle (TX, TY, TW, TH)
//       shows the selected icon's colour, which BEFORE's does not
//   viewer_probe spot SCENE WIDTH HEIGHT NOTCHES
//       prints "X Y R": where the symbol of a light inserted at the eye of that
//       viewer shows once the view is dollied by the mouse wheel's NOTCHES (negative:
//       back) with the glass sphere selected, and a radius that holds the symbol
//   viewer_probe changed_near BEFORE AFTER VX VY VW VH X Y R
//       exit 0 when the viewer's pixels that differ between the dumps (at least 20)
//       all lie within R of the viewer point (X, Y)
//   viewer_probe same BEFORE AFTER VX VY VW VH
//       exit 0 when the viewer's rectangle is the same in both dumps
//   viewer_probe tree_row SHOT TX TY TW TH
//       prints "X Y": the middle of the selected icon's colour in the tree's
//       rectangle (the selected item's row)
//   viewer_probe apart SHOT OTHER VX VY VW VH
//       prints the percentage of the viewer's pixels (the rectangle VX, VY, VW, VH)
//       in which SHOT differs from OTHER by more than 8 in a channel; exit 1 when
//       SHOT's rectangle is one flat colour
//   viewer_probe row SHOT TX TY TW TH
//       prints "Y H": the middle of the first run of selected rows (the selection's
//       background colour) in the tree's rectangle of SHOT, from the rectangle's top,
//       and the run's height; exit 1 when no row is selected
//   viewer_probe match SHOT PICTURE X Y W H
//       finds PICTURE in the screen dump SHOT inside the rectangle (X, Y, W, H): exit 0
//       when the region it covers is not one flat colour and at least 99 % of its
//       pixels are within 3 of the picture's in every channel.
//   viewer_probe placeholders SHOT X Y W H
//       prints "X Y" (screen places, rows top-down, each row left to right) of every
//       96 x 96 placeholder icon of "Material Workshop" (grey 192 with a sunken
//       frame: 128 along the top and left edges, 255 along the bottom and right)
//       inside the rectangle
//   viewer_probe icon_colours SHOT X Y
//       prints the number of colours in the 96 x 96 square at X, Y
//   viewer_probe icons_apart SHOT X1 Y1 X2 Y2
//       prints the percentage of pixels in which the 96 x 96 squares at X1, Y1 and
//       X2, Y2 differ by more than 8 in a channel
//   viewer_probe swatch SHOT R G B
//       exit 0 when the screen dump SHOT holds a 48 x 48 square of pixels each within
//       2 of (R, G, B) in every channel (a dialog's colour swatch); prints where
//   viewer_probe panes SHOT TX TY TW TH VX VY VW VH
//       a dialog's tree beside its value list in the screen dump SHOT: exit 0 when
//       the tree's rectangle (TX, TY, TW, TH) holds at least 10 rows of text (pixel
//       rows with pixels far from the background's brightness, gaps below 3 rows
//       bridged) and a selected row (the selection's background colour), and the
//       value list's rectangle (VX, VY, VW, VH) is not one flat colour
//   viewer_probe preview SCENE WIDTH HEIGHT PICTURE
//       writes PICTURE (PNG): the scene's glass sphere's material as the material
//       preview renders it on its own scene at WIDTH x HEIGHT, through the preview's
//       filters (with the display's tone filter the program installs on opening a
//       scene, at its first settings) and into pixels as the editor's pane takes them
#include "Interface/widgets/icon_pixels.h"
#include "Interface/render/tone_mapping.h"
#include "core/image/image.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/surface.h"
#include "engine/kernel/kernel.h"
#include "engine/render/material_preview.h"
#include "engine/scene/scene.h"
#include "engine/startup/startup.h"
#include "viewer/scene/gl_setup.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <set>
#include <vector>

namespace {

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // rows top-down
    const unsigned char* at(int x, int y) const { return &rgb[3 * (std::size_t(y) * width + x)]; }
};

bool read_picture(const std::string& file, Picture& p) {
    FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(file.c_str(), 0), file.c_str(), 0);
    if (!loaded) return false;
    FIBITMAP* image = FreeImage_ConvertTo24Bits(loaded);
    FreeImage_Unload(loaded);
    p.width = int(FreeImage_GetWidth(image));
    p.height = int(FreeImage_GetHeight(image));
    p.rgb.resize(std::size_t(3) * p.width * p.height);
    for (int y = 0; y < p.height; ++y) {
        const BYTE* row = FreeImage_GetScanLine(image, p.height - 1 - y);
        for (int x = 0; x < p.width; ++x) {
            unsigned char* out = &p.rgb[3 * (std::size_t(y) * p.width + x)];
            out[0] = row[3 * x + FI_RGBA_RED];
            out[1] = row[3 * x + FI_RGBA_GREEN];
            out[2] = row[3 * x + FI_RGBA_BLUE];
        }
    }
    FreeImage_Unload(image);
    return true;
}

bool selection_colour(const unsigned char* p) { return p[0] == 217 && p[1] == 217 && p[2] == 0; }

// The scene file in the viewer's own code, as the program shows it once opened: a
// viewer of WIDTH x HEIGHT pixels looking through the scene's active camera.
struct CameraView {
    Oxel::Kernel kernel;
    x::iconnector<Oxel::Scene> scene;
    Oxel::GLSetup viewer;
    bool Open(const char* scene_file, int width, int height) {
        Oxel::InitializeApplicationKernel(kernel, x::string());
        if (!kernel.Load(scene_file)) return false;
        scene = *kernel.GetActiveSceneHandle();
        viewer.viewport_width = width;
        viewer.viewport_height = height;
        viewer.SetScene(scene);
        for (std::size_t i = 0; i < scene->cameras.size(); ++i)
            if (scene->cameras[i] == scene->activeCamera) viewer.SelectCamera(i);
        viewer.UpdateProjectionFromCamera();
        return true;
    }
    // The scene's glass sphere (the "Sphere" model whose material refracts) and its
    // radius; -1 without one.
    int GlassSphere(float& radius) const {
        for (std::size_t i = 0; i < scene->models.size(); ++i) {
            const auto model = x::iconnector_cast<Oxel::Model>(scene->models[i]);
            if (model->surface.empty() || model->surface->GetModuleName() != "Sphere") continue;
            if (model->GetMaterial()->GetBrdf()->lobe_texture(x::lobe::refraction).empty()) continue;
            x::any r;
            if (!model->surface->GetParameter("Radius", r, nullptr)) continue;
            radius = float(r.get_real());
            return int(i);
        }
        return -1;
    }
    // Where a point shows in the canvas (pixels, y down); false behind the eye.
    bool Project(const x::vec3& point, float& px, float& py, float& scale) const {
        const x::vec3 c = viewer.view_frame.inverse_point(point);
        if (!(c.z > 0)) return false;
        scale = viewer.focal_factor * float(viewer.viewport_height) / c.z;
        px = viewer.viewport_width / 2.0f + c.x * scale;
        py = viewer.viewport_height / 2.0f + c.y * scale;
        return true;
    }
};

int sphere(const char* scene_file, int width, int height) {
    CameraView view;
    float radius = 0, x = 0, y = 0, scale = 0;
    const int i = view.Open(scene_file, width, height) ? view.GlassSphere(radius) : -1;
    if (i < 0 || !view.Project(x::iconnector_cast<Oxel::Model>(view.scene->models[std::size_t(i)])->frame.origin, x,
                               y, scale)) {
        std::fprintf(stderr, "viewer_probe: no glass sphere in front of the camera of %s\n", scene_file);
        return 1;
    }
    std::printf("%d %d %d\n", int(std::lround(x)), int(std::lround(y)), int(radius * scale));
    return 0;
}

// A light inserted at the viewer's own frame while it looks through the camera sits
// at the eye; the view dollied by the wheel's notches with the glass sphere selected
// (the sphere then sets how far a notch goes) shows it in front.
int spot(const char* scene_file, int width, int height, int notches) {
    CameraView view;
    float radius = 0;
    const int i = view.Open(scene_file, width, height) ? view.GlassSphere(radius) : -1;
    if (i < 0) {
        std::fprintf(stderr, "viewer_probe: no glass sphere in %s\n", scene_file);
        return 1;
    }
    const x::vec3 at = view.viewer.view_frame.origin;
    view.viewer.AddToSelection(
        view.viewer.objects[std::size_t(view.viewer.GetObjectIndex(i, Oxel::GLScene::kind_model))]);
    view.viewer.Wheel(notches);
    float x = 0, y = 0, scale = 0;
    if (!view.viewer.GetSelectionCount() || !view.Project(at, x, y, scale)) {
        std::fprintf(stderr, "viewer_probe: the light stays behind the eye\n");
        return 1;
    }
    // The symbol: a ball of a hundredth of the marker unit (0.75 depths over the
    // focal factor), a stick and cones twice as long towards the eye.
    const float depth = view.viewer.view_frame.inverse_point(at).z;
    const float ball = 0.01f * 0.75f * depth / view.viewer.focal_factor * scale;
    std::printf("%d %d %d\n", int(std::lround(x)), int(std::lround(y)), int(std::ceil(4 * ball)) + 2);
    return 0;
}

// Whether the rectangle (x, y, w, h) of the picture is one flat colour.
bool flat(const Picture& p, int x, int y, int w, int h) {
    for (int j = y; j < y + h; ++j)
        for (int i = x; i < x + w; ++i)
            for (int k = 0; k < 3; ++k)
                if (p.at(i, j)[k] != p.at(x, y)[k]) return false;
    return true;
}

bool read_both(const char* before, const char* after, Picture p[2], int right, int bottom) {
    for (int i = 0; i < 2; ++i)
        if (!read_picture(i == 0 ? before : after, p[i]) || p[i].width < right || p[i].height < bottom) {
            std::fprintf(stderr, "viewer_probe: %s is missing or too small\n", i == 0 ? before : after);
            return false;
        }
    return true;
}

int turned(char** a) {
    const int vx = std::atoi(a[2]), vy = std::atoi(a[3]), vw = std::atoi(a[4]), vh = std::atoi(a[5]);
    Picture p[2];
    if (!read_both(a[0], a[1], p, vx + vw, vy + vh)) return 1;
    long changed = 0;
    for (int y = vy; y < vy + vh; ++y)
        for (int x = vx; x < vx + vw; ++x)
            for (int k = 0; k < 3; ++k)
                if (p[0].at(x, y)[k] != p[1].at(x, y)[k]) {
                    ++changed;
                    break;
                }
    const double share = double(changed) / (double(vw) * vh);
    const bool blank = flat(p[1], vx, vy, vw, vh);
    std::printf("the drag changed %.1f %% of the viewer's pixels%s\n", 100 * share, blank ? " (one flat colour)" : "");
    return share >= 0.10 && !blank ? 0 : 1;
}

int apart(char** a) {
    const int vx = std::atoi(a[2]), vy = std::atoi(a[3]), vw = std::atoi(a[4]), vh = std::atoi(a[5]);
    Picture p[2];
    if (!read_both(a[1], a[0], p, vx + vw, vy + vh)) return 1;
    // The viewer's shading varies by a level or two with the view's smallest moves.
    long changed = 0;
    for (int y = vy; y < vy + vh; ++y)
        for (int x = vx; x < vx + vw; ++x)
            for (int k = 0; k < 3; ++k)
                if (std::abs(p[0].at(x, y)[k] - p[1].at(x, y)[k]) > 8) {
                    ++changed;
                    break;
                }
    std::printf("%.1f\n", 100.0 * double(changed) / (double(vw) * vh));
    return flat(p[1], vx, vy, vw, vh) ? 1 : 0;
}

int selected(char** a) {
    const int vx = std::atoi(a[2]), vy = std::atoi(a[3]), vw = std::atoi(a[4]), vh = std::atoi(a[5]);
    const int sx = std::atoi(a[6]), sy = std::atoi(a[7]), sr = std::atoi(a[8]);
    const int tx = std::atoi(a[9]), ty = std::atoi(a[10]), tw = std::atoi(a[11]), th = std::atoi(a[12]);
    Picture p[2];
    if (!read_both(a[0], a[1], p, std::max(vx + vw, tx + tw), std::max(vy + vh, ty + th))) return 1;
    int inside = 0, outside = 0;
    for (int y = vy; y < vy + vh; ++y)
        for (int x = vx; x < vx + vw; ++x)
            if (selection_colour(p[1].at(x, y)))
                ++(std::hypot(x + 0.5 - (vx + sx), y + 0.5 - (vy + sy)) <= sr + 2 ? inside : outside);
    int tree[2] = {0, 0};
    for (int i = 0; i < 2; ++i)
        for (int y = ty; y < ty + th; ++y)
            for (int x = tx; x < tx + tw; ++x) tree[i] += selection_colour(p[i].at(x, y));
    std::printf("selection colour: %d pixels inside the sphere's outline, %d outside; the tree's selected icon: "
                "%d pixels before the click, %d after\n",
                inside, outside, tree[0], tree[1]);
    return inside >= 20 && tree[0] == 0 && tree[1] >= 20 && !flat(p[1], vx, vy, vw, vh) ? 0 : 1;
}

// The pixels of the viewer's rectangle that differ between two dumps: inside the
// circle (X, Y, R) of the viewer and outside it.
int changed_near(char** a) {
    const int vx = std::atoi(a[2]), vy = std::atoi(a[3]), vw = std::atoi(a[4]), vh = std::atoi(a[5]);
    const int cx = std::atoi(a[6]), cy = std::atoi(a[7]), r = std::atoi(a[8]);
    Picture p[2];
    if (!read_both(a[0], a[1], p, vx + vw, vy + vh)) return 1;
    long inside = 0, outside = 0;
    for (int y = vy; y < vy + vh; ++y)
        for (int x = vx; x < vx + vw; ++x)
            if (std::memcmp(p[0].at(x, y), p[1].at(x, y), 3) != 0)
                ++(std::hypot(x + 0.5 - (vx + cx), y + 0.5 - (vy + cy)) <= r ? inside : outside);
    std::printf("%ld pixels changed within %d of %d,%d, %ld elsewhere in the viewer\n", inside, r, cx, cy, outside);
    return inside >= 20 && outside == 0 ? 0 : 1;
}

// Whether the viewer's rectangle is the same in both dumps.
int same(char** a) {
    const int vx = std::atoi(a[2]), vy = std::atoi(a[3]), vw = std::atoi(a[4]), vh = std::atoi(a[5]);
    Picture p[2];
    if (!read_both(a[0], a[1], p, vx + vw, vy + vh)) return 1;
    for (int y = vy; y < vy + vh; ++y)
        if (std::memcmp(p[0].at(vx, y), p[1].at(vx, y), 3 * std::size_t(vw)) != 0) return 1;
    return 0;
}

// The middle of the selected icon's colour in the tree's rectangle of a dump.
int tree_row(char** a) {
    const int tx = std::atoi(a[1]), ty = std::atoi(a[2]), tw = std::atoi(a[3]), th = std::atoi(a[4]);
    Picture p;
    if (!read_picture(a[0], p) || p.width < tx + tw || p.height < ty + th) return 1;
    long n = 0, sx = 0, sy = 0;
    for (int y = ty; y < ty + th; ++y)
        for (int x = tx; x < tx + tw; ++x)
            if (selection_colour(p.at(x, y))) ++n, sx += x, sy += y;
    if (n < 20) {
        std::fprintf(stderr, "viewer_probe: the tree shows no selected item\n");
        return 1;
    }
    std::printf("%ld %ld\n", sx / n, sy / n);
    return 0;
}

int match(char** a) {
    Picture shot, picture;
    if (!read_picture(a[0], shot) || !read_picture(a[1], picture)) {
        std::fprintf(stderr, "viewer_probe: cannot read %s or %s\n", a[0], a[1]);
        return 1;
    }
    const int x = std::atoi(a[2]), y = std::atoi(a[3]), w = std::atoi(a[4]), h = std::atoi(a[5]);
    // Every place of the rectangle, a sparse look first.
    auto share_at = [&](int ox, int oy, int step) {
        long close = 0, all = 0;
        for (int j = 0; j < picture.height; j += step)
            for (int i = 0; i < picture.width; i += step, ++all) {
                const unsigned char *s = shot.at(ox + i, oy + j), *p = picture.at(i, j);
                close += std::abs(s[0] - p[0]) <= 3 && std::abs(s[1] - p[1]) <= 3 && std::abs(s[2] - p[2]) <= 3;
            }
        return double(close) / double(all);
    };
    double best = 0;
    int bx = x, by = y;
    for (int oy = std::max(y, 0); oy + picture.height <= std::min(y + h, shot.height); ++oy)
        for (int ox = std::max(x, 0); ox + picture.width <= std::min(x + w, shot.width); ++ox) {
            if (share_at(ox, oy, 9) < 0.9) continue;
            const double share = share_at(ox, oy, 1);
            if (share > best) best = share, bx = ox, by = oy;
        }
    bool flat = true;
    for (int j = 0; j < picture.height && flat && bx + picture.width <= shot.width; ++j)
        for (int i = 0; i < picture.width && flat; ++i)
            for (int k = 0; k < 3; ++k) flat = flat && shot.at(bx + i, by + j)[k] == shot.at(bx, by)[k];
    std::printf("the picture at %d,%d: %.2f %% of its pixels within 3 of the batch picture%s\n", bx, by, 100 * best,
                flat ? " (one flat colour)" : "");
    return !flat && best >= 0.99 ? 0 : 1;
}

// A selected item's background: the toolkit's default selection colour.
bool selection_background(const unsigned char* p) { return p[0] == 10 && p[1] == 36 && p[2] == 106; }

int selected_row(char** a) {
    Picture shot;
    const int tx = std::atoi(a[1]), ty = std::atoi(a[2]), tw = std::atoi(a[3]), th = std::atoi(a[4]);
    if (!read_picture(a[0], shot) || tx < 0 || ty < 0 || shot.width < tx + tw || shot.height < ty + th) {
        std::fprintf(stderr, "viewer_probe: %s is missing or smaller than the tree\n", a[0]);
        return 1;
    }
    int top = -1, bottom = -1;
    for (int y = ty; y < ty + th; ++y) {
        int selected = 0;
        for (int x = tx; x < tx + tw; ++x) selected += selection_background(shot.at(x, y));
        if (selected >= 10) {
            if (top < 0) top = y;
            bottom = y;
        } else if (top >= 0) {
            break;
        }
    }
    if (top < 0) {
        std::printf("no selected row\n");
        return 1;
    }
    std::printf("%d %d\n", (top + bottom) / 2 - ty, bottom - top + 1);
    return 0;
}

int panes(char** a) {
    Picture shot;
    int r[8];
    for (int i = 0; i < 8; ++i) r[i] = std::atoi(a[1 + i]);
    if (!read_picture(a[0], shot) || r[0] < 0 || r[1] < 0 || r[4] < 0 || r[5] < 0 ||
        shot.width < std::max(r[0] + r[2], r[4] + r[6]) || shot.height < std::max(r[1] + r[3], r[5] + r[7])) {
        std::fprintf(stderr, "viewer_probe: %s is missing or smaller than the panes\n", a[0]);
        return 1;
    }
    // Text is what stands out from the pane's background (its most common colour)
    // by more than the tree's lines do, in a light theme as in a dark one.
    auto brightness = [](const unsigned char* p) { return (p[0] + p[1] + p[2]) / 3; };
    std::map<long, long> counts;
    for (int y = r[1]; y < r[1] + r[3]; ++y)
        for (int x = r[0]; x < r[0] + r[2]; ++x) {
            const unsigned char* p = shot.at(x, y);
            ++counts[(long(p[0]) << 16) | (long(p[1]) << 8) | p[2]];
        }
    long background = 0, most = 0;
    for (const auto& c : counts)
        if (c.second > most) most = c.second, background = c.first;
    const unsigned char back[3] = {static_cast<unsigned char>(background >> 16),
                                   static_cast<unsigned char>(background >> 8), static_cast<unsigned char>(background)};
    // A row of text ends with a gap of 3 pixel rows without text (the faint middle
    // of a line of letters leaves a gap of 1 or 2).
    int rows = 0, selected = 0, gap = 3;
    for (int y = r[1]; y < r[1] + r[3]; ++y) {
        bool text = false;
        for (int x = r[0]; x < r[0] + r[2]; ++x) {
            const unsigned char* p = shot.at(x, y);
            text = text || std::abs(brightness(p) - brightness(back)) > 100;
            selected += selection_background(p);
        }
        if (text && gap >= 3) ++rows;
        gap = text ? 0 : gap + 1;
    }
    const bool values_flat = flat(shot, r[4], r[5], r[6], r[7]);
    std::printf("the tree shows %d rows of text and %d pixels of a selected row; the value list is%s one flat colour\n",
                rows, selected, values_flat ? "" : " not");
    return rows >= 10 && selected >= 20 && !values_flat ? 0 : 1;
}

}  // namespace

int swatch(char** a) {
    Picture shot;
    if (!read_picture(a[0], shot)) {
        std::fprintf(stderr, "viewer_probe: cannot read %s\n", a[0]);
        return 1;
    }
    const int want[3] = {std::atoi(a[1]), std::atoi(a[2]), std::atoi(a[3])};
    constexpr int side = 48;
    // Counts of matching pixels over every rectangle from the origin.
    const int w = shot.width, h = shot.height;
    std::vector<int> sum(std::size_t(w + 1) * (h + 1), 0);
    auto at = [&](int x, int y) -> int& { return sum[std::size_t(y) * (w + 1) + x]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = shot.at(x, y);
            const bool close = std::abs(p[0] - want[0]) <= 2 && std::abs(p[1] - want[1]) <= 2 &&
                               std::abs(p[2] - want[2]) <= 2;
            at(x + 1, y + 1) = int(close) + at(x, y + 1) + at(x + 1, y) - at(x, y);
        }
    for (int y = 0; y + side <= h; ++y)
        for (int x = 0; x + side <= w; ++x)
            if (at(x + side, y + side) - at(x, y + side) - at(x + side, y) + at(x, y) == side * side) {
                std::printf("a swatch of %d %d %d at %d,%d\n", want[0], want[1], want[2], x, y);
                return 0;
            }
    std::printf("no 48 x 48 swatch of %d %d %d (%d pixels of that colour)\n", want[0], want[1], want[2],
                at(w, h));
    return 1;
}

int preview(const char* scene_file, int width, int height, const char* picture) {
    CameraView view;
    float radius = 0;
    const int sphere = view.Open(scene_file, 16, 16) ? view.GlassSphere(radius) : -1;
    if (sphere < 0) {
        std::fprintf(stderr, "viewer_probe: no glass sphere in %s\n", scene_file);
        return 1;
    }
    Oxel::Handle toneFilter;
    InstallToneFilter(view.kernel, toneFilter);
    Oxel::MaterialPreview p;
    x::float_image image;
    const auto model = x::iconnector_cast<Oxel::Model>(view.scene->models[std::size_t(sphere)]);
    if (!p.BuildInternalScene(&view.kernel, width, height) || !p.RotateCamera(0) || !p.SetResolution(width, height) ||
        !p.SetMaterial(*model, false) || !p.Render(image)) {
        std::fprintf(stderr, "viewer_probe: the preview did not render\n");
        return 1;
    }
    p.FilterImage(image);
    IconPixels pixels;
    if (image.supersampling_x * image.supersampling_y < 2) pixels = FloatImageIconPixels(image);
    else FloatImageBoxFilteredIconPixels(image, image.supersampling_x, image.supersampling_y, pixels);
    const int w = int(pixels.width()), h = int(pixels.height());
    FIBITMAP* out = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(out, h - 1 - y);  // row 0 is the bottom row
        for (int x = 0; x < w; ++x) {
            const std::uint32_t c = pixels.at(std::uint32_t(x), std::uint32_t(y));
            row[3 * x + FI_RGBA_RED] = BYTE(c & 255);
            row[3 * x + FI_RGBA_GREEN] = BYTE(c >> 8 & 255);
            row[3 * x + FI_RGBA_BLUE] = BYTE(c >> 16 & 255);
        }
    }
    const bool saved = w > 0 && FreeImage_Save(FIF_PNG, out, picture, 0);
    FreeImage_Unload(out);
    if (!saved) std::fprintf(stderr, "viewer_probe: cannot write %s\n", picture);
    return saved ? 0 : 1;
}

bool grey(const unsigned char* p, int v) { return p[0] == v && p[1] == v && p[2] == v; }

int placeholders(char** a) {
    Picture shot;
    if (!read_picture(a[0], shot)) return 2;
    const int x0 = std::atoi(a[1]), y0 = std::atoi(a[2]), w = std::atoi(a[3]), h = std::atoi(a[4]);
    int found = 0;
    for (int y = std::max(0, y0); y + 96 <= std::min(shot.height, y0 + h); ++y)
        for (int x = std::max(0, x0); x + 96 <= std::min(shot.width, x0 + w); ++x) {
            if (!grey(shot.at(x, y), 128) || !grey(shot.at(x + 94, y), 128) || !grey(shot.at(x, y + 94), 128) ||
                !grey(shot.at(x + 1, y + 1), 192) || !grey(shot.at(x + 94, y + 94), 192) ||
                !grey(shot.at(x + 95, y + 95), 255) || !grey(shot.at(x + 95, y + 1), 255))
                continue;
            std::printf("%d %d\n", x, y);
            ++found;
        }
    return found ? 0 : 1;
}

int icon_colours(char** a) {
    Picture shot;
    if (!read_picture(a[0], shot)) return 2;
    const int x0 = std::atoi(a[1]), y0 = std::atoi(a[2]);
    if (x0 < 0 || y0 < 0 || x0 + 96 > shot.width || y0 + 96 > shot.height) return 2;
    std::set<std::uint32_t> seen;
    for (int y = y0; y < y0 + 96; ++y)
        for (int x = x0; x < x0 + 96; ++x) {
            const unsigned char* p = shot.at(x, y);
            seen.insert(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16);
        }
    std::printf("%zu\n", seen.size());
    return 0;
}

int icons_apart(char** a) {
    Picture shot;
    if (!read_picture(a[0], shot)) return 2;
    const int x1 = std::atoi(a[1]), y1 = std::atoi(a[2]), x2 = std::atoi(a[3]), y2 = std::atoi(a[4]);
    for (int v : {x1, x2})
        if (v < 0 || v + 96 > shot.width) return 2;
    for (int v : {y1, y2})
        if (v < 0 || v + 96 > shot.height) return 2;
    int differ = 0;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x) {
            const unsigned char *p = shot.at(x1 + x, y1 + y), *q = shot.at(x2 + x, y2 + y);
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(p[c]) - int(q[c])) > 8) {
                    ++differ;
                    break;
                }
        }
    std::printf("%.1f\n", 100.0 * differ / (96.0 * 96.0));
    return 0;
}

int main(int argc, char** argv) {
    const std::string action = argc > 1 ? argv[1] : "";
    if (action == "sphere" && argc == 5) return sphere(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    if (action == "turned" && argc == 8) return turned(argv + 2);
    if (action == "selected" && argc == 15) return selected(argv + 2);
    if (action == "match" && argc == 8) return match(argv + 2);
    if (action == "panes" && argc == 11) return panes(argv + 2);
    if (action == "swatch" && argc == 6) return swatch(argv + 2);
    if (action == "spot" && argc == 6)
        return spot(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    if (action == "changed_near" && argc == 11) return changed_near(argv + 2);
    if (action == "same" && argc == 8) return same(argv + 2);
    if (action == "tree_row" && argc == 7) return tree_row(argv + 2);
    if (action == "apart" && argc == 8) return apart(argv + 2);
    if (action == "row" && argc == 7) return selected_row(argv + 2);
    if (action == "placeholders" && argc == 7) return placeholders(argv + 2);
    if (action == "icon_colours" && argc == 5) return icon_colours(argv + 2);
    if (action == "icons_apart" && argc == 7) return icons_apart(argv + 2);
    if (action == "preview" && argc == 6) return preview(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    std::fprintf(stderr, "usage: viewer_probe sphere SCENE WIDTH HEIGHT | turned BEFORE AFTER VX VY VW VH |"
                         " selected BEFORE AFTER VX VY VW VH SX SY SR TX TY TW TH | match SHOT PICTURE X Y W H |"
                         " panes SHOT TX TY TW TH VX VY VW VH | swatch SHOT R G B | spot SCENE WIDTH HEIGHT NOTCHES |"
                         " changed_near BEFORE AFTER VX VY VW VH X Y R | same BEFORE AFTER VX VY VW VH |"
                         " tree_row SHOT TX TY TW TH | apart SHOT OTHER VX VY VW VH | row SHOT TX TY TW TH |"
                         " preview SCENE WIDTH HEIGHT PICTURE\n");
    return 2;
}
