// The ways of rendering global illumination without photons in the two closed
// furnaces, at albedo 0.5 and 0.8, against the closed form of the light they follow
// (furnace_table.h): the roads that the render settings' methods "None", "Diffuse
// Interreflection" and "Path Tracing" write, and the progressive tracers. Roads that
// follow every bounce read the limit Le / (1 - a) or a I / (pi R^2) / (1 - a); roads
// without indirect light read the direct light alone. (The photon estimators' roads,
// final gathering over them included, have tests of their own.)
#include "gi/furnace_table.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "gi/progressive_roads.h"

namespace {

using furnace_table::Bounces;
using furnace_table::Row;
using Settings = std::vector<std::pair<std::string, x::any>>;

const std::string st = "./Ray Tracers/Standard Ray Tracer/";
const std::string re = "./Direct Light Estimators/Refraction Enhanced/";
const std::string di = "./Irradiance Estimators/Diffuse Interreflection/";

// The standard tracer and "Refraction Enhanced" (enabled or not) with an irradiance
// estimator (none: empty) and settings by full path.
yardstick::Road Standard(const std::string& irradiance, bool direct_enabled, Settings settings) {
    yardstick::Road road;
    road.irradiance = irradiance;
    road.settings = {{re + "Enabled", x::any(direct_enabled)}};
    for (auto& s : settings) road.settings.push_back(std::move(s));
    return road;
}

// "Diffuse Interreflection" as the render settings write it (light sampling, depth,
// rays, accuracy, tracing depth and criteria, no secondary estimator), deep enough
// that what lies beyond its last level is below a thousandth at albedo 0.8.
Settings Interreflection(bool light_sampling) {
    return {{di + "Light Sampling", x::any(light_sampling)},
            {di + "Max Recursion Depth", x::any(30)},
            {di + "Final Gathering Rays", x::any(16)},
            {di + "Accuracy", x::any(0.5f)},
            {di + "Max Ray Tracing Depth", x::any(5)},
            {di + "Secondary Estimator", x::any("")},
            {di + "Radiance Limit", x::any(0.0f)}};
}

Settings With(Settings a, const Settings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A row over `seeds` seeds (1 for a road that reads a uniform wall without noise).
Row MakeRow(const char* method, const char* road, yardstick::Road settings, int seeds,
            Bounces bounces = Bounces::Every()) {
    Row row;
    row.method = method;
    row.road = road;
    row.settings = std::move(settings);
    row.seeds = seeds;
    row.bounces = bounces;
    return row;
}

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> r;
        // No irradiance estimator.
        r.push_back(MakeRow("None", "direct light estimator", Standard("", true, {}), 1, Bounces::DirectOnly()));
        // Interreflection alone; without light sampling it has no light to gather.
        r.push_back(MakeRow("Diffuse Interreflection", "light sampling",
                            Standard("Diffuse Interreflection", true, Interreflection(true)), 1));
        r.push_back(MakeRow(
            "Diffuse Interreflection", "light sampling, secondary gathering everywhere",
            Standard("Diffuse Interreflection", true,
                     With(Interreflection(true), {{di + "Secondary Final Gathering", x::any(true)},
                                                  {di + "Secondary Final Gathering Threshold", x::any(100.0f)}})),
            1));
        r.push_back(MakeRow("Diffuse Interreflection", "no light sampling",
                            Standard("Diffuse Interreflection", true, Interreflection(false)), 1,
                            Bounces::DirectOnly()));
        // The standard tracer follows diffuse lobes itself, 40 bounces deep.
        r.push_back(MakeRow("Path Tracing", "traced diffusers",
                            Standard("", true,
                                     {{st + "Max Ray Tracing Depth", x::any(40)},
                                      {st + "Max Scatter Bounces", x::any(40)},
                                      {st + "Max Dirac Bounces", x::any(40)},
                                      {st + "Sampling Criteria/Trace Translucencies", x::any(true)},
                                      {st + "Brightness Threshold", x::any(0.0f)},
                                      {st + "Sampling Criteria/Diffuse Samples", x::any(4)},
                                      {st + "Sampling Criteria/Specular Samples", x::any(2)},
                                      {st + "Sampling Criteria/Trace Diffusers", x::any(true)}}),
                            1));
        // The progressive tracers.
        for (bool light_tracing : {true, false})
            r.push_back(MakeRow(
                "Bidirectional Path Tracer", light_tracing ? "light tracing" : "no light tracing",
                progressive::TracerRoad("Bidirectional Path Tracer",
                                        {{"Light Tracing", x::any(light_tracing)}, {"Max Iterations", x::any(256)}}),
                4));
        const struct {
            const char* road;
            bool bidirectional, redistribution;
        } metropolis[] = {{"bidirectional paths", true, true},
                          {"camera paths", false, false},
                          {"camera paths, redistributed", false, true}};
        for (const auto& m : metropolis)
            r.push_back(MakeRow(
                "Metropolis Light Transport", m.road,
                progressive::TracerRoad("Metropolis Light Transport", {{"Bidirectional", x::any(m.bidirectional)},
                                                                       {"Redistribution", x::any(m.redistribution)},
                                                                       {"Seed Paths", x::any("Automatic")},
                                                                       {"Max Iterations", x::any(8)},
                                                                       {"Max Consecutive Rejections", x::any(100000)}}),
                4));
        return r;
    }();
    return rows;
}

struct FurnaceTable : ::testing::TestWithParam<furnace_table::Case> {};

TEST_P(FurnaceTable, ReadsTheClosedForm) {
    furnace_table::Check(*GetParam().row, GetParam().furnace, GetParam().albedo);
}

INSTANTIATE_TEST_SUITE_P(Roads, FurnaceTable, ::testing::ValuesIn(furnace_table::RowCases(Rows())),
                         furnace_table::CaseName);

}  // namespace
