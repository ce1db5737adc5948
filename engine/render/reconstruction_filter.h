// The reconstruction filter of the image film: a 5 x 5 pixel footprint through which
// the film adds every pixel colour and every extra sample of "Production AA".
//
// The filter is one of two families: the radial cubic of Mitchell and Netravali
// (parameters B and C; "Catmull-Rom" is B = 0, C = 0.5) and a Gauss bell
// exp(-alpha r^2). Each family keeps a pair of tables integrated from its function:
//   pixel table P[i][j]: the weight a pixel's colour adds into the pixel i rows and
//     j columns away (absolute offsets, 0..2); a footprint's 25 weights sum to 1;
//   sub-pixel table S[i][j]: the weight a sample adds into a pixel whose centre lies
//     i/3 rows and j/3 columns away (0..8, in thirds of a pixel); the nine
//     sub-pixel splats of one pixel together carry the weight of one pixel.
// The choice is process-wide (global()); tables are rebuilt only when a parameter
// changes by more than 0.00001. The tables are read by render threads without a
// lock, so the filter must not be changed while a render splats.
#pragma once

#include "core/base/xstring.h"

namespace Oxel {

// Filter functions of a column offset x and a row offset y, in pixels.
// The cubic is radial: r = |(x, y)| * 6/7, so it reaches 7/3 pixels.
double MitchellNetravaliWeight(double x, double y, double b, double c);
double GaussWeight(double x, double y, double alpha);

class ReconstructionFilter {
public:
    using PixelTable = float[3][3];
    using SubPixelTable = float[9][9];

    // Both pairs built for their initial parameters; the cubic pair current.
    ReconstructionFilter();

    // The filter of the process.
    static ReconstructionFilter& global();

    // "Mitchell-Netravali", "Catmull-Rom", "Mitchell-Netravali B C" or "Gauss alpha".
    x::string GetName() const;
    // Selects a filter by a name of the forms GetName answers ("Gauss" alone keeps
    // alpha; "Mitchell-Netravali" alone resets B = C = 1/3). False for any other
    // name, and for parameters whose tables cannot be normalised; either changes
    // nothing.
    bool SetByName(const x::string& name);

    // Fills the two tables from a filter function f(x, y) (used by SetByName; open so
    // that any function's tables can be checked). False, tables unusable, when a
    // table's weights do not add up to a positive finite total (a Gauss so narrow
    // that every weight underflows, parameters that overflow).
    template <class Function>
    static bool BuildTables(Function f, PixelTable& pixel, SubPixelTable& sub_pixel);

    const PixelTable& pixel_table() const { return gauss_current_ ? gauss_pixel_ : cubic_pixel_; }
    const SubPixelTable& sub_pixel_table() const { return gauss_current_ ? gauss_sub_ : cubic_sub_; }
    bool is_gauss() const { return gauss_current_; }
    double alpha() const { return alpha_; }
    double b() const { return b_; }
    double c() const { return c_; }
    // How many times tables were integrated since construction (both initial pairs count).
    unsigned build_count() const { return builds_; }

private:
    bool build_cubic();
    bool build_gauss();

    double alpha_;
    double b_ = 1.0 / 3.0;
    double c_ = 1.0 / 3.0;
    PixelTable cubic_pixel_;
    SubPixelTable cubic_sub_;
    PixelTable gauss_pixel_;
    SubPixelTable gauss_sub_;
    bool gauss_current_ = false;
    unsigned builds_ = 0;
};

template <class Function>
bool ReconstructionFilter::BuildTables(Function f, PixelTable& pixel, SubPixelTable& sub_pixel) {
    // The tables hold one quadrant of a symmetric grid: a cell off both axes stands
    // for four cells, one on an axis for two.
    auto multiplicity = [](int i, int j) { return (i == 0 && j == 0) ? 1.0 : (i == 0 || j == 0) ? 2.0 : 4.0; };
    double total = 0;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            double sum = 0;
            for (int k = 0; k < 33; ++k)
                for (int l = 0; l < 33; ++l)
                    sum += f(j / 3.0 - 1.0 / 6.0 + (l + 0.5) / 99.0, i / 3.0 - 1.0 / 6.0 + (k + 0.5) / 99.0);
            sub_pixel[i][j] = static_cast<float>(sum / 1089.0 * (1.0 / 9.0));
            total += sub_pixel[i][j] * multiplicity(i, j);
        }
    auto usable = [](double t) { return t > 0 && t < 1e30; };
    bool ok = usable(total);
    float scale = static_cast<float>(1.0 / total);
    for (auto& row : sub_pixel)
        for (float& cell : row) cell *= scale;

    total = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 100; ++k)
                for (int l = 0; l < 100; ++l) sum += f(j - 0.5 + (l + 0.5) * 0.01, i - 0.5 + (k + 0.5) * 0.01);
            pixel[i][j] = static_cast<float>(sum / 10000.0);
            total += pixel[i][j] * multiplicity(i, j);
        }
    ok = ok && usable(total);
    scale = static_cast<float>(1.0 / total);
    for (auto& row : pixel)
        for (float& cell : row) cell *= scale;
    return ok;
}

}  // namespace Oxel
