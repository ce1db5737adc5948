// Little-endian PFM pictures written by the image handler, read back. The file holds
// its bottom row first.
#pragma once

#include <fstream>
#include <string>
#include <vector>

struct PfmImage {
    int width = 0, height = 0;
    std::vector<float> pixels;  // three per pixel, row by row from the top
};

// Width and height 0 and no pixels when the file is no whole PFM picture.
inline PfmImage ReadPfm(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    double scale = 0;
    in >> magic >> w >> h >> scale;
    in.get();
    if (!in || magic != "PF" || w <= 0 || h <= 0 || scale >= 0) return {};
    PfmImage image{w, h, std::vector<float>(static_cast<std::size_t>(w) * h * 3)};
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    for (int y = h - 1; y >= 0; --y)
        in.read(reinterpret_cast<char*>(image.pixels.data() + y * row), static_cast<std::streamsize>(row * sizeof(float)));
    if (!in) return {};
    return image;
}

// The centre pixel.
inline bool ReadPfmCentre(const std::string& file, float rgb[3]) {
    const PfmImage image = ReadPfm(file);
    if (image.pixels.empty()) return false;
    const std::size_t at = (static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2) * 3;
    for (int i = 0; i < 3; ++i) rgb[i] = image.pixels[at + i];
    return true;
}
