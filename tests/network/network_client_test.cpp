// The client side of a render, against a stand-in server on loopback: what it sends,
// and that a stop ends it in every state of the exchange.
#include "memory_stream.h"
#include "network_peer.h"
#include "time_limits.h"
#include "served_render.h"

#include "core/kinds/render/ray_tracer.h"
#include "engine/registry/process.h"
#include "engine/render/network_render.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <mutex>
#include <memory>
#include <thread>
#include <vector>

namespace {

namespace net = Oxel::network;
using Oxel::Kernel;

// Answers subscriptions (offset 2, id 1) and nothing else; keeps every connection
// open, so that a client waiting for an answer waits.
struct StandInServer {
    Socket listener;
    std::thread thread;
    std::vector<std::unique_ptr<Socket>> held;
    std::mutex mutex;  // guards types and first_bytes
    std::vector<std::uint32_t> types;
    std::string first_bytes;
    std::vector<std::uint32_t> seen() {
        std::lock_guard<std::mutex> hold(mutex);
        return types;
    }
    std::atomic<int> received{0};
    bool answer_subscriptions = true;
    // As a frame server: the extension "png", frame 3 to the first request and no
    // frame after; pings answered; frame files never acknowledged.
    bool frames = false;
    int frames_handed = 0;

    unsigned short start() {
        if (!listener.Listen(0, "127.0.0.1")) return 0;
        thread = std::thread([this] {
            for (;;) {
                auto s = std::make_unique<Socket>();
                if (!listener.Accept(*s, nullptr, Socket::NoTimeLimit, false)) return;
                unsigned char h[16];
                std::size_t got = 0;
                if (!s->ReadAll(h, 16, &got, 0)) continue;
                net::Header header = net::Header::Decode(h);
                {
                    std::lock_guard<std::mutex> hold(mutex);
                    if (first_bytes.empty()) first_bytes.assign(reinterpret_cast<char*>(h), 16);
                    types.push_back(header.type);
                }
                bool answer = false;
                if (header.type == net::subscribe && answer_subscriptions) {
                    header.type = net::subscribed;
                    header.value = frames ? 0x00676E70u : 2;
                    header.value2 = 1;
                    answer = true;
                } else if (frames && header.type == net::next_frame) {
                    header.type = net::frame;
                    header.value = frames_handed++ == 0 ? 3 : net::no_frame;
                    answer = true;
                } else if (frames && header.type == net::ping) {
                    answer = true;
                }
                if (answer) {
                    header.Encode(h);
                    std::size_t sent = 0;
                    s->WriteAll(h, 16, &sent, 0);
                }
                ++received;
                held.push_back(std::move(s));
            }
        });
        return listener.LocalPort();
    }
    ~StandInServer() {
        listener.RequestStop();
        if (thread.joinable()) thread.join();
    }
};

struct NetworkClient : ::testing::Test {
    testing_modules::Engine engine;
    StandInServer server;
    x::float_image image;
    std::atomic<bool> finished{false};
    bool rendered = true;
    std::thread render;

    void SetUp() override { Oxel::SetRenderPriority(0); }
    void start(int iterations) {
        const unsigned short port = server.start();
        ASSERT_GT(port, 0);
        start_with(port, iterations);
    }
    // The render of a client of the server at the port.
    void start_with(unsigned short port, int iterations) {
        ASSERT_TRUE(testing_network::BuildImageScene(engine, iterations));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(engine.kernel.ConfigureThreadedRayTracer(2, true, port, x::string(host.c_str()), -1));
        // Handles are not copied beside the render: the tracer is reached by pointer.
        threaded = engine.kernel.GetActive(Kernel::ray_tracers).get();
        render = std::thread([this] {
            rendered = engine.kernel.Render(image);
            finished = true;
        });
    }
    Oxel::Object* threaded = nullptr;
    Oxel::Object& tracer() { return *threaded; }
    std::string status() {
        x::string text;
        tracer().GetProgress(&text);
        return text.c_str();
    }
    bool wait_for(const std::function<bool()>& condition, int seconds) {
        return testing_time::wait_until(condition, std::chrono::seconds(seconds));
    }
    // Stops the render and waits for its end; false when only the hang limit came.
    bool stop() {
        tracer().ExecuteCommand(x::string("Stop Tracing"), nullptr);
        const bool ended = testing_time::wait_until([&] { return finished.load(); });
        render.join();
        return ended;
    }
};

TEST_F(NetworkClient, SubscribesWithItsThreadCountAndStopsWhileWaiting) {
    server.answer_subscriptions = false;
    start(1);
    ASSERT_TRUE(wait_for([&] { return server.received > 0; }, 10));
    const unsigned char expected[12] = {0x4F, 0x51, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0};
    std::string first;
    {
        std::lock_guard<std::mutex> hold(server.mutex);
        first = server.first_bytes;
    }
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(std::memcmp(first.data(), expected, 12), 0);
    EXPECT_EQ(status().rfind("Subscribing Client", 0), 0u) << status();
    // The client waits for the answer (up to the silence limit): a stop ends it, and
    // it asks no more.
    const int asked = server.received;
    EXPECT_TRUE(stop());
    EXPECT_FALSE(rendered);
    EXPECT_EQ(server.received, asked);
}

// A port of this machine where nothing listens.
unsigned short DeadPort() {
    Socket s;
    if (!s.Listen(0, "127.0.0.1")) return 0;
    return s.LocalPort();  // closed with the socket
}

// Keeps the process-wide subscription wait as the test found it.
struct WaitLimit {
    explicit WaitLimit(unsigned seconds) : saved(net::subscription_wait_s.exchange(seconds)) {}
    ~WaitLimit() { net::subscription_wait_s = saved; }
    unsigned saved;
};

// In the window (no wait limit) a client whose server never answers keeps asking,
// and its progress text says so, with the server's address.
TEST_F(NetworkClient, WithoutAnAnswerTheWindowKeepsTryingAndSaysSo) {
    WaitLimit none(0);
    const unsigned short port = DeadPort();
    ASSERT_GT(port, 0);
    start_with(port, 1);
    const std::string said = "Subscribing Client - no answer from 127.0.0.1:" + std::to_string(port) + " for ";
    ASSERT_TRUE(wait_for([&] { return status().rfind(said, 0) == 0; }, 60)) << status();
    EXPECT_NE(status().find(" s, still trying"), std::string::npos) << status();
    EXPECT_FALSE(finished);
    stop();
    EXPECT_FALSE(rendered);
}

// With a wait limit (batch mode) the client gives up: the render fails with an
// "Error: " line that names the server.
TEST_F(NetworkClient, WithAWaitLimitABatchClientGivesUp) {
    WaitLimit one(1);
    auto* text = new testing_modules::TextLog;
    engine.kernel.SetLog(x::iconnector<x::Log>::owning(text));
    const unsigned short port = DeadPort();
    ASSERT_GT(port, 0);
    start_with(port, 1);
    // A guard against a hang only: the client ends of itself.
    ASSERT_TRUE(wait_for([&] { return finished.load(); }, 120));
    render.join();
    EXPECT_FALSE(rendered);
    EXPECT_NE(text->text.find("Error: The network server 127.0.0.1:" + std::to_string(port) +
                              " did not answer the subscription within 1 seconds\n"),
              std::string::npos)
        << text->text;
}

// A client whose server goes away in the middle of its render gives up once the
// wait limit has passed since the server's last answer: an "Error: " line naming the
// server, the render fails, and its picture is what it rendered itself.
TEST_F(NetworkClient, WithAWaitLimitAClientWhoseServerGoesAwayGivesUp) {
    WaitLimit one(1);
    auto* text = new testing_modules::TextLog;
    engine.kernel.SetLog(x::iconnector<x::Log>::owning(text));
    testing_network::ServedRender served(24, 18);
    ASSERT_GT(served.port, 0) << served.error;
    const unsigned short port = served.port;
    start_with(port, 1000000);  // renders until it is stopped
    ASSERT_TRUE(wait_for([&] { return !served.Clients().empty(); }, 60));
    served.Kill();
    // A guard against a hang only: the client ends of itself.
    ASSERT_TRUE(wait_for([&] { return finished.load(); }, 300));
    render.join();
    EXPECT_FALSE(rendered);
    const std::string said = "Error: The network server 127.0.0.1:" + std::to_string(port) + " has not answered for ";
    EXPECT_NE(text->text.find(said), std::string::npos) << text->text;
    EXPECT_NE(text->text.find(" seconds: this client stops rendering\n"), std::string::npos) << text->text;
    float brightest = 0;
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x) brightest = std::max(brightest, image.at(x, y).r);
    EXPECT_GT(brightest, 0.1f);
}

TEST_F(NetworkClient, AStopEndsTheLastImageThatFindsNoAnswer) {
    start(1);
    // The workers end at once; the image goes and no acknowledgement comes.
    ASSERT_TRUE(wait_for([&] { return status() == "Sending Image to Server"; }, 20)) << status();
    ASSERT_TRUE(wait_for([&] {
        for (std::uint32_t t : server.seen())
            if (t == net::image) return true;
        return false;
    }, 10));
    EXPECT_TRUE(stop());
    EXPECT_TRUE(rendered);
    // Still told the server it is done.
    ASSERT_TRUE(wait_for([&] {
        auto types = server.seen();
        return !types.empty() && types.back() == net::client_done;
    }, 5));
}

TEST_F(NetworkClient, AFrameStaysOnThisMachineUntilTheServerAcknowledgesIt) {
    std::string pattern = scratch_root() + "/oxel-network-client-XXXXXX";
    const std::string folder = ::mkdtemp(&pattern[0]);
    auto* text = new testing_modules::TextLog;
    engine.kernel.SetLog(x::iconnector<x::Log>::owning(text));
    ASSERT_TRUE(testing_network::BuildAnimationScene(engine, false, nullptr));
    server.frames = true;
    const unsigned short port = server.start();
    ASSERT_GT(port, 0);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(engine.kernel.ConfigureThreadedRayTracer(2, true, port, x::string(host.c_str()), -1));
    threaded = engine.kernel.GetActive(Kernel::ray_tracers).get();
    std::atomic<bool> keep{true};
    Oxel::AnimationJob job;
    job.output = (folder + "/output.png").c_str();
    job.keepRendering = &keep;
    Oxel::AnimationResult result;
    bool networked = false;
    render = std::thread([&] {
        networked = Oxel::RenderNetworkAnimation(engine.kernel, image, job, result);
        finished = true;
    });
    // Frame 3 is rendered, saved and sent; no acknowledgement comes.
    ASSERT_TRUE(wait_for([&] {
        for (std::uint32_t t : server.seen())
            if (t == net::frame_file) return true;
        return false;
    }, 30));
    const std::string file = folder + "/output_0003.png";
    EXPECT_EQ(::access(file.c_str(), F_OK), 0);
    // A stop ends the wait for it; the file stays, and the log says so.
    keep = false;
    EXPECT_TRUE(stop());
    EXPECT_TRUE(networked);
    EXPECT_EQ(::access(file.c_str(), F_OK), 0);
    EXPECT_NE(text->text.find("Error: 1 frame files could not be sent to the server and stay on this machine\n"),
              std::string::npos)
        << text->text;
    std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
