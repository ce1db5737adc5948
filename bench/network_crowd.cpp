// How soon an honest client's subscription is answered while a render's server holds
// 50 connections that say nothing and 5 that trickle a byte every 3 seconds: the
// server as the threaded tracer makes it (silence limit 10 s, a network key), on
// loopback. Each honest subscription is one whole exchange (connect, nonce, signed
// header, signed reply), timed from its connect; the same exchanges without the crowd
// are the yardstick.
// Run: build-bench/bin/network_crowd [subscriptions]
#include "engine/render/network_render.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

namespace net = Oxel::network;
using Clock = std::chrono::steady_clock;

// Once run() has started the thread, the lambda holds this, so the object must stay at one address
// until the thread has ended.
struct Trickler {
    Socket socket;
    std::thread thread;
    std::atomic<bool> stop{false};
    void run(unsigned short port) {
        thread = std::thread([this, port] {
            unsigned char nonce[net::nonce_size], bytes[net::header_size];
            std::size_t moved = 0;
            if (!socket.Connect("127.0.0.1", port) || !socket.ReadAll(nonce, sizeof nonce, &moved, 0)) return;
            net::Header request;
            request.type = net::subscribe;
            request.value = 1;
            request.Encode(bytes);
            // The bytes of an unsigned header go out one by one, and stop is checked between them.
            for (std::size_t at = 0; at < sizeof bytes && !stop; ++at) {
                if (socket.SendNow(bytes + at, 1) != 1) return;
                // 60 sleeps of 50 ms make the 3 seconds; sleeping in slices lets the thread notice
                // stop within about 50 ms.
                for (int i = 0; i < 60 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    // The join must come before the members go: the thread still uses socket and stop, and
    // destroying a joinable std::thread ends the program.
    ~Trickler() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

// Milliseconds of each subscription, in order.
std::vector<double> Subscribe(const std::string& key, unsigned short port, int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        // The clock starts before the Exchange is built, so its construction counts in the figure.
        const auto start = Clock::now();
        net::Exchange exchange(key, 60000);
        net::Header request, reply;
        request.type = net::subscribe;
        request.value = 1;
        // The steps run in this order and the first failure skips the rest, leaving -1, which no
        // measured duration can equal.
        const bool ok = exchange.Open("127.0.0.1", port) && exchange.SendHeader(request) && exchange.Finish() &&
                        exchange.ReadReply(reply) && reply.type == net::subscribed;
        ms.push_back(ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1);
    }
    return ms;
}

// Takes a copy because it sorts; ms must not be empty, which main ensures by asking for at least
// one subscription.
void Report(const char* what, std::vector<double> ms) {
    const bool failed = std::count(ms.begin(), ms.end(), -1.0) > 0;
    std::sort(ms.begin(), ms.end());
    // With 20 entries the median is index 10, the eleventh smallest.
    std::printf("%-44s median %8.3f ms, slowest %8.3f ms%s\n", what, ms[ms.size() / 2], ms.back(),
                failed ? " (some not answered)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const std::string key = "crowd bench key";
    // Declared before the server, which gets pointers to both, so they are destroyed after it.
    x::float_image image;
    std::mutex image_mutex;
    image.resize(18, 24);
    net::NetworkServer::Settings settings;
    settings.key = key;
    net::NetworkServer server(settings);
    server.ServeImages(&image, &image_mutex, 0);
    server.SetImageReady(true);
    std::string error;
    if (!server.Listen(nullptr, 0, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const unsigned short port = server.Port();
    std::thread serving([&] { server.Run(); });

    Report("subscription, nothing else open:", Subscribe(key, port, count));
    // Held until main returns, so these sockets outlast the second measurement.
    std::vector<std::unique_ptr<Socket>> idle;
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<Socket>());
        unsigned char nonce[net::nonce_size];
        std::size_t moved = 0;
        // Having read the nonce shows that the server has taken up this connection; a failure is
        // only reported and the run goes on.
        if (!idle.back()->Connect("127.0.0.1", port) || !idle.back()->ReadAll(nonce, sizeof nonce, &moved, 0))
            std::fprintf(stderr, "idle connection %d failed\n", i);
    }
    std::vector<std::unique_ptr<Trickler>> tricklers;
    for (int i = 0; i < 5; ++i) {
        tricklers.push_back(std::make_unique<Trickler>());
        tricklers.back()->run(port);
    }
    // run() returns before its thread has connected, so the tricklers get half a second to join
    // the crowd.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Report("subscription beside 50 idle and 5 trickling:", Subscribe(key, port, count));

    double load[3] = {0, 0, 0};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("load average %.2f\n", load[0]);
    tricklers.clear();
    server.Quit();
    // Run uses server by reference, so its thread has to end before server is destroyed.
    serving.join();
    return 0;
}
