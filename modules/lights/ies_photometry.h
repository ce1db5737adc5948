// Photometric files in the IES LM-63 text format (the 1986, 1991 and 1995 editions):
// the reader, the intensity table the "IES Light" looks up, and a luminaire data
// sheet summary (zonal lumens, classification, coefficients of utilization).
//
// The files come from anywhere, so the reader trusts nothing: every count is checked
// against what the rest of the file can hold before anything is allocated, numbers
// are converted whole (a token that is not a number refuses the file), and a refused
// file leaves the record empty and says why. The numbers are kept as the file gives
// them: no candela multiplier, no ballast factor, no sorting of the angles.
#pragma once

#include "core/math/matrix.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct IesPhotometry {
    std::string file_name;
    // 2 for "IESNA:LM-63-1995", 1 for "IESNA91", 0 for the 1986 form.
    std::int32_t format_version = 0;
    // The header lines before "TILT=", each cut at 80 characters.
    std::vector<std::string> keyword_lines;
    std::int32_t lamp_count = 0;
    float lumens_per_lamp = 0;
    float candela_multiplier = 0;
    // The rest of the "TILT=" line.
    std::string tilt_text;
    std::int32_t lamp_geometry = 0;
    std::int32_t tilt_count = 0;
    std::vector<float> tilt_angles, tilt_factors;
    std::int32_t units_type = 0;
    float width = 0, length = 0, height = 0;
    float ballast_factor = 0;
    float ballast_lamp_factor = 0;
    float input_watts = 0;
    std::int32_t photometric_type = 0;
    std::int32_t vertical_count = 0;
    std::int32_t horizontal_count = 0;
    std::vector<float> vertical_angles, horizontal_angles;
    // One row of vertical_count values per horizontal angle.
    std::vector<std::vector<float>> candela;

    void Release();
};

// Reads the file into the record. Without a file the path is opened (regular files
// only); a file handed in is read and closed as well. On false the record is empty
// and fault (when given) says why. A tilt file named by "TILT=" is looked for beside
// the IES file only.
bool ReadIesFile(const char* path, IesPhotometry& record, std::FILE* file = nullptr, std::string* fault = nullptr);
// The same over the file's bytes; path names the file (for the record and the
// folder of a tilt file).
bool ReadIesText(std::string_view text, const char* path, IesPhotometry& record, std::string* fault = nullptr);
void FreeIesPhotometry(IesPhotometry& record);

// The angular table of radiant intensity (W/sr, candela / 683) over the whole sphere:
// row r at the polar angle r / (rows - 1) x 180 degrees from +z, column k at the
// azimuth k / columns x 360 degrees from +x towards +y. The steps follow the file's
// smallest angle steps, never finer than 0.25 degrees. False, the table untouched,
// for angle lists that do not ascend or values that overflow.
bool BuildIesIntensityTable(const IesPhotometry& record, x::matrix& table, std::string* fault = nullptr);
// The record's candela (times the multiplier) at a polar angle theta and an azimuth
// phi, in degrees, by the file's symmetry: one horizontal angle is rotationally
// symmetric, a last one of 90 a quadrant, of 360 the full circle, any other a half.
float EvaluateIesCandela(const IesPhotometry& record, float theta, float phi);

struct IesPhotometricSummary {
    // Candela x multiplier, truncated, for the planes 0, 22.5, ..., 180 degrees and
    // the polar angles 0, 5, ..., 180 degrees; 0 where the file has no such angle.
    std::int32_t candela_grid[9][37];
    std::int32_t plane_map[9];   // file horizontal angle of each plane, -1 none
    std::int32_t angle_map[37];  // file vertical angle of each grid angle, -1 none
    std::int32_t match_count;
    std::int32_t zonal_lumens[18];      // zones 0-10, ..., 170-180 degrees
    std::int32_t cumulative_lumens[9];  // 0-30, 0-40, 0-60, 0-90, 90-120, 90-130, 90-150, 90-180, 0-180
    std::int32_t percent_lamp[9];
    std::int32_t percent_luminaire[9];
    double efficiency;
    double lamp_lumens;
    std::int32_t luminaire_class;  // 0..4 by the upward share
    // Coefficients of utilization x 100 for room cavity ratios 0..10 and the 18
    // (ceiling, wall) reflectance columns, floor 0.2.
    std::int32_t utilization[11][18];
};

// False when the vertical angles cover no hemisphere, no file plane matches a grid
// plane, the zones hold no lumens or the lamps give none.
bool SummarizeIesPhotometry(const IesPhotometry& record, IesPhotometricSummary& summary);
// One coefficient of utilization by the IES zonal-cavity method.
double CoefficientOfUtilization(const IesPhotometricSummary& summary, double room_cavity_ratio, double wall,
                                double ceiling, double floor);
