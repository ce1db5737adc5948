// The centre pixel of a little-endian PFM written by the image handler.
#pragma once

#include <fstream>
#include <string>
#include <vector>

inline bool ReadPfmCentre(const std::string& file, float rgb[3]) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    double scale = 0;
    in >> magic >> w >> h >> scale;
    in.get();
    if (!in || magic != "PF" || w <= 0 || h <= 0 || scale >= 0) return false;
    std::vector<float> pixels(static_cast<std::size_t>(w) * h * 3);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * sizeof(float)));
    if (!in) return false;
    const std::size_t at = (static_cast<std::size_t>(h / 2) * w + w / 2) * 3;
    for (int i = 0; i < 3; ++i) rgb[i] = pixels[at + i];
    return true;
}
