// Network messages from anyone: the bytes are cut into connections (a 16-bit length,
// then that many bytes, each), fed to a fresh image server or frame server (the first
// byte picks which) without sockets. Whatever comes, the server answers with at most
// one 16-byte reply per connection, records only subscribed clients, keeps the image
// and every sum it keeps finite and the weight from falling, and leaves in its folder
// only the frames it marked done, never a half-written file.
#include "engine/render/network_render.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"

#include "fuzz_input.h"
#include "tests/scratch_folder.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace net = Oxel::network;

struct Connection : net::Stream {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    std::size_t written = 0;
    Connection(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
    bool Read(void* buffer, std::size_t n) override {
        if (n > size - at) return false;
        std::memcpy(buffer, data + at, n);
        at += n;
        return true;
    }
    bool Write(const void*, std::size_t n) override {
        written += n;
        return true;
    }
};

// A folder of this process for the frame files, emptied after every input.
struct Folder {
    std::string path;
    Folder() {
        std::string name = scratch_root() + "/oxel-network-fuzz-XXXXXX";
        if (::mkdtemp(&name[0])) path = name;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
            ::closedir(d);
        }
        return out;
    }
    void clear() const {
        for (const std::string& n : names()) ::unlink((path + "/" + n).c_str());
    }
    ~Folder() {
        clear();
        ::rmdir(path.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    if (size == 0 || folder.path.empty()) return 0;
    const bool frames = data[0] & 1;
    ++data, --size;

    x::float_image image;
    std::mutex image_mutex;
    image.resize(3, 4);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) image.at(x, y) = {1, 1, 1};
    image.weight = 1;
    net::FrameTable table;
    table.state.assign(4, net::FrameTable::todo);
    table.state[3] = net::FrameTable::done;  // not selected
    table.holder.assign(4, 0);
    table.prefix = folder.path + "/frame";
    table.suffix = ".png";
    std::memcpy(table.extension, "png", 3);
    table.fileCap = 4096;

    net::NetworkServer server{net::NetworkServer::Settings{}};
    if (frames)
        server.ServeFrames(&table);
    else
        server.ServeImages(&image, &image_mutex, 2);
    server.SetImageReady(true);

    std::size_t connections = 0;
    while (size >= 2 && connections < 64) {
        std::size_t n = data[0] | std::size_t(data[1]) << 8;
        data += 2, size -= 2;
        if (n > size) n = size;
        Connection c(data, n);
        server.HandleConnection(c, x::string("127.0.0.1"));
        data += n, size -= n;
        ++connections;
        FUZZ_CHECK(c.written == 0 || c.written == net::header_size);
        for (const std::string& name : folder.names()) {
            // Only whole frames, under their own names, and only frames marked done.
            FUZZ_CHECK(name.size() == std::strlen("frame_0000.png") && name.compare(0, 6, "frame_") == 0);
            const unsigned f = unsigned(name[9] - '0');
            FUZZ_CHECK(f < 3 && table.state[f] == net::FrameTable::done);
        }
    }
    Oxel::LockNetworkClients();
    const std::size_t records = server.Clients().size();
    bool sums_finite = true;
    for (const net::NetworkClient& c : server.Clients()) sums_finite = sums_finite && std::isfinite(c.totalWeight);
    Oxel::UnlockNetworkClients();
    FUZZ_CHECK(records <= connections);
    FUZZ_CHECK(sums_finite);
    FUZZ_CHECK(std::isfinite(image.weight) && image.weight >= 1);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            const x::rgbf& p = image.at(x, y);
            FUZZ_CHECK(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b));
        }
    folder.clear();
    return 0;
}
