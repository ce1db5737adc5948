// "Threaded Ray Tracer": renders nothing itself. It drives copies of a base ray
// tracer, one per worker thread, found by name in the kernel's ray tracer list. A base
// tracer that renders in region passes takes tiles from one shared counter, pass after
// pass, and the render thread renders the last pass over the whole image; a base
// tracer that renders whole images runs once per worker, all adding into one image
// under the image mutex.
//
// Handles count their references without atomics, so no worker copies or releases
// one: a worker holds a plain pointer to its base tracer, and the tracer list, which
// only the render thread changes, keeps the tracers alive until the workers are
// joined. Flags and progress that other threads read are atomics.
#include "core/kinds/render/ray_tracer.h"

#include "core/image/image.h"
#include "core/kinds/appearance/acceptance_modifier.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/appearance/emittance.h"
#include "core/kinds/appearance/intersection_modifier.h"
#include "core/kinds/appearance/material.h"
#include "core/kinds/appearance/radiance_modifier.h"
#include "core/kinds/appearance/surface.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/process.h"
#include "engine/render/network_render.h"
#include "engine/render/render_passes.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"
#include "engine/system/platform.h"
#include "engine/system/text_scan.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Oxel::Handle;
using Oxel::Kernel;
using Oxel::RayTracer;
using Oxel::TileDispenser;
namespace network = Oxel::network;

// The kernel the module was given at start-up.
Oxel::ModuleKernel hook_kernel;

// A function-local static is built on the first call, whichever thread or module start-up code
// gets here first, so the lock does not depend on the order in which globals are initialised.
std::mutex& client_table_mutex() {
    static std::mutex m;
    return m;
}

// The steady clock does not jump when the system time is set, so the silence and waiting limits
// below can be taken as plain differences of two readings. The readings mean nothing as a time of
// day.
std::int64_t SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the render is doing at the moment. GetProgress turns the value into the status text, and
// the render, stop and network code store it as they move on. It steers nothing else: the loops
// end by their own flags.
enum State : int {
    state_idle = 0,
    state_subscribing = 1,
    state_shutting_down_server = 2,
    state_shutting_down_client = 3,
    state_requesting_frame = 4,
    state_sending_image = 5,
    state_building = 6,
    state_initialising = 7,
    state_whole_images = 8,
    state_tiles = 9,
};

// The values index network_mode_texts, so both lists must keep the same order and length. The
// "Network Mode" parameter reads and writes the mode through these texts.
enum NetworkMode : int { network_none = 0, network_server = 1, network_client = 2, network_client_server = 3 };
const char* const network_mode_texts[] = {"None", "Server", "Client", "Client+Server"};

// The thread count of the kernel's active environment and estimators, each that it has.
void SetThreadCounts(Kernel& k, unsigned count) {
    // The handle stays in a local variable while the object is used through the plain pointer. An
    // empty slot, or an object of another class, makes the cast null and is passed over.
    Handle environment = k.GetActive(Kernel::environments);
    if (auto* e = dynamic_cast<Oxel::Environment*>(environment.get())) e->SetThreadCount(count);
    Handle irradiance = k.GetActive(Kernel::irradiance_estimators);
    if (auto* e = dynamic_cast<Oxel::IrradianceEstimator*>(irradiance.get())) e->SetThreadCount(static_cast<int>(count));
    Handle direct = k.GetActive(Kernel::direct_light_estimators);
    if (auto* e = dynamic_cast<Oxel::DirectLightEstimator*>(direct.get())) e->SetThreadCount(static_cast<int>(count));
}

// One worker of a render. It reaches its base tracer by a plain pointer (see above).
struct MyRayTraceThread {
    // Borrowed from the connector in the tracer list, which Shutdown empties only after Render has
    // joined the workers.
    RayTracer* tracer = nullptr;
    // Null when the base tracer renders whole images; RunWorker chooses its way of working by this
    // pointer.
    TileDispenser* dispenser = nullptr;
    bool failed = false;
    // Set by the render thread before the thread starts and cleared by the worker as its last act
    // on the record, so Render's poll can count the workers that are still busy.
    std::atomic<bool> running{false};
    std::thread thread;
};

// Render, on one thread, runs the whole sequence: InitializeThread finds the tracers and sets up
// the network, the workers render while Render polls, then they are joined, the picture is
// completed and Finish releases the tracers. Other threads may meanwhile call Stop, ExecuteCommand
// and GetProgress, which is why the flags are atomics and the tracer list has a mutex. RenderBatch
// is the other entry: it shares an animation's frames between machines and has each frame rendered
// locally.
class CThreadedRayTracer : public Oxel::Module<CThreadedRayTracer, RayTracer> {
public:
    static constexpr const char* module_name = "Threaded Ray Tracer";

    CThreadedRayTracer() { SetName(x::string(module_name)); }
    // The settings and the tracer handles (shared); nothing of a render in progress.
    CThreadedRayTracer(const CThreadedRayTracer& other)
        : Module(other),
          thread_names(other.thread_names),
          tracers(other.tracers),
          initialised(other.initialised),
          image_file_name(other.image_file_name),
          tile_width(other.tile_width),
          tile_height(other.tile_height),
          host(other.host),
          host_port(other.host_port),
          listening_address(other.listening_address),
          network_mode(other.network_mode),
          listening_port(other.listening_port),
          tiled(other.tiled),
          reset_clients_on_initialisation(other.reset_clients_on_initialisation),
          kernel_(other.kernel_) {
        // Atomics have no copy constructor, so their values are loaded and stored one by one. The
        // serving and client flags are not taken over and start false in the copy.
        running = other.running.load();
        state = other.state.load();
        progress = other.progress.load();
    }
    // Destroying a std::thread that is still joinable terminates the program, so the workers, the
    // server thread and the uploader are joined here. Nothing tells the workers to stop: this
    // waits until they end by themselves. Clearing batch_running_ along with setting
    // uploader_stop_ makes the uploader give up at its next failed upload instead of retrying for
    // the liveness limit.
    ~CThreadedRayTracer() override {
        JoinWorkers();
        StopServer();
        uploader_stop_ = true;
        batch_running_ = false;
        if (uploader_.joinable()) uploader_.join();
    }

    static bool SetModuleKernel(Kernel* k) {
        hook_kernel = k;
        return k != nullptr;
    }

    Handle Clone() const override { return Handle::owning(new CThreadedRayTracer(*this)); }

    static const Oxel::ParameterTable<CThreadedRayTracer>& Parameters();

    // The "Thread #" parameter is unlisted because one table entry serves every position. The
    // names are made here instead, one for each thread that exists: three thread names give
    // "Thread #0" to "Thread #2", followed by the ordinary parameters.
    Oxel::StringList GetParameterNames(Oxel::ObjectStack* stack) override {
        Oxel::StringList names;
        for (std::size_t i = 0; i < thread_names.size(); ++i) {
            x::string name("Thread #");
            name << static_cast<int>(i);
            names.push_back(name);
        }
        Oxel::StringList rest = Module::GetParameterNames(stack);
        for (const x::string& n : rest) names.push_back(n);
        return names;
    }

    // The list follows the running flag, so "Fill", which refuses to work during a render, is not
    // offered while one is in progress.
    Oxel::StringList GetCommandNames(Oxel::ObjectStack*) override {
        Oxel::StringList names;
        if (running) {
            names.push_back(x::string("Stop Tracing"));
            names.push_back(x::string("Stop Tracing Next Pass"));
        } else {
            names.push_back(x::string("Fill"));
        }
        return names;
    }

    // Both stop commands take the same way here; how they differ is left to the base tracers,
    // which get the text unchanged. The result is true only if a render was running and each
    // tracer accepted the command.
    bool ExecuteCommand(const x::string& command, Oxel::ObjectStack* stack) override {
        if (command == "Stop Tracing" || command == "Stop Tracing Next Pass") {
            // The flag goes first, so the tile dispenser hands out nothing more and the waiting
            // loops end. Then the network exchanges are cut off, so a thread blocked in one comes
            // back, and only then are the tracers told.
            bool was_running = running.exchange(false);
            InterruptExchange();
            bool all = true;
            // Stops come from other threads, and Initialise and Shutdown swap the list under this
            // mutex. Without it the loop could walk a list that is being released.
            std::lock_guard<std::mutex> hold(list_mutex_);
            for (auto& t : tracers)
                if (!t->ExecuteCommand(command, stack)) all = false;
            return was_running && all;
        }
        // A prefix test, because a number may follow: "Fill 4" limits the threads to four.
        if (x::begins_with(command, "Fill")) return Fill(command, stack);
        return false;
    }

    // The running flag is cleared at the very end, since the test for a second stop reads it
    // first: on the first call it is still true and the server may wind down with its clients, on
    // the next it is false and the server quits at once.
    bool Stop() override {
        if (serving) {
            // A second stop ends the server without waiting for its clients.
            if (!running && server_) server_->Quit();
            state = state_shutting_down_server;
        } else if (client) {
            state = state_shutting_down_client;
        }
        InterruptExchange();
        bool all = true;
        {
            std::lock_guard<std::mutex> hold(list_mutex_);
            for (auto& t : tracers)
                if (!t->Stop()) all = false;
        }
        return running.exchange(false) && all;
    }

    // Hands the callback to each tracer and leaves the running flag as it is, unlike Stop. The
    // answer is false when nothing is running, even if the tracers accepted the callback.
    bool StopWithCallback(Oxel::StopCallback callback, std::intptr_t data) override {
        bool all = true;
        std::lock_guard<std::mutex> hold(list_mutex_);
        for (auto& t : tracers)
            if (!t->StopWithCallback(callback, data)) all = false;
        return all && running;
    }

    float GetProgress(x::string* status) override;

    bool InitializeThread(int, int) override;
    bool IsInitialized() const override { return initialised; }
    bool Finish() override;
    bool Render(x::float_image& image) override;

    // The settings.
    x::array<x::string> thread_names;
    x::array<x::iconnector<RayTracer>> tracers;
    bool initialised = false;
    std::atomic<bool> running{false};
    std::atomic<int> state{state_idle};
    std::atomic<float> progress{0};
    x::string image_file_name{"temp.jpg"};
    // A side of 0 is taken as 1 by the dispenser, so it does not divide by zero.
    std::uint32_t tile_width = Oxel::render_tile_side, tile_height = Oxel::render_tile_side;
    x::string host{"127.0.0.1"};
    // 0 stands for no port of its own; ServerPort then uses listening_port, so machines that share
    // one port setting need only the host name.
    std::uint32_t host_port = 0;
    // The address the server listens on; empty for 127.0.0.1. Beyond loopback
    // listening needs the network key.
    x::string listening_address;
    int network_mode = network_none;
    // 0 keeps this machine from serving, whatever the network mode says.
    int listening_port = 6200;
    std::atomic<bool> serving{false}, client{false};
    bool subscribed = false;
    // True for a base tracer with 2 to 4 passes, decided in Initialise from the first tracer. It
    // also turns the server and client roles off for the render.
    bool tiled = false;
    bool reset_clients_on_initialisation = true;

private:
    // The kernel whose ray tracer list the names come from: the one "Fill" was run in,
    // else the start-up kernel.
    Kernel* home() const { return kernel_ ? kernel_ : hook_kernel; }
    // Usable before any kernel is known: the default Log instance takes the lines then.
    x::Log& log() const { return home() ? home()->GetLog() : *x::default_instance<x::Log>::get(); }

    bool Fill(const x::string& command, Oxel::ObjectStack* stack);
    bool Initialise();
    void Shutdown();
    void PreEvaluateModel(Oxel::Model* model, int index, std::unordered_set<const Oxel::Model*>& seen);
    void RunWorker(MyRayTraceThread& worker);
    void JoinWorkers();

    // The network side of a render.
    bool StartServer(unsigned first_offset);
    void StopServer();
    bool Subscribe(std::int32_t& offset, std::uint32_t& id, std::uint32_t& value);
    // Subscribe, again every 50 ms, until the server answers, keep_going() turns
    // false or the wait limit (network::subscription_wait_s) passes; the last with an
    // "Error: " line naming the server. True once subscribed.
    template <class KeepGoing>
    bool SubscribeUntilAnswered(KeepGoing keep_going, std::int32_t& offset, std::uint32_t& id, std::uint32_t& value);
    // Since when the client has asked for its subscription (steady milliseconds).
    std::atomic<std::int64_t> subscribing_since_ms_{0};
    bool SendImage();
    bool Ping();
    bool SendDone();
    void SendFinalImage();
    void ShareClientWeights();
    // An exchange with the server failed: past the wait limit since its last answer,
    // the client gives up (an "Error: " line) and its render ends, failed.
    void ServerSilent();
    // What this client sent is its render too: its own picture gets it back.
    void KeepOwnPicture();
    // With the host set as "render1:7000" this gives 7000; with plain "render1" it gives the
    // listening port, 6200 unless it was changed.
    unsigned short ServerPort() const {
        return static_cast<unsigned short>(host_port ? host_port : static_cast<std::uint32_t>(listening_port));
    }
    bool OpenExchange(network::Exchange& exchange);
    // Ends the client's exchange in progress at once (a stop).
    void InterruptExchange() {
        // A socket is in the list exactly as long as its ExchangeInProgress lives, and leaving the
        // list takes this mutex, so no socket can go away between being found here and being told
        // to stop. The mutex is not held during the exchange itself, so Ping can call Stop from
        // within one.
        std::lock_guard<std::mutex> hold(exchange_mutex_);
        for (Socket* s : exchanges_) s->RequestStop();
    }
    // Makes the exchange the one a stop interrupts while it lives.
    struct ExchangeInProgress {
        CThreadedRayTracer& tracer;
        // Must be declared after its Exchange. Locals are destroyed in reverse order, so the
        // socket then leaves the list before the exchange that owns it is gone.
        ExchangeInProgress(CThreadedRayTracer& t, network::Exchange& e) : tracer(t) {
            std::lock_guard<std::mutex> hold(tracer.exchange_mutex_);
            socket = &e.GetSocket();
            tracer.exchanges_.push_back(socket);
        }
        ~ExchangeInProgress() {
            std::lock_guard<std::mutex> hold(tracer.exchange_mutex_);
            tracer.exchanges_.erase(std::find(tracer.exchanges_.begin(), tracer.exchanges_.end(), socket));
        }
        Socket* socket;
    };

    // Networked animations.
    bool KeepBatch() const;
    bool StartFrameServer(network::FrameTable& table);
    void StopFrameServer(bool stopped);
    bool FrameHolderActive(std::uint32_t holder);
    bool RequestNextFrame(std::uint32_t& frame);
    bool SendFrameFile(const std::string& name, std::uint32_t frame);
    void RunUploader(network::FrameTable& table);

public:
    // The client table of the server, copied under the client-table lock.
    std::vector<network::NetworkClient> CopyClients();
    // Renders the job's animation shared with the other machines; false when the
    // network mode is None (nothing done).
    bool RenderBatch(Kernel& kernel, x::float_image& image, const Oxel::AnimationJob& job,
                     Oxel::AnimationResult& result);

private:
    // Loaded anew whenever a render or an animation takes a network role, so a changed key counts
    // from the next one on.
    std::string key_;
    std::mutex exchange_mutex_;
    // The client's exchanges in progress (the render thread's and the uploader's).
    std::vector<Socket*> exchanges_;
    // Stays after StopServer has joined the thread, since ShareClientWeights and CopyClients still
    // read its client table. The next server replaces it, under the client-table lock.
    std::unique_ptr<network::NetworkServer> server_;
    std::thread server_thread_;
    // Raised just before the server thread starts and lowered when Run returns. Render's poll goes
    // on while it is true for an image server, even with no local worker left.
    std::atomic<bool> server_running_{false};
    // Kept from the last serving render, for the network log.
    std::vector<network::NetworkClient> last_clients_;
    // Client side: the subscription, and the image sent but not yet acknowledged
    // (resent with the same sequence number until it is).
    std::uint32_t subscription_ = 0;
    std::uint32_t sequence_ = 0;
    std::vector<float> pending_;
    double pending_weight_ = 0;
    bool has_pending_ = false;
    // The sums of the images the server acknowledged, and when it last answered
    // (steady milliseconds); whether the client gave up on it.
    std::vector<float> kept_;
    double kept_weight_ = 0;
    // (The uploader of a networked animation pings from its own thread.)
    std::atomic<std::int64_t> answered_ms_{0};
    // Once set, the render makes no further attempt to reach the server, and Render returns false.
    // Initialise clears it at the next subscription.
    bool server_lost_ = false;
    // A networked animation: its own flag (each frame's render clears the running
    // flag), the application's, and the client's uploader.
    std::atomic<bool> batch_running_{false};
    // Borrowed from the animation job and set back to null when RenderBatch has ended. Null counts
    // as "go on" in KeepBatch.
    const std::atomic<bool>* keep_rendering_ = nullptr;
    std::atomic<bool> uploader_stop_{false};
    std::thread uploader_;

    Kernel* kernel_ = nullptr;
    // Guards changes of the tracer list against the threads that stop the render or
    // read its progress.
    std::mutex list_mutex_;

    // The render in progress (the render thread alone changes them).
    std::vector<std::unique_ptr<MyRayTraceThread>> threads_;
    // Belongs to Render's caller and is used through this pointer by the workers, the server and
    // the sending code, all of which end before Render lets go of it.
    x::float_image* image_ = nullptr;
    std::mutex image_mutex_;
    std::unique_ptr<TileDispenser> dispenser_;
    // Workers report their end here, so the render thread's poll ends early.
    std::mutex poll_mutex_;
    std::condition_variable poll_wake_;
    // Counts the ends of workers and is changed under poll_mutex_. Render compares it with the
    // count it saw last, so a worker that ends between two waits is still noticed.
    unsigned ended_ = 0;
    // The position of the first worker that still runs. GetProgress asks that tracer, because one
    // that has finished has no progress left to report.
    std::atomic<unsigned> lowest_running_{0};
    // Workers still running, plus one for the image server's thread while it lives.
    std::atomic<unsigned> running_count_{0};
    std::atomic<float> tiled_progress_{0};
};

}  // namespace

OXEL_MODULE(CThreadedRayTracer)

namespace Oxel {

// Both divisions round up, so a partly filled column or row still gets its tile: an image of 100 x
// 50 with tiles of 32 x 32 has 131 / 32 = 4 tiles in a row and 81 / 32 = 2 rows, 8 tiles a pass.
// An image without pixels gets a pass count of 0, which makes Next return before it divides by the
// tile count. The running flag is kept by reference and must outlive the dispenser.
TileDispenser::TileDispenser(std::uint32_t tile_width, std::uint32_t tile_height, std::uint32_t image_width,
                             std::uint32_t image_height, std::uint32_t pass_count, const std::atomic<bool>& running,
                             std::function<void()> phase_end, std::uint32_t phased_passes)
    : tile_width_(tile_width ? tile_width : 1),
      tile_height_(tile_height ? tile_height : 1),
      width_(image_width),
      height_(image_height),
      tiles_per_row_((image_width + tile_width_ - 1) / tile_width_),
      tiles_per_column_((image_height + tile_height_ - 1) / tile_height_),
      tiles_per_pass_(tiles_per_row_ * tiles_per_column_),
      pass_count_(tiles_per_pass_ ? pass_count : 0),
      running_(running),
      phase_end_(std::move(phase_end)),
      phased_passes_(phased_passes) {
    // The list holds the start of each phase and, as its last element, the tile count. Without a
    // phase callback it is just 0 and the count, so the code below can treat a plain pass as one
    // with a single phase.
    phase_starts_.push_back(0);
    if (phase_end_)
        for (std::uint32_t p = 1; p < 4; ++p) {
            // A small image can leave a phase without tiles. Such a start equals its predecessor
            // or the tile count and is dropped, so the starts rise strictly: starts of 0, 2, 2 and
            // 5 with 8 tiles are kept as 0, 2, 5, 8.
            const std::uint32_t start = TilesBeforePhase(p, tiles_per_row_, tiles_per_column_);
            if (start > phase_starts_.back() && start < tiles_per_pass_) phase_starts_.push_back(start);
        }
    phase_starts_.push_back(tiles_per_pass_);
    order_.resize(tiles_per_pass_);
    // order_ maps a rank, the place in the pass, to a tile number counted row by row. It must stay
    // a permutation within each phase, or a tile would be rendered twice and another left out.
    for (std::uint32_t k = 0; k < tiles_per_pass_; ++k)
        order_[k] = Phased(0) ? TileOfPhaseOrder(k, tiles_per_row_, tiles_per_column_) : k;
    // Indexed by tile number, not by rank, so the measured times stay valid when order_ is sorted
    // anew.
    seconds_.assign(tiles_per_pass_, 0.0);
    timed_.assign(tiles_per_pass_, 0);
    started_.resize(tiles_per_pass_);
}

// The start of the phase that holds this rank: with starts 0, 2, 5, 8 rank 6 gives 5, and rank 5
// gives 5 itself. Finished uses the second case to recognise the first rank of a phase.
std::uint32_t TileDispenser::PhaseStart(std::uint32_t rank) const {
    std::uint32_t start = 0;
    for (std::uint32_t s : phase_starts_)
        if (s <= rank) start = s;
    return start;
}

// Takes the next number from the shared counter and turns it into a pass and a tile. With 8 tiles
// a pass, number 19 is pass 2, rank 3. The caller must report each tile it gets with Done, since
// later phases and passes wait for that count. False means that all passes are handed out or that
// the render was stopped.
bool TileDispenser::Next(Tile& tile) {
    if (!running_) return false;
    std::uint32_t n, t;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The test for no passes comes first, as the tile count may be 0 in that case and must not
        // be divided by.
        n = counter_;
        // The counter stops at the end, so it never wraps back to the first tile.
        if (pass_count_ == 0 || n / tiles_per_pass_ >= pass_count_) return false;
        counter_ = n + 1;
        const std::uint32_t pass = n / tiles_per_pass_;
        // How many tiles must be finished before this one may start: all those of the passes
        // before and, in a phased pass, those of its earlier phases. In 64 bits, so the product
        // does not wrap.
        const std::uint64_t pass_start =
            std::uint64_t(pass) * tiles_per_pass_ + (Phased(pass) ? PhaseStart(n % tiles_per_pass_) : 0);
        // The number has been taken by now. If the wait ends with a stop, the tile is never
        // rendered, which does no harm because every other waiting worker sees the same flag and
        // leaves too.
        while (done_ < pass_start) {
            // A stop does not notify: look at the flag now and then.
            pass_done_.wait_for(lock, std::chrono::milliseconds(20));
            if (!running_) return false;
        }
        // The order is rebuilt at the end of a pass, which this wait came after.
        t = Phased(pass) ? order_[n % tiles_per_pass_] : n % tiles_per_pass_;
        // Taken after the wait, so the time spent waiting for slower tiles does not count as work
        // on this one.
        started_[t] = std::chrono::steady_clock::now();
    }
    // From here on only local values and fields fixed at construction are used, so the lock is no
    // longer needed.
    std::uint32_t pass = n / tiles_per_pass_;
    tile.pass = pass;
    tile.x0 = (t % tiles_per_row_) * tile_width_;
    tile.y0 = (t / tiles_per_row_) * tile_height_;
    // Tiles at the right and bottom edge are cut to the image: with a width of 100 and tiles of 32
    // the last column runs from 96 to 100.
    tile.x1 = std::min(tile.x0 + tile_width_, width_);
    tile.y1 = std::min(tile.y0 + tile_height_, height_);
    return true;
}

// Counts a tile as finished without timing it; in later ordering it keeps the time it had before.
void TileDispenser::Done() { Finished(nullptr); }

void TileDispenser::Done(const Tile& tile) { Finished(&tile); }

// Counts a finished tile, and with the last one of a phase or pass prepares the order of what
// follows and wakes the waiting workers. The order matters: sort, run the phase callback, and only
// then raise done_, because that last step is what lets the next phase begin.
void TileDispenser::Finished(const Tile* tile) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (tile && tile_width_ && tile_height_) {
            // The inverse of the mapping in Next: with tiles of 32 and 4 in a row, a corner at 96,
            // 32 gives 1 * 4 + 3 = 7.
            const std::uint32_t t = tile->y0 / tile_height_ * tiles_per_row_ + tile->x0 / tile_width_;
            if (t < tiles_per_pass_) {
                seconds_[t] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_[t]).count();
                timed_[t] = 1;
            }
        }
        // The rank that follows this tile in the count, 0 when the pass is complete. Both this and
        // the pass number are read from done_ before it is raised, so they speak of the pass the
        // tile belongs to.
        const std::uint32_t rank = static_cast<std::uint32_t>((done_ + 1) % tiles_per_pass_);
        const bool phased = Phased(static_cast<std::uint32_t>(done_ / tiles_per_pass_));
        const bool phase_ends = rank == 0 || (phased && PhaseStart(rank) == rank);
        if (rank == 0 && phased) {
            // Each phase of the next pass by this pass's times, the longest first.
            for (std::size_t p = 0; p + 1 < phase_starts_.size(); ++p)
                std::stable_sort(order_.begin() + phase_starts_[p], order_.begin() + phase_starts_[p + 1],
                                 [this](std::uint32_t a, std::uint32_t b) { return seconds_[a] > seconds_[b]; });
        }
        // Only the first pass needs this: it has no times of its own yet, but the phases already
        // done give times for tiles nearby. Later passes were sorted by their own times at the end
        // of the pass before.
        if (phased && rank != 0 && done_ < tiles_per_pass_) {
            // The next phase of the first pass by its neighbours' times.
            const auto p = std::upper_bound(phase_starts_.begin(), phase_starts_.end(), rank);
            // When a phase ends, rank is the start of the next one and p the start after that, so
            // exactly the tiles of the coming phase are put in order.
            if (phase_ends && p != phase_starts_.end())
                OrderByNeighbourTimes(order_.data() + rank, order_.data() + *p, seconds_, timed_, tiles_per_row_,
                                      tiles_per_column_);
        }
        if (phase_ends && phased) {
            // Every other tile of the phase is done and the next phase waits for
            // this one: nothing renders while the phase's work is settled.
            lock.unlock();
            // Called without the lock, so work that takes long does not block threads that ask for
            // the counter. Workers waiting in Next may wake meanwhile, but they find done_ still
            // one short and wait on.
            phase_end_();
            lock.lock();
        }
        // Raised under the lock and after the sorting, so a worker that passes its wait in Next
        // sees the new order complete.
        ++done_;
        if (!phase_ends) return;
    }
    // All are woken, not one: every worker that holds a tile of the next phase or pass may go on
    // now.
    pass_done_.notify_all();
}

void OrderByNeighbourTimes(std::uint32_t* first, std::uint32_t* last, const std::vector<double>& seconds,
                           const std::vector<char>& timed, std::uint32_t across, std::uint32_t down) {
    // Keys are worked out for the whole range before anything is written back, as first to last is
    // both the source and the target.
    std::vector<std::pair<double, std::uint32_t>> keyed;
    keyed.reserve(static_cast<std::size_t>(last - first));
    for (const std::uint32_t* at = first; at != last; ++at) {
        const std::uint32_t column = *at % across, row = *at / across;
        double sum = 0;
        int count = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // In 64 bits and signed, so the neighbour to the left of column 0 is -1 and is
                // rejected, instead of wrapping to a large column.
                const std::int64_t x = std::int64_t(column) + dx, y = std::int64_t(row) + dy;
                if ((dx == 0 && dy == 0) || x < 0 || y < 0 || x >= across || y >= down) continue;
                const std::size_t t = static_cast<std::size_t>(y * across + x);
                if (t < timed.size() && timed[t]) sum += seconds[t], ++count;
            }
        // The mean rather than the sum, so a tile at the edge with few timed neighbours is not
        // taken for a quick one. Neighbours of 0.2 and 0.4 seconds give 0.3. With none timed the
        // key is -1, below any real time, which puts the tile at the end.
        keyed.emplace_back(count ? sum / count : -1.0, *at);
    }
    // Longest first, so a slow tile is not started last while the other workers have nothing left
    // to do. The stable sort keeps the former order between equal keys.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) first[i] = keyed[i].second;
}

std::uint32_t TileDispenser::Counter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counter_;
}

// The share of the current pass that has been handed out, not finished, so it starts from 0 again
// with every pass: with 8 tiles and 3 passes a counter of 19 gives 3 / 8. Once all tiles are out,
// or if there are none, it is 1.
float TileDispenser::Progress() const {
    std::uint32_t n = Counter();
    if (tiles_per_pass_ == 0 || std::uint64_t(n) >= std::uint64_t(tiles_per_pass_) * pass_count_) return 1;
    return static_cast<float>(n % tiles_per_pass_) / static_cast<float>(tiles_per_pass_);
}

// A bare lock with its own unlock call: every way out between the two must unlock. The mutex is
// not recursive, so a thread that holds it must not call CopyNetworkClients, which takes it again.
void LockNetworkClients() { client_table_mutex().lock(); }
void UnlockNetworkClients() { client_table_mutex().unlock(); }

// False when the active ray tracer is of another class or its network mode is None; no frame has
// been rendered then. True says only that the job was dealt with here, and the result tells how it
// went.
bool RenderNetworkAnimation(Kernel& kernel, x::float_image& image, const AnimationJob& job, AnimationResult& result) {
    auto* threaded = dynamic_cast<CThreadedRayTracer*>(kernel.GetActiveRayTracerHandle()->get());
    return threaded && threaded->RenderBatch(kernel, image, job, result);
}

// Takes the client-table lock itself. When the object is not a threaded ray tracer, the caller's
// list stays untouched.
bool CopyNetworkClients(Object* tracer, std::vector<network::NetworkClient>& clients) {
    auto* threaded = dynamic_cast<CThreadedRayTracer*>(tracer);
    if (!threaded) return false;
    clients = threaded->CopyClients();
    return true;
}

}  // namespace Oxel

namespace {

const Oxel::ParameterTable<CThreadedRayTracer>& CThreadedRayTracer::Parameters() {
    using T = CThreadedRayTracer;
    // "Thread #N": N read as "%u" after the eight characters of the prefix.
    auto position = [](const x::string& name, std::uint32_t& n) {
        // Taking the text after eight characters needs a name at least that long, which the prefix
        // test in answering() demands.
        std::string_view rest = name.view().substr(8);
        return Oxel::ScanUnsigned(rest, n);
    };
    static const Oxel::ParameterTable<T> table = {
        Oxel::param<T>(
            "Thread #", x::value_type::string, "",
            [position](T& t, const x::string& name, x::any& v, Oxel::ObjectStack*) {
                std::uint32_t n;
                if (!position(name, n) || n >= t.thread_names.size()) return false;
                v = t.thread_names[n];
                return true;
            },
            [position](T& t, const x::string& name, const x::any& v, Oxel::ObjectStack*) {
                std::uint32_t n;
                if (v.get_type() != x::value_type::string || !position(name, n)) return false;
                const x::string& text = v.get_string();
                // An empty text removes the position, and those behind it move up: clearing #1 of
                // A, B, C leaves A, C. Clearing a position that does not exist succeeds and
                // changes nothing.
                if (text.empty()) {
                    if (n < t.thread_names.size()) t.thread_names.erase(n, 1);
                    return true;
                }
                // A position beyond any render's thread count would only allocate.
                if (n >= static_cast<std::uint32_t>(GetMaxRenderThreads())) return false;
                while (t.thread_names.size() <= n) t.thread_names.push_back(x::string());
                // The loop has filled any gap with empty names: setting #3 when there is one name
                // gives four names, with #1 and #2 empty.
                t.thread_names[n] = text;
                return true;
            })
            .answering([](const x::string& name) { return x::begins_with(name, "Thread #"); })
            .unlisted(),
        Oxel::param<T>(
            "Network Mode", x::value_type::string, "",
            [](T& t, x::any& v) {
                // The mode is a plain int that other code can set, so it is checked before it
                // indexes the texts.
                if (t.network_mode < network_none || t.network_mode > network_client_server) return false;
                v = x::string(network_mode_texts[t.network_mode]);
                return true;
            },
            [](T& t, const x::any& v) {
                if (v.get_type() != x::value_type::string) return false;
                for (int i = network_none; i <= network_client_server; ++i)
                    if (v.get_string() == network_mode_texts[i]) return t.network_mode = i, true;
                return false;
            })
            .with_choices({"None", "Server", "Client", "Client+Server"}),
        Oxel::value("Listening Port", &T::listening_port, "").in(Oxel::between(0, 65535)),
        Oxel::param<T>(
            "Host", x::value_type::string, "",
            [](T& t, x::any& v) {
                x::string text = t.host;
                // The port appears only if one was given, so the text read here can be set again
                // with the same meaning.
                if (t.host_port != 0) text = text + ":" + x::string(std::to_string(t.host_port).c_str());
                v = text;
            },
            [](T& t, const x::any& v) {
                // A value that is no string clears the host, and without a host the machine does
                // not act as a client.
                if (v.get_type() != x::value_type::string) {
                    t.host = x::string();
                    t.host_port = 0;
                    return true;
                }
                std::string_view text = v.get_string().view();
                // The first colon ends the host name: "render1:7000" becomes "render1" and 7000.
                std::size_t colon = text.find(':');
                if (colon == std::string_view::npos) {
                    t.host = v.get_string();
                    t.host_port = 0;
                    return true;
                }
                std::string_view number = text.substr(colon + 1);
                std::uint32_t port;
                // The number is read before anything is stored, so a text such as "render1:abc" is
                // refused with the old host and port intact.
                if (!Oxel::ScanUnsigned(number, port)) return false;
                t.host = x::string(text.data(), static_cast<long>(colon));
                t.host_port = port;
                return true;
            }),
        Oxel::value("Listening Address", &T::listening_address, ""),
        Oxel::param<T>(
            "Threads", x::value_type::integer, "",
            [](T& t, x::any& v) { v = static_cast<int>(t.thread_names.size()); }, nullptr)
            .unlisted(),
    };
    return table;
}

// Writes the thread names anew from the kernel's ray tracer list, up to an optional limit. A
// network role counts as one worker more: one tracer alone gives false, one tracer in client mode
// 2 workers and true, and a server mode is true with none. The names are stored even when the
// answer is false.
bool CThreadedRayTracer::Fill(const x::string& command, Oxel::ObjectStack* stack) {
    if (running) return false;
    std::uint32_t limit = 0xFFFFFFFFu;
    if (command.length() > 5) {
        std::string_view rest = command.view().substr(5);
        std::uint32_t n;
        if (Oxel::ScanUnsigned(rest, n)) limit = n;
    }
    // The kernel being configured is the one on the caller's stack; the start-up
    // kernel only when the caller gives none.
    for (std::size_t i = stack ? stack->size() : 0; i-- > 0;)
        if (auto* k = dynamic_cast<Kernel*>(stack->layer(i))) {
            // The search runs from the top of the stack down, so the innermost kernel is taken. It
            // is remembered, and later renders look up the names there too.
            kernel_ = k;
            break;
        }
    thread_names = x::array<x::string>();
    if (Kernel* k = home()) {
        const x::array<Handle>& list = k->GetList(Kernel::ray_tracers);
        for (std::size_t i = 0; i < list.size() && thread_names.size() < limit; ++i) {
            auto* tracer = dynamic_cast<RayTracer*>(list[i].get());
            // A pass count of 0 marks a tracer that cannot work on several threads; Initialise
            // refuses such a one as the first tracer.
            if (tracer && tracer->GetPassCount() != 0) thread_names.push_back(tracer->GetName());
        }
    }
    std::size_t workers = thread_names.size() + (network_mode != network_none ? 1 : 0);
    return workers > 1 || network_mode == network_server || network_mode == network_client_server;
}

// Called from other threads during a render, so it reads atomics and holds the list mutex while it
// asks a tracer. The text is built locally and handed over at the end, and status may be null when
// only the number is wanted.
float CThreadedRayTracer::GetProgress(x::string* status) {
    x::string text;
    float value = progress;
    std::lock_guard<std::mutex> hold(list_mutex_);
    RayTracer* first = tracers.empty() ? nullptr : tracers[0].get();
    switch (state.load()) {
        case state_subscribing: {
            text = "Subscribing Client";
            // A server that keeps silent: the user sees that the client keeps trying.
            const std::int64_t waited = SteadyMilliseconds() - subscribing_since_ms_.load();
            if (waited >= 2000) {
                char more[160];
                // snprintf cuts the text at the buffer's size, so a very long host name shortens
                // the line instead of overrunning it.
                std::snprintf(more, sizeof more, " - no answer from %s:%u for %lld s, still trying", host.c_str(),
                              unsigned(ServerPort()), static_cast<long long>(waited / 1000));
                text = text + more;
            }
            value = 0;
            break;
        }
        case state_shutting_down_server: text = "Shutting Down Server"; value = 0; break;
        case state_shutting_down_client: text = "Shutting Down Client"; value = 0; break;
        case state_requesting_frame: text = "Requesting Next Frame"; value = 0; break;
        case state_sending_image: text = "Sending Image to Server"; value = 0; break;
        case state_building: text = "Building Environment"; value = 0; break;
        case state_initialising:
            value = first ? first->GetProgress(&text) : 0;
            break;
        case state_whole_images: {
            // Read once into a local, because the render thread may change it between the test and
            // the use.
            unsigned position = lowest_running_;
            if (position < tracers.size()) {
                value = tracers[position]->GetProgress(&text);
            } else {
                value = 1;
            }
            unsigned n = running_count_;
            if (serving) n = n > 0 ? n - 1 : 0;
            text << " (Threads:";
            text << static_cast<int>(n);
            text << ")";
            if (serving && client)
                text << " [Client+Server]";
            else if (serving)
                text << " [Server]";
            else if (client)
                text << " [Client]";
            break;
        }
        case state_tiles:
            // The first tracer supplies just the text here: its own progress covers a single tile,
            // so the value comes from the dispenser.
            if (first) first->GetProgress(&text);
            text << " (Threads:";
            text << static_cast<int>(running_count_.load());
            text << ")";
            value = tiled_progress_;
            break;
        default:
            break;
    }
    if (status) *status = text;
    return value;
}

bool CThreadedRayTracer::InitializeThread(int, int) {
    if (initialised) {
        log().write("Warning: Threaded ray tracer already initialized.\n");
        return false;
    }
    // Set before the work starts, not after it succeeds: when Initialise fails half way, Render
    // calls Finish, which acts only with this flag set and then releases the tracers and ends a
    // started server.
    initialised = true;
    try {
        return Initialise();
    } catch (...) {
        // The status text tells which stage was reached. The list mutex GetProgress takes is free
        // here, since a guard held in Initialise is released while the exception unwinds.
        x::string status;
        GetProgress(&status);
        log().write("Warning: Exception caught during init procedure (").write(status.c_str()).write(")\n");
        return false;
    }
}

// The steps build on each other: the tracers must be found before their pass count decides between
// tiles and whole images, that choice decides whether the network is used, and the server's answer
// gives the offset the tracers are initialised with. False leaves the cleaning up to Finish.
bool CThreadedRayTracer::Initialise() {
    progress = 0;
    state = state_idle;
    // Raised before the subscription, which may wait for long and watches this flag; a stop in
    // that time ends the render here.
    running = true;
    serving = false;
    client = false;
    subscribed = tiled = false;
    state = state_building;

    Kernel* k = home();
    {
        // The list is built aside, so the mutex is held just for the swap. The guard is destroyed
        // before found is, so the former tracers are released with the mutex free.
        x::array<x::iconnector<RayTracer>> found;
        if (k) {
            const x::array<Handle>& list = k->GetList(Kernel::ray_tracers);
            // One entry for each name, in the order of the names; the first tracer of that name is
            // taken. A name that no tracer has is skipped, so there may be fewer workers than
            // names.
            for (const x::string& name : thread_names)
                for (std::size_t i = 0; i < list.size(); ++i)
                    if (dynamic_cast<RayTracer*>(list[i].get()) && list[i]->HasName(name)) {
                        found.push_back(x::iconnector<RayTracer>::from_block(list[i].block()));
                        break;
                    }
        }
        std::lock_guard<std::mutex> hold(list_mutex_);
        std::swap(tracers, found);
    }
    JoinWorkers();
    threads_.clear();

    // The first tracer speaks for all. 0 means it does not work on several threads, 2 to 4 that it
    // renders tiles in passes, and any other count that every worker renders whole images.
    int passes = tracers.empty() ? 0 : tracers[0]->GetPassCount();
    tiled = passes >= 2 && passes <= 4;
    // Tiled renders stay on this machine: only whole images can be summed.
    serving = (network_mode == network_server || network_mode == network_client_server) && listening_port > 0 &&
              !tiled;
    client = (network_mode == network_client || network_mode == network_client_server) && !host.empty() && !tiled;
    if (serving || client) key_ = network::LoadNetworkKey();
    if (passes == 0 && !serving) {
        if (!tracers.empty())
            log().write("Error: Base ray tracer module ").write(tracers[0]->GetName().c_str())
                .write(" does not support multi threading.\n");
        else
            log().write("Error: No base ray tracing or server job has been defined.\n");
        return false;
    }
    const unsigned count = static_cast<unsigned>(tracers.size());
    // A server that cannot listen leaves the render to this machine's threads.
    if (serving && !StartServer(count)) serving = false;
    std::int32_t offset = 0;
    if (client) {
        state = state_subscribing;
        std::uint32_t id = 0, value = 0;
        if (!SubscribeUntilAnswered([this] { return running.load(); }, offset, id, value)) return false;
        subscribed = true;
        subscription_ = id;
        // The sequence numbers belong to one subscription and start over with it. An image left
        // over from an earlier render is dropped, and so are the sums of that render.
        sequence_ = 0;
        has_pending_ = false;
        kept_.clear();
        kept_weight_ = 0;
        // The subscription was an answer, so the time a silent server is allowed begins here and
        // not at some former render.
        answered_ms_ = SteadyMilliseconds();
        server_lost_ = false;
    }
    state = state_initialising;

    if (k) {
        Handle environment = k->GetActive(Kernel::environments);
        // Told before the tracers are initialised and before any worker exists; Shutdown sets the
        // counts back to 1.
        SetThreadCounts(*k, count);
        Handle scene = k->GetActive(Kernel::scenes);
        if (auto* s = dynamic_cast<Oxel::Scene*>(scene.get()))
            if (!s->globalSettings.empty())
                if (auto* g = dynamic_cast<Oxel::GlobalSettings*>(s->globalSettings.get())) {
                    // The array's elements start undefined: a counter left high would
                    // silently skip the in-scattering of its thread.
                    g->transferDepthCounters = x::array<std::uint32_t>(count, 0);
                    for (std::size_t i = 0; i < count; ++i) g->transferDepthCounters[i] = 0;
                }
    }
    if (tracers.empty()) return false;
    // All tracers are set up in one call made on the first of them. The offset is 0 unless a
    // server gave this client another.
    if (!tracers[0]->InitializeThreads(tracers, offset)) return false;

    if (k) {
        x::iconnector<Oxel::Environment> environment = *k->GetActiveEnvironmentHandle();
        // One set for all models of the environment, so a model used by several others is
        // evaluated for the first of them only.
        std::unordered_set<const Oxel::Model*> seen;
        for (std::size_t i = 0; i < environment->models.size(); ++i) {
            auto* model = dynamic_cast<Oxel::Model*>(environment->models[i].get());
            if (model) PreEvaluateModel(model, static_cast<int>(i), seen);
        }
    } else {
        log().write("Warning: Active environment is null\n");
    }
    // Fresh values for GetProgress, which may ask before Render's first poll has counted the
    // workers.
    lowest_running_ = 0;
    tiled_progress_ = 0;
    running_count_ = count;
    return true;
}

// Evaluates each model once before any worker runs, so that whatever its modules
// build on a first evaluation is built on one thread. A model met again (shared, or
// in a cycle of sub-models or packages) is not evaluated again.
void CThreadedRayTracer::PreEvaluateModel(Oxel::Model* model, int index,
                                          std::unordered_set<const Oxel::Model*>& seen) {
    // A package stands for another model, so the chain is followed to the model that has a
    // surface. Each package is entered in the set on the way, which ends a chain that leads back
    // to itself.
    while (model && model->IsPackage()) {
        if (!seen.insert(model).second) return;
        model = dynamic_cast<Oxel::Model*>(model->GetInstancedModel()->get());
    }
    if (!model || !seen.insert(model).second) return;

    // The sample point is at parameters 0, 0 of the first piece. A model without geometry has no
    // such point, and only its sub-models are visited.
    x::surface* geometry = model->GetSurface()->GetGeometry();
    if (geometry && geometry->piece_count() > 0) {
        x::SurfaceParameter parameter;
        parameter.u = 0;
        parameter.v = 0;
        parameter.piece = 0;
        x::transform frame = geometry->frame_at_in(parameter, model->frame, nullptr);
        x::HitRecord hit = Oxel::DefaultHitRecord;
        hit.model = model;
        hit.model_index = index;
        hit.shading = x::default_shading_record;
        hit.shading.geometry = geometry;
        // A ray that starts one unit above the surface and ends on the point: its direction, the
        // end less the origin, is the reversed z axis of the frame.
        x::Ray ray{frame.origin + frame.z_axis, frame.origin, frame.origin - (frame.origin + frame.z_axis), 0, 0};
        hit.set_from_hit(frame, ray, parameter, model->frame, nullptr);
        // The modifiers come before the material and the emittance, so those two are evaluated
        // with the record as the modifiers leave it.
        if (!model->intersectionModifier.empty()) model->GetIntersectionModifier()->Modify(hit.shading);
        if (!model->acceptanceModifier.empty()) model->GetAcceptanceModifier()->Accept(hit.shading);
        x::shading_color colour(0, 0, 0);
        if (!model->material.empty()) {
            const x::material* brdf = model->GetMaterial()->GetBrdf();
            if (brdf) {
                // Once with both directions on the same side and once with them on opposite sides,
                // so a material that handles reflection and transmission apart goes through both.
                // The colour is not used; the calls matter for what they build.
                brdf->evaluate(x::vec3(0, 0, 1), hit.shading, x::vec3(0, 0, 1), colour, 30);
                brdf->evaluate(x::vec3(0, 0, 1), hit.shading, x::vec3(0, 0, -1), colour, 30);
            }
        }
        if (!model->emittance.empty()) {
            const x::emittance* emission = model->GetEmittance()->GetEmittance();
            if (emission) {
                emission->radiance_to_point(hit.shading, x::vec3(0, 0, 1), colour);
                emission->radiance_to_point(hit.shading, x::vec3(0, 0, -1), colour);
            }
            if (!model->radianceModifier.empty()) model->GetRadianceModifier()->Modify(hit.shading, colour);
        }
    }
    // The sub-models are visited even if this model has no surface. A sub-model that is null
    // returns at once, as does one already seen.
    for (std::size_t i = 0; i < model->subModels.size(); ++i)
        PreEvaluateModel(dynamic_cast<Oxel::Model*>(model->subModels[i].get()), static_cast<int>(i), seen);
}

bool CThreadedRayTracer::Finish() {
    if (!initialised) {
        log().write("Warning: Threaded ray tracer not properly initialized.\n");
        return false;
    }
    // Cleared before the work, so a later InitializeThread is accepted even when Shutdown throws.
    initialised = false;
    try {
        Shutdown();
    } catch (...) {
        log().write("Warning: Exception caught during shutdown procedure.\n");
        return false;
    }
    return true;
}

void CThreadedRayTracer::Shutdown() {
    // A server left by a failed initialisation ends here (not the frame server of
    // an animation, whose frames render without serving).
    if (serving) StopServer();
    // Each tracer ends its work while the list still holds it. Reading the list needs no lock on
    // this thread, as no other one changes it.
    for (auto& t : tracers) t->Finish();
    // Swapped out under the lock and released at the end of the function, without it, so a stop or
    // a progress call does not wait while tracers are destroyed.
    x::array<x::iconnector<RayTracer>> released;
    {
        std::lock_guard<std::mutex> hold(list_mutex_);
        std::swap(tracers, released);
    }
    if (Kernel* k = home()) {
        SetThreadCounts(*k, 1);
    }
    running = false;
    progress = 0;
    state = state_idle;
}

// The body of each worker thread. Exceptions from the base tracer are caught here and count as a
// failure, since one that left a thread's function would terminate the program.
void CThreadedRayTracer::RunWorker(MyRayTraceThread& worker) {
    Oxel::ApplyRenderPriority();
    if (worker.dispenser) {
        TileDispenser::Tile tile;
        while (worker.dispenser->Next(tile)) {
            bool ok = false;
            try {
                ok = worker.tracer->RenderRegion(*image_, static_cast<int>(tile.x0), static_cast<int>(tile.y0),
                                                 static_cast<int>(tile.x1), static_cast<int>(tile.y1),
                                                 static_cast<int>(tile.pass));
            } catch (...) {
            }
            // Reported even when the tile failed or threw: the dispenser waits for the full count
            // before a new phase or pass, and one missing report would hold up all the other
            // workers.
            worker.dispenser->Done(tile);
            if (!ok) worker.failed = true;
        }
    } else {
        bool ok = false;
        try {
            // The tracer gets the mutex with the image, because all workers, and the server with
            // its clients' images, add into the same pixels.
            ok = worker.tracer->RenderThread(*image_, image_mutex_);
        } catch (...) {
        }
        if (!ok) worker.failed = true;
    }
    {
        // Both change under the poll mutex, so the render thread cannot test the count, miss this
        // change and then sleep through the notification.
        std::lock_guard<std::mutex> lock(poll_mutex_);
        worker.running = false;
        ++ended_;
    }
    poll_wake_.notify_all();
}

// Passes over threads already joined or never started, so it can be called more than once.
void CThreadedRayTracer::JoinWorkers() {
    for (auto& w : threads_)
        if (w && w->thread.joinable()) w->thread.join();
}

// Runs one render from start to end on the calling thread. Without thread names it does nothing
// and returns true. Otherwise it initialises, clears the image, starts the workers, polls until
// they and the image server have ended, completes the picture and calls Finish. The early ways out
// after initialising call Finish as well, so the tracers are released.
bool CThreadedRayTracer::Render(x::float_image& image) {
    if (thread_names.empty()) return true;
    image_ = &image;
    if (!InitializeThread(0, 0)) {
        Finish();
        return false;
    }
    Kernel* k = home();
    const Oxel::Camera* camera = nullptr;
    Handle scene = k ? k->GetActive(Kernel::scenes) : Handle();
    Handle camera_handle;
    if (auto* s = dynamic_cast<Oxel::Scene*>(scene.get())) camera_handle = s->activeCamera;
    // The pointer stays valid because camera_handle keeps the camera alive until the function
    // returns, even if the scene is given another one meanwhile.
    camera = dynamic_cast<const Oxel::Camera*>(camera_handle.get());
    if (camera_handle.empty() || !camera) {
        log().write("Warning: Active camera is null\n");
        camera = x::default_instance<Oxel::Camera>::get();
    }
    // A negative size counts as 0, as the cast alone would turn it into a huge one.
    const std::uint32_t width = static_cast<std::uint32_t>(std::max(camera->GetWidth(), 0));
    const std::uint32_t height = static_cast<std::uint32_t>(std::max(camera->GetHeight(), 0));
    const int passes = tracers.empty() ? 0 : tracers[0]->GetPassCount();
    state = tiled ? state_tiles : state_whole_images;
    int sx = 1, sy = 1;
    camera->GetSuperSampling(sx, sy);

    // The window may be showing the last picture (the frame before, in an animation).
    image.hide_from_readers();
    try {
        image.resize(height, width);
    } catch (const std::bad_alloc&) {
        log().write("Error: Can not allocate a render image of ").write(width).write("x").write(height)
            .write(" pixels.\n");
        Finish();
        return false;
    }
    // Whole images are summed along with their weights, so that sum starts at 0. Tiles make up a
    // single picture, which has the weight 1 from the start.
    image.set_shared_weight(tiled ? 1.0 : 0.0);
    image.supersampling_x = static_cast<std::uint32_t>(std::max(sx, 1));
    image.supersampling_y = static_cast<std::uint32_t>(std::max(sy, 1));
    // Workers and clients add to what is in the pixels, so they must start at zero; a reused image
    // still holds its last picture.
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x) x::float_image::store(image.at(x, y), {0, 0, 0});
    image.set_shown_picture(true);
    // The server has been listening since Initialise, when the image had neither its size nor its
    // zeros. Now clients' images can be merged into it.
    if (server_) server_->SetImageReady(true);

    // A borrowed image keeps its size: tiles stay inside what it holds.
    const std::uint32_t region_width = std::min(width, image.columns());
    const std::uint32_t region_height = std::min(height, image.rows());
    dispenser_.reset();
    if (tiled) {
        // Read by the worker that ends a phase; the tracers outlive the dispenser.
        RayTracer* first = tracers.empty() ? nullptr : tracers[0].get();
        // With 0 phased passes no callback is set, and the dispenser then keeps each pass as one
        // piece.
        const int phased = first ? first->PhasedTilePasses() : 0;
        std::function<void()> phase_end;
        if (phased > 0) phase_end = [first] { first->EndTilePhase(); };
        // The last pass is not handed out: with 3 passes the workers share passes 0 and 1, and the
        // render thread does pass 2 after joining them.
        dispenser_ = std::make_unique<TileDispenser>(tile_width, tile_height, region_width, region_height,
                                                     static_cast<std::uint32_t>(passes - 1), running,
                                                     std::move(phase_end), static_cast<std::uint32_t>(std::max(phased, 0)));
    }

    ended_ = 0;
    // All records are made before the first thread starts. Each lives in its own allocation, so
    // the pointer a worker holds does not move with the vector.
    threads_.clear();
    for (auto& t : tracers) {
        auto worker = std::make_unique<MyRayTraceThread>();
        worker->tracer = t.get();
        worker->dispenser = dispenser_.get();
        threads_.push_back(std::move(worker));
    }
    for (auto& w : threads_) {
        // Set before the thread exists. Set by the worker itself, it could still be false at the
        // first poll, which would then take the render for finished.
        w->running = true;
        try {
            MyRayTraceThread* worker = w.get();
            w->thread = std::thread([this, worker] { RunWorker(*worker); });
        } catch (const std::system_error&) {
            // A thread the system refuses leaves the render to the others, which take its share of
            // the tiles from the common counter.
            w->running = false;
            w->failed = true;
        }
    }

    // The client sends what it rendered so far now and then; it pings between.
    const std::uint32_t interval =
        client ? network::ImageInterval(std::uint64_t(image.columns()) * image.rows() * 12) : 0;
    // Times are counted in polls, which last up to 2 seconds but end early when a worker does.
    std::uint32_t polls = 0, last_image = 0, last_ping = 0;
    unsigned seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(poll_mutex_);
            // The predicate catches a worker that ended before the wait began. Several ends
            // between two polls give one wake-up, as the count is compared and not stepped
            // through.
            poll_wake_.wait_for(lock, std::chrono::seconds(2), [&] { return ended_ != seen; });
            seen = ended_;
        }
        unsigned count = 0, lowest = lowest_running_;
        bool found = false;
        for (std::size_t i = 0; i < threads_.size(); ++i)
            if (threads_[i]->running) {
                if (!found) lowest = static_cast<unsigned>(i);
                found = true;
                ++count;
            }
        // The image server of this render (not the frame server of an animation).
        const bool server_alive = serving && server_running_;
        lowest_running_ = lowest;
        running_count_ = count + (server_alive ? 1 : 0);
        if (dispenser_) tiled_progress_ = dispenser_->Progress();
        // A serving render outlasts its own workers: it goes on until the server thread has ended
        // as well, so clients can still deliver.
        if (count == 0 && !server_alive) break;
        if (client && !server_lost_) {
            // Half the interval, because a poll takes up to two seconds: an interval of 20 sends
            // when more than 10 polls have gone by, at the 11th after the last image. An image
            // that arrives counts as a ping too, so the ping's count starts over with it.
            if (polls - last_image > interval / 2) {
                if (SendImage())
                    last_image = last_ping = polls;
                else
                    ServerSilent();
            } else if (polls - last_ping >= network::ping_polls) {
                if (Ping())
                    last_ping = polls;
                else
                    ServerSilent();
            }
        }
        // A stopped server ends once no client is active any more.
        if (serving && !running && server_) server_->Wake();
        ++polls;
    }
    // Everything below works on the image without other writers, so the workers must have ended
    // and the server must be stopped before it.
    JoinWorkers();
    if (serving) StopServer();

    if (tiled && !tracers.empty() && region_width > 0 && region_height > 0)
        tracers[0]->RenderRegion(image, 0, 0, static_cast<int>(region_width), static_cast<int>(region_height),
                                 passes - 1);
    // The workers hold plain pointers to the dispenser, so their records go before it does.
    threads_.clear();
    dispenser_.reset();
    // The order matters: first the rest is sent, and then the sums sent are added back to this
    // machine's picture. The other way round, the server would get the same samples twice. The
    // clients' shares are worked out from the total weight before normalize() works on the image.
    if (client && !server_lost_) SendFinalImage();
    if (client) KeepOwnPicture();
    if (serving) ShareClientWeights();
    image.normalize();
    image_ = nullptr;
    Finish();
    // A client that gave up on its server reports a failed render, although the image holds what
    // it rendered itself.
    return !(client && server_lost_);
}

// --- network rendering ---

bool CThreadedRayTracer::StartServer(unsigned first_offset) {
    network::NetworkServer::Settings settings;
    settings.key = key_;
    settings.log = &log();
    auto server = std::make_unique<network::NetworkServer>(settings);
    // The server merges under the same mutex the workers use. Clients are numbered from
    // first_offset, the count of this machine's own tracers, so the two do not overlap.
    server->ServeImages(image_, &image_mutex_, static_cast<std::int32_t>(first_offset));
    std::string error;
    // Listening comes before the server is made visible in server_, so one that could not open its
    // port is dropped here and a former one stays for the client list.
    if (!server->Listen(listening_address.c_str(), static_cast<unsigned short>(listening_port), error)) {
        log().write("Error: ").write(error.c_str()).write("\n");
        return false;
    }
    {
        Oxel::LockNetworkClients();
        // Another thread may be copying the client list just now, so the old server is replaced
        // and destroyed under the client-table lock.
        server_ = std::move(server);
        Oxel::UnlockNetworkClients();
    }
    // Set before the thread starts; set after it, this could overwrite the false of a server that
    // has already ended.
    server_running_ = true;
    try {
        server_thread_ = std::thread([this] {
            Oxel::ApplyRenderPriority();
            server_->Run();
            {
                std::lock_guard<std::mutex> lock(poll_mutex_);
                server_running_ = false;
            }
            poll_wake_.notify_all();
        });
    } catch (const std::system_error&) {
        server_running_ = false;
        return false;
    }
    return true;
}

// Without a server thread there is nothing to do, so it can be called at any time and again. Quit
// is left out for a server that has ended by itself, but its thread must still be joined.
void CThreadedRayTracer::StopServer() {
    if (!server_thread_.joinable()) return;
    if (server_running_) server_->Quit();
    server_thread_.join();
}

std::vector<network::NetworkClient> CThreadedRayTracer::CopyClients() {
    Oxel::LockNetworkClients();
    std::vector<network::NetworkClient> copy;
    if (server_) copy = server_->Clients();
    Oxel::UnlockNetworkClients();
    return copy;
}

void CThreadedRayTracer::ShareClientWeights() {
    if (!server_) return;
    // Turns each client's weight into its share of the whole: a client with weight 2 of a total of
    // 8 ends with 0.25. With a total of 0 the weights are left as they are.
    const double total = image_->shared_weight();
    const double factor = total != 0 ? 1.0 / total : 1.0;
    Oxel::LockNetworkClients();
    for (network::NetworkClient& c : server_->Clients()) c.totalWeight *= factor;
    Oxel::UnlockNetworkClients();
}

bool CThreadedRayTracer::OpenExchange(network::Exchange& exchange) {
    return exchange.Open(host.c_str(), ServerPort());
}

// One attempt, a single exchange. The three results are written only when it succeeds. For an
// image server the reply's value is the thread offset; for an animation the same number carries
// the frame files' extension, so the caller gets both readings.
bool CThreadedRayTracer::Subscribe(std::int32_t& offset, std::uint32_t& id, std::uint32_t& value) {
    network::Exchange exchange(key_, network::default_silence_ms, &running);
    ExchangeInProgress in_progress(*this, exchange);
    network::Header request;
    request.type = network::subscribe;
    // Between renders (an animation's) the tracer list is empty: the names count.
    request.value = static_cast<std::uint32_t>(tracers.empty() ? thread_names.size() : tracers.size());
    network::Header reply;
    if (!OpenExchange(exchange) || !exchange.SendHeader(request) || !exchange.Finish() || !exchange.ReadReply(reply))
        return false;
    if (reply.magic != network::magic || reply.type != network::subscribed) return false;
    value = reply.value;
    offset = static_cast<std::int32_t>(reply.value);
    id = reply.value2;
    return true;
}

template <class KeepGoing>
bool CThreadedRayTracer::SubscribeUntilAnswered(KeepGoing keep_going, std::int32_t& offset, std::uint32_t& id,
                                                std::uint32_t& value) {
    const std::int64_t began = SteadyMilliseconds();
    subscribing_since_ms_ = began;
    // Read once, so a changed setting does not move the limit during the wait. 0 means no limit:
    // the loop then ends with an answer or when keep_going() turns false.
    const unsigned limit_s = network::subscription_wait_s.load();
    while (!Subscribe(offset, id, value)) {
        // The pause is cut into five steps of 10 ms, so a stop is noticed within one of them. The
        // time limit is tested after an attempt, so at least one is made however short the limit
        // is.
        for (int i = 0; i < 5 && keep_going(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!keep_going()) return false;
        if (limit_s != 0 && SteadyMilliseconds() - began >= std::int64_t(limit_s) * 1000) {
            log().write("Error: The network server ").write(host.c_str()).write(":").write(unsigned(ServerPort()))
                .write(" did not answer the subscription within ").write(limit_s).write(" seconds\n");
            return false;
        }
    }
    return true;
}

// Sends what has been rendered since the last send, or again what the server has not yet
// acknowledged. True also when there was nothing to send; false leaves the buffer in place for the
// next call.
bool CThreadedRayTracer::SendImage() {
    x::float_image& image = *image_;
    const std::uint32_t width = image.columns(), height = image.rows();
    if (!has_pending_) {
        // The sums move into the send buffer under the image mutex; the workers go on
        // adding into the cleared image meanwhile.
        std::lock_guard<std::mutex> hold(image_mutex_);
        // The pixels and their weight are taken and cleared under one lock, so no worker's
        // addition can end up in one of them but not the other.
        const double weight = image.shared_weight();
        if (!(weight > 0)) return true;
        pending_.resize(std::size_t(width) * height * 3);
        float* p = pending_.data();
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x, p += 3) {
                x::rgbf& q = image.at(x, y);
                const x::rgbf v = x::float_image::load(q);
                p[0] = v.r;
                p[1] = v.g;
                p[2] = v.b;
                x::float_image::store(q, {0, 0, 0});
            }
        image.set_shared_weight(0);
        pending_weight_ = weight;
        has_pending_ = true;
        // Counts the buffers filled, not the attempts to send, and the server's acknowledgement
        // must name this number.
        ++sequence_;
    }
    // Sent outside the mutex. Until the server acknowledges it, the same image goes
    // again with the same number, so a resend after a lost acknowledgement is never
    // merged twice.
    network::Exchange exchange(key_, network::default_silence_ms, &running);
    ExchangeInProgress in_progress(*this, exchange);
    network::Header request;
    request.type = network::image;
    request.SetWeight(pending_weight_);
    // Width, then height, each as four bytes with the lowest first: 1920 is sent as 128, 7, 0, 0,
    // whatever the byte order of this machine.
    unsigned char size[8];
    for (int i = 0; i < 4; ++i) {
        size[i] = static_cast<unsigned char>(width >> (8 * i));
        size[4 + i] = static_cast<unsigned char>(height >> (8 * i));
    }
    network::Header reply;
    if (!OpenExchange(exchange) || !exchange.SendHeader(request) || !exchange.SendSender(subscription_, sequence_) ||
        !exchange.SendHeadCode() || !exchange.Send(size, sizeof size) || !exchange.Send(pending_.data(), pending_.size() * sizeof(float)) ||
        !exchange.Finish() || !exchange.ReadReply(reply))
        return false;
    // Only the acknowledgement of this very image counts. After any other answer the buffer is
    // kept and sent again.
    if (reply.magic != network::magic || reply.type != network::image || reply.value != sequence_) return false;
    answered_ms_ = SteadyMilliseconds();
    // The image was cleared when the buffer was filled, so its sums are gathered here for
    // KeepOwnPicture to add back.
    if (kept_.size() != pending_.size()) kept_.assign(pending_.size(), 0.0f);
    for (std::size_t i = 0; i < pending_.size(); ++i) kept_[i] += pending_[i];
    kept_weight_ += pending_weight_;
    has_pending_ = false;
    return true;
}

// Tells the server that this client is alive, and learns from the answer whether the server is
// closing. Render's poll calls it, and in an animation the uploader thread does.
bool CThreadedRayTracer::Ping() {
    network::Exchange exchange(key_, network::default_silence_ms, &running);
    ExchangeInProgress in_progress(*this, exchange);
    network::Header request;
    request.type = network::ping;
    network::Header reply;
    if (!OpenExchange(exchange) || !exchange.SendHeader(request) || !exchange.SendSender(subscription_, 0) ||
        !exchange.Finish() || !exchange.ReadReply(reply))
        return false;
    answered_ms_ = SteadyMilliseconds();
    // The server is closing: this client ends its render and sends what it has.
    if (reply.type == network::client_done) {
        // In an animation a stop of the current frame would not be enough: the batch flag has to
        // go as well, or the next frame would be asked for.
        batch_running_ = false;
        Stop();
    }
    return true;
}

bool CThreadedRayTracer::SendDone() {
    // No stop flag is passed to this exchange, unlike the others of a client's render: the message
    // belongs to the end of a render, when the running flag has often been cleared. No reply is
    // waited for.
    network::Exchange exchange(key_, network::default_silence_ms);
    ExchangeInProgress in_progress(*this, exchange);
    network::Header request;
    request.type = network::client_done;
    return OpenExchange(exchange) && exchange.SendHeader(request) && exchange.SendSender(subscription_, 0) &&
           exchange.Finish();
}

void CThreadedRayTracer::SendFinalImage() {
    bool left;
    {
        std::lock_guard<std::mutex> hold(image_mutex_);
        left = has_pending_ || image_->shared_weight() > 0;
    }
    // Whatever was rendered since the last send goes, also when the workers ended
    // before the first poll: retried every 2 seconds until it arrives or a stop.
    if (left) {
        state = state_sending_image;
        // SendImage's exchange watches the running flag, which a stop may have cleared by now.
        // Raised again, it lets the last image out and still allows a new stop to end the retries.
        const bool was_running = running.exchange(true);
        while (running) {
            if (SendImage()) {
                // The buffer just sent may have been an older one that was waiting. If the image
                // has gathered weight since, another round sends that too.
                if (!has_pending_ && !(image_->shared_weight() > 0)) break;
            } else {
                ServerSilent();
                if (server_lost_) break;
            }
            for (int i = 0; i < 40 && running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        bool expected = true;
        // The former value comes back only if the flag is still true; a stop that cleared it
        // during the loop stays in force.
        running.compare_exchange_strong(expected, was_running);
        if (server_lost_) return;
    }
    SendDone();
}

// Called after each failed exchange, but it acts only when the whole silence has lasted long
// enough: with a limit of 60 seconds, a failure 45 seconds after the last answer changes nothing
// and one after 61 ends the render. A limit of 0 means the client never gives up.
void CThreadedRayTracer::ServerSilent() {
    const unsigned limit_s = network::subscription_wait_s.load();
    if (limit_s == 0 || server_lost_) return;
    const std::int64_t silent_ms = SteadyMilliseconds() - answered_ms_;
    if (silent_ms < std::int64_t(limit_s) * 1000) return;
    server_lost_ = true;
    log().write("Error: The network server ").write(host.c_str()).write(":").write(unsigned(ServerPort()))
        .write(" has not answered for ").write(unsigned(silent_ms / 1000))
        .write(" seconds: this client stops rendering\n");
    // The flag ends the loops of this class; workers inside a whole image do not look at it, so
    // their tracers are told by command.
    running = false;
    std::lock_guard<std::mutex> hold(list_mutex_);
    for (auto& t : tracers) t->ExecuteCommand(x::string("Stop Tracing"), nullptr);
}

void CThreadedRayTracer::KeepOwnPicture() {
    x::float_image& image = *image_;
    const std::size_t count = std::size_t(image.columns()) * image.rows() * 3;
    // Buffers are added only when they match the present image, three floats for each pixel: 100 x
    // 50 pixels need 15000. The pending one counts as well, since its pixels were cleared from the
    // image even if the server never got them.
    const bool kept = kept_.size() == count, pending = has_pending_ && pending_.size() == count;
    if (!kept && !pending) return;
    std::lock_guard<std::mutex> hold(image_mutex_);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < image.rows(); ++y)
        for (std::uint32_t x = 0; x < image.columns(); ++x, i += 3) {
            x::rgbf& q = image.at(x, y);
            x::rgbf v = x::float_image::load(q);
            if (kept) v = {v.r + kept_[i], v.g + kept_[i + 1], v.b + kept_[i + 2]};
            if (pending) v = {v.r + pending_[i], v.g + pending_[i + 1], v.b + pending_[i + 2]};
            x::float_image::store(q, v);
        }
    // The weight grows with the sums; without that, normalize() would scale the picture by the
    // weight of the last stretch alone.
    image.set_shared_weight(image.shared_weight() + (kept ? kept_weight_ : 0) + (pending ? pending_weight_ : 0));
}

// --- networked animations ---

bool CThreadedRayTracer::KeepBatch() const {
    // False once the server has closed, a stop has come through the application's flag, or the
    // batch has ended. The running flag is not asked, as it drops after each single frame.
    return batch_running_ && (!keep_rendering_ || keep_rendering_->load(std::memory_order_relaxed));
}

bool CThreadedRayTracer::RenderBatch(Kernel& kernel, x::float_image& image, const Oxel::AnimationJob& job,
                                     Oxel::AnimationResult& result) {
    // The one case that answers false, so that the caller knows nothing was done. The errors below
    // answer true and leave the result empty.
    if (network_mode == network_none) return false;
    result = Oxel::AnimationResult();
    x::Log& out = kernel.GetLog();
    Oxel::FrameRenderer renderer(kernel, image);
    if (!renderer.CanRender(job)) return true;
    const Oxel::AnimationFrames& frames = renderer.Frames();
    progress = 0;
    state = state_idle;
    running = true;
    serving = client = false;
    subscribed = tiled = false;
    // Serving goes before being a client: "Client+Server" makes this machine the server, which
    // also renders frames itself, unless the listening port is 0.
    const bool server_role =
        (network_mode == network_server || network_mode == network_client_server) && listening_port > 0;
    const bool client_role =
        !server_role && (network_mode == network_client || network_mode == network_client_server) && !host.empty();
    if (!server_role && !client_role) {
        out.write("Error: The network settings make this machine neither the server nor a client\n");
        return true;
    }
    key_ = network::LoadNetworkKey();
    keep_rendering_ = job.keepRendering;
    batch_running_ = true;

    const Oxel::FrameFileNames names(job.output);
    network::FrameTable table;
    table.prefix = names.prefix.c_str();
    if (server_role) {
        const std::string extension = std::string(names.extension.c_str()).substr(0, 4);
        const std::uint32_t count = frames.FrameCount();
        table.state.assign(count, network::FrameTable::done);
        table.holder.assign(count, 0);
        for (std::uint32_t f = 0; f < count; ++f)
            if (frames.IsSelected(f)) table.state[f] = network::FrameTable::todo;
        table.suffix = names.suffix.c_str();
        std::memcpy(table.extension, extension.data(), extension.size());
        // A frame file holds at most a float image of the render's size and headers.
        std::uint64_t pixels = 0;
        if (auto* scene = dynamic_cast<Oxel::Scene*>(kernel.GetActive(Kernel::scenes).get()))
            if (auto* camera = dynamic_cast<const Oxel::Camera*>(scene->activeCamera.get()))
                pixels = std::uint64_t(std::max(camera->GetWidth(), 0)) * std::uint64_t(std::max(camera->GetHeight(), 0));
        // 16 bytes a pixel and 1 MiB for the rest: 1920 x 1080 pixels allow 33177600 + 1048576 =
        // 34226176 bytes.
        table.fileCap = pixels * 16 + (1u << 20);
        if (!network::IsSafeExtension(extension)) {
            out.write("Error: The frame file extension \"").write(extension.c_str())
                .write("\" can not be handed to clients (1 to 4 letters or digits): the frames are rendered here only\n");
        } else {
            // The result is not needed: when the port cannot be opened, the table is still used
            // and this machine takes all the frames.
            StartFrameServer(table);
        }
    } else {
        state = state_subscribing;
        std::int32_t offset = 0;
        std::uint32_t id = 0, value = 0;
        if (!SubscribeUntilAnswered([this] { return running && KeepBatch(); }, offset, id, value)) {
            batch_running_ = false;
            state = state_idle;
            return true;
        }
        // The server packs up to four characters into one number, the first in the lowest byte:
        // 0x00676E70 unpacks to 'p', 'n', 'g' and an end. The fifth element ends a text of four.
        char extension[5] = {char(value & 0xFF), char(value >> 8 & 0xFF), char(value >> 16 & 0xFF),
                             char(value >> 24 & 0xFF), 0};
        // The server names the files this machine writes: nothing but a plain extension.
        if (!network::IsSafeExtension(extension)) {
            out.write("Error: The server's frame file extension is refused (1 to 4 letters or digits)\n");
            SendDone();
            batch_running_ = false;
            return true;
        }
        subscription_ = id;
        subscribed = true;
        table.suffix = std::string(".") + extension;
        uploader_stop_ = false;
        // The thread uses the table on this function's stack, so it must be joined before the
        // function returns.
        uploader_ = std::thread([this, &table] { RunUploader(table); });
    }

    const int mode = network_mode;
    // Each frame goes through Render, whose Initialise would otherwise open a server or subscribe
    // again by this mode. It is put back after the last frame.
    network_mode = network_none;  // every frame renders on this machine
    if (job.frameCount) job.frameCount->store(frames.FrameCount(), std::memory_order_relaxed);
    if (job.frame) job.frame->store(0, std::memory_order_relaxed);
    if (job.rendering) job.rendering->store(true, std::memory_order_relaxed);
    renderer.LogStart();
    renderer.Prepare();
    result.rendered = result.saved = true;
    while (KeepBatch()) {
        std::uint32_t f = 0;
        if (server_role) {
            // Holder 0 is this machine and never counts as gone. A client that has fallen silent
            // does, so Take can give its frame to someone else.
            auto gone = [this](std::uint32_t holder) { return holder != 0 && !FrameHolderActive(holder); };
            if (!table.Take(0, gone, f)) {
                // Frames are out with clients: wait for their files.
                if (table.AllDone()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
        } else if (!RequestNextFrame(f)) {
            break;
        }
        if (job.frame) job.frame->store(f, std::memory_order_relaxed);
        if (!renderer.Render(f)) {
            result.rendered = false;
            out.write("Error: Frame ").write(f).write(" could not be rendered\n");
        }
        // A stopped frame is incomplete: it is not written.
        const bool keep = KeepBatch();
        bool saved = false;
        if (keep) {
            saved = renderer.Save(x::string(table.FileName(f).c_str()), job.callback, job.reduction);
            if (!saved) result.saved = false;
            if (saved && !server_role) ++result.written;
        }
        if (server_role) {
            if (saved)
                table.MarkDone(f);
            else
                table.GiveBack(f, 0);
        } else if (saved) {
            // The uploader thread takes frames out of this queue at the same time, so it is
            // touched under the table's mutex.
            std::lock_guard<std::mutex> hold(table.mutex);
            table.uploads.push_back(f);
        }
        // A frame that failed to render or to be written ends the loop, as the next would probably
        // meet the same trouble. A stopped frame is left to the loop's own condition.
        if (!result.rendered || (keep && !saved)) break;
    }
    renderer.Finish();
    network_mode = mode;

    if (server_role) {
        state = state_shutting_down_server;
        StopFrameServer(!KeepBatch());
        // The frames of this machine and of its clients, all in this machine's folder.
        std::lock_guard<std::mutex> hold(table.mutex);
        for (std::uint32_t f = 0; f < table.state.size(); ++f)
            if (frames.IsSelected(f) && table.state[f] == network::FrameTable::done) ++result.written;
    } else {
        state = state_shutting_down_client;
        // The uploader ends when its queue is empty or it gives up, so joining it first gets the
        // last files out. The message that this client is done must come after them.
        uploader_stop_ = true;
        if (uploader_.joinable()) uploader_.join();
        SendDone();
    }
    // Cleared this late because the uploader reads it, through KeepBatch, to tell a batch that
    // ended by itself from a stopped one.
    batch_running_ = false;
    keep_rendering_ = nullptr;
    if (job.rendering) job.rendering->store(false, std::memory_order_relaxed);
    state = state_idle;
    return true;
}

bool CThreadedRayTracer::StartFrameServer(network::FrameTable& table) {
    network::NetworkServer::Settings settings;
    settings.key = key_;
    settings.log = &log();
    auto server = std::make_unique<network::NetworkServer>(settings);
    server->ServeFrames(&table);
    std::string error;
    if (!server->Listen(listening_address.c_str(), static_cast<unsigned short>(listening_port), error)) {
        log().write("Error: ").write(error.c_str()).write(" The frames are rendered here only\n");
        return false;
    }
    {
        Oxel::LockNetworkClients();
        server_ = std::move(server);
        Oxel::UnlockNetworkClients();
    }
    // Raised before the thread starts, for the same reason as in StartServer; both flags drop
    // again if the thread cannot be had.
    server_running_ = true;
    serving = true;
    try {
        server_thread_ = std::thread([this] {
            Oxel::ApplyRenderPriority();
            server_->Run();
            server_running_ = false;
        });
    } catch (const std::system_error&) {
        server_running_ = false;
        serving = false;
        return false;
    }
    return true;
}

bool CThreadedRayTracer::FrameHolderActive(std::uint32_t holder) {
    // Without a running server no client can deliver, so a frame held by one may be taken back. A
    // holder missing from the table counts as gone too.
    if (!server_ || !server_running_) return false;
    Oxel::LockNetworkClients();
    bool active = false;
    const std::int64_t now = server_->Now();
    for (const network::NetworkClient& c : server_->Clients())
        if (c.id == holder) active = server_->IsActive(c, now);
    Oxel::UnlockNetworkClients();
    return active;
}

void CThreadedRayTracer::StopFrameServer(bool stopped) {
    // The thread is tested and not the serving flag, which Initialise has cleared with every frame
    // rendered here.
    if (!server_thread_.joinable()) return;
    // Closing: clients get no further frame, are told to end at their next ping,
    // upload what they have and say they are done. After a stop the wait is short;
    // otherwise a client that falls silent stops counting after the liveness limit.
    server_->Wake();
    // The limit makes sure the wait ends even if a client keeps the server busy; StopServer then
    // makes the server quit.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::seconds(stopped ? 6 : network::default_liveness_s + 2);
    for (int polls = 0; server_running_ && std::chrono::steady_clock::now() < until; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Every 40 polls of 50 ms, so about every 2 seconds.
        if (polls % 40 == 39) server_->Wake();  // the liveness is looked at again
    }
    StopServer();
    serving = false;
}

bool CThreadedRayTracer::RequestNextFrame(std::uint32_t& frame) {
    state = state_requesting_frame;
    const unsigned limit_s = network::subscription_wait_s.load();
    // Here a limit of 0 does not mean forever: the liveness limit takes its place, so a client
    // does not wait without end for a server that has gone.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::seconds(limit_s ? limit_s : network::default_liveness_s);
    for (bool first = true;; first = false) {
        // The pause comes before each attempt but the first, so a server that answers is asked
        // without delay.
        if (!first)
            for (int i = 0; i < 5 && KeepBatch(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!KeepBatch()) return false;
        // The exchange watches the batch flag, because the end of the frame before has cleared the
        // running flag.
        network::Exchange exchange(key_, network::default_silence_ms, &batch_running_);
        ExchangeInProgress in_progress(*this, exchange);
        network::Header request;
        request.type = network::next_frame;
        request.value = static_cast<std::uint32_t>(thread_names.size());
        network::Header reply;
        if (OpenExchange(exchange) && exchange.SendHeader(request) && exchange.SendSender(subscription_, 0) &&
            exchange.Finish() && exchange.ReadReply(reply) && reply.magic == network::magic &&
            reply.type == network::frame) {
            frame = reply.value;
            // An answer without a frame is a regular end: the server has nothing left for this
            // client, and no error is written.
            return frame != network::no_frame;
        }
        if (std::chrono::steady_clock::now() > give_up) {
            log().write("Error: The render server does not answer: no further frame is rendered here\n");
            return false;
        }
    }
}

bool CThreadedRayTracer::SendFrameFile(const std::string& name, std::uint32_t frame) {
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat st;
    // The size is sent in 32 bits, so a larger file cannot be announced. The descriptor is
    // examined rather than the name, so the size belongs to the very file that is read below.
    bool ok = ::fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
              std::uint64_t(st.st_size) <= 0xFFFFFFFFu;
    if (ok) {
        // Without a stop flag: files finished before the batch ended should still get out.
        network::Exchange exchange(key_, network::default_silence_ms);
        ExchangeInProgress in_progress(*this, exchange);
        network::Header request;
        request.type = network::frame_file;
        request.value = frame;
        request.value2 = static_cast<std::uint32_t>(st.st_size);
        ok = OpenExchange(exchange) && exchange.SendHeader(request) && exchange.SendSender(subscription_, 0) &&
             exchange.SendHeadCode();
        char piece[2000];
        // Exactly the announced number of bytes goes out. If the file has become shorter, read
        // returns 0 and the sending fails; bytes added since are left out. A file of 5000 bytes
        // goes as 2000, 2000 and 1000 when the reads are full.
        for (std::uint64_t left = request.value2; ok && left > 0;) {
            const ssize_t n = ::read(descriptor, piece, std::min<std::uint64_t>(left, sizeof piece));
            // A signal that interrupts the read is no failure; the same piece is read again.
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0 && exchange.Send(piece, static_cast<std::size_t>(n));
            if (ok) left -= static_cast<std::uint64_t>(n);
        }
        network::Header reply;
        ok = ok && exchange.Finish() && exchange.ReadReply(reply) && reply.magic == network::magic &&
             reply.type == network::frame_file && reply.value == frame;
    }
    ::close(descriptor);
    return ok;
}

// The body of the client's second thread. It sends finished frames while the render thread goes on
// with the next, and pings when the queue is empty, so the server hears from this client during a
// long frame.
void CThreadedRayTracer::RunUploader(network::FrameTable& table) {
    Oxel::ApplyRenderPriority();
    std::chrono::steady_clock::time_point failing_since{};
    bool failing = false;
    for (;;) {
        // Every 2 seconds, sooner when a frame waits or the batch ends.
        for (int i = 0; i < 40 && !uploader_stop_; ++i) {
            {
                std::lock_guard<std::mutex> hold(table.mutex);
                // Uploads are looked for every 50 ms, so a finished frame does not wait for the
                // next ping.
                if (!table.uploads.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::uint32_t f = 0;
        bool got = false;
        {
            std::lock_guard<std::mutex> hold(table.mutex);
            if (!table.uploads.empty()) {
                // Taken from the queue before it is sent, so the mutex is not held during the
                // upload and the render thread can add the next frame.
                f = table.uploads.front();
                table.uploads.pop_front();
                got = true;
            }
        }
        if (got) {
            const std::string name = table.FileName(f);
            // The local file goes only once the server has acknowledged it.
            if (SendFrameFile(name, f)) {
                ::unlink(name.c_str());
                failing = false;
                // Straight on to the next file, without a ping: the upload has shown the server
                // that the client is alive.
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(table.mutex);
                // Back at the end of the queue, so one file that cannot be sent does not keep the
                // others from going.
                table.uploads.push_back(f);
            }
            // The time counts from the first failure of an unbroken row; a single success starts
            // it afresh.
            if (!failing) failing_since = std::chrono::steady_clock::now();
            failing = true;
            // A batch that ended gives an unreachable server the liveness limit, a
            // stopped one nothing; the files stay on this machine.
            const bool give_up =
                uploader_stop_ && (!KeepBatch() ||
                                   std::chrono::steady_clock::now() - failing_since >
                                       std::chrono::seconds(network::default_liveness_s));
            if (give_up) {
                std::size_t left;
                {
                    std::lock_guard<std::mutex> hold(table.mutex);
                    // The failed file is in the queue again by now, so the count includes it.
                    left = table.uploads.size();
                }
                log().write("Error: ").write(static_cast<unsigned>(left))
                    .write(" frame files could not be sent to the server and stay on this machine\n");
                return;
            }
            continue;
        }
        // Tested only with the queue empty, so the files still waiting at the end of the batch are
        // sent first.
        if (uploader_stop_) return;
        Ping();
    }
}

}  // namespace
