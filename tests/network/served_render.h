// A render's network server as a test sees it: a black picture of a given size
// without weight, served on a free loopback port from a thread of its own.
#pragma once

#include "engine/render/network_render.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_network {

struct ServedRender {
    explicit ServedRender(std::uint32_t width, std::uint32_t height,
                          Oxel::network::NetworkServer::Settings settings = {})
        : server(std::make_unique<Oxel::network::NetworkServer>(std::move(settings))) {
        image.resize(height, width);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) image.at(x, y) = {0, 0, 0};
        image.weight = 0;
        server->ServeImages(&image, &mutex, 0);
        server->SetImageReady(true);
        if (!server->Listen(nullptr, 0, error)) return;
        port = server->Port();
        thread = std::thread([this] { server->Run(); });
    }
    ~ServedRender() { Kill(); }
    ServedRender(const ServedRender&) = delete;
    ServedRender& operator=(const ServedRender&) = delete;

    std::vector<Oxel::network::NetworkClient> Clients() {
        std::vector<Oxel::network::NetworkClient> copy;
        Oxel::LockNetworkClients();
        if (server) copy = server->Clients();
        Oxel::UnlockNetworkClients();
        return copy;
    }
    // As a killed server goes: its sockets close, and nothing answers on the port.
    void Kill() {
        if (thread.joinable()) {
            server->Quit();
            thread.join();
        }
        server.reset();
    }

    x::float_image image;
    std::mutex mutex;  // the picture's, as a render's image mutex
    std::unique_ptr<Oxel::network::NetworkServer> server;
    std::string error;        // why it does not listen
    unsigned short port = 0;  // 0 when it does not listen
    std::thread thread;
};

}  // namespace testing_network
