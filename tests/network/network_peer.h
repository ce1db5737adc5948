// Peers of the loopback tests: copies of this test program, each one machine.
#pragma once

#include "core/image/image.h"
#include "module_engine.h"

#include <sys/types.h>

#include <fstream>
#include <string>
#include <vector>

namespace testing_network {

// The image scene: an omni light, diffuse and mirror (and glass) balls on a diffuse
// floor, 24 x 18, rendered in `iterations` progressive passes, active.
bool BuildImageScene(testing_modules::Engine& engine, int iterations);

// This program's own file.
std::string SelfPath();

// This program started as a peer ("--peer" and the arguments) under `timeout`, which
// only ends a peer that hangs: `seconds` times the build's factor (time_limits.h).
struct Peer {
    Peer(const std::vector<std::string>& args, int seconds);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    // Its exit status (128 + signal when killed; 124 when it ran out of time).
    int Wait();
    pid_t pid = -1;
};

bool ReadImage(std::ifstream& in, std::uint32_t& width, std::uint32_t& height, std::vector<x::rgbf>& pixels);

// A path of two cameras through the image scene at 64 x 48, Linear, 25 frames a
// second for 2 seconds (frames 0 to 50), with the selection when given; a PNG writer.
bool BuildAnimationScene(testing_modules::Engine& engine, bool area_light, const char* selection);

// The peer roles of networked batches.
int BatchPeer(int argc, char** argv);

}  // namespace testing_network
