// The kernel's set-up of a render on several worker threads: one copy of the base
// tracer per thread, and the threaded tracer that drives them.
#include "engine/kernel/kernel.h"
#include "engine/system/platform.h"

#include <string>

namespace Oxel {

namespace {

const char* const threaded_name = "Threaded Ray Tracer";

// The module name is the only test, so it also works without the threaded tracer's class being
// known here.
bool is_threaded(const Object& tracer) { return tracer.GetModuleName() == threaded_name; }

}  // namespace

// Settles the thread count, network mode and base tracer, then leaves the rebuilding to
// BuildThreadedRayTracer. A thread_count of 0 means one per processor and -1 keeps the current
// number. False means no active tracer, no base to copy or no threaded module; falling back to a
// single thread still returns true.
bool Kernel::ConfigureThreadedRayTracer(int thread_count, bool networking, int port, const x::string& host,
                                        int irradiance) {
    using Networking = ThreadedSetup;
    ThreadedSetup::Networking mode = Networking::unchanged;
    // With networking on, port 0 turns the network off; otherwise the host decides: port 4000 with
    // an empty host gives server, with a host name client.
    if (networking) mode = port == 0 ? Networking::none : host.empty() ? Networking::server : Networking::client;
    if (thread_count == 0) thread_count = GetProcessorCount();
    // Every copy is a whole tracer: a count beyond what a render can use only costs
    // memory (and a negative one would read as billions).
    if (thread_count != -1) {
        if (thread_count < 1) thread_count = 1;
        if (thread_count > GetMaxRenderThreads()) thread_count = GetMaxRenderThreads();
    }

    if (active_ray_tracer_.empty()) {
        GetLog().write("Warning: Active ray tracer is null\n");
        return false;
    }
    x::iconnector<RayTracer> active = active_ray_tracer_;
    x::iconnector<RayTracer> base;
    const bool active_threaded = is_threaded(*active);
    // A threaded tracer cannot be its own worker, so the base is the first list entry that is not
    // threaded. After an earlier set-up that is the first worker copy. An empty slot is filled
    // with a plain RayTracer, which can then become the base.
    if (active_threaded) {
        x::array<Handle>& list = lists_[ray_tracers];
        for (std::size_t i = 0; i < list.size() && base.empty(); ++i) {
            if (list[i].empty()) list[i] = Handle::owning(new RayTracer);
            if (dynamic_cast<RayTracer*>(list[i].get()) && !is_threaded(*list[i]))
                base = x::iconnector<RayTracer>::from_block(list[i].block());
        }
        if (base.empty()) return false;
    } else {
        base = active;
    }

    // Stays 1 for a tracer that is not threaded, or when "Threads" cannot be read as an integer.
    int current = 1;
    if (active_threaded) {
        x::any threads;
        if (active->GetParameter(x::string("Threads"), threads, nullptr) &&
            threads.get_type() == x::value_type::integer)
            current = threads.get_integer();
    }
    if ((thread_count == -1 || thread_count == current) && !networking) {
        SetActiveRayTracer(base);
        return true;
    }
    const x::string base_name = base->GetModuleName();
    // A base with no passes cannot be shared among threads, but a networked set-up goes on
    // regardless.
    if (base->GetPassCount() == 0 && !networking) {
        GetLog().write("Warning: Multithreading is not supported by ").write(base_name.c_str())
            .write(" - switching to single thread.\n");
        SetActiveRayTracer(base);
        return true;
    }
    // Reached with -1 only when networking is on, as the earlier test has returned otherwise: the
    // network mode changes and the thread count stays.
    if (thread_count == -1) thread_count = current;

    ThreadedSetup setup;
    setup.base = base;
    setup.threads = thread_count;
    setup.networking = mode;
    setup.port = port;
    setup.host = host;
    setup.irradiance = irradiance;
    setup.overrideLine = "Overriding irradiance precomputation in multithreading mode.\n";
    setup.unchangedLine = "networking unchanged\n";
    // threaded_single counts as success, because the base is then active and can render.
    return BuildThreadedRayTracer(setup) != threaded_module_missing;
}

Kernel::ThreadedSetupResult Kernel::BuildThreadedRayTracer(const ThreadedSetup& setup) {
    const x::iconnector<RayTracer>& base = setup.base;
    const int thread_count = setup.threads;
    ThreadedSetup::Networking mode = setup.networking;
    const x::string base_name = base->GetModuleName();

    Handle threaded;
    // The threaded tracer is obtained before the list is touched, so threaded_module_missing
    // leaves the list and the active tracer as they were. An active threaded tracer is cloned;
    // otherwise the linker's module is created.
    if (!active_ray_tracer_.empty() && is_threaded(*active_ray_tracer_)) {
        threaded = active_ray_tracer_->Clone();
    } else {
        int index = GetLinker().FindModule(x::string(threaded_name), type_ray_tracer);
        if (index >= 0) threaded = Handle::owning(NewModule(index));
    }
    if (threaded.empty() || !dynamic_cast<RayTracer*>(threaded.get())) return threaded_module_missing;

    // The base may have been held by this list; the handle in setup keeps it for the cloning
    // below.
    lists_[ray_tracers] = x::array<Handle>();
    active_ray_tracer_ = x::iconnector<RayTracer>();

    bool override_irradiance = false;
    const x::string irradiance_path("Irradiance Precomputation");
    // The override needs at least two threads, a requested value other than -1 and a base whose
    // own value is the integer -1. With 4 threads, a request of 2 and a base at -1, each copy gets
    // 2 while the base keeps -1.
    if (thread_count >= 2 && setup.irradiance != -1) {
        x::any value;
        if (base->GetParameterByPath(irradiance_path, value, nullptr) && value.get_type() == x::value_type::integer &&
            value.get_integer() == -1) {
            GetLog().write(setup.overrideLine);
            override_irradiance = true;
        }
    }
    // The first tracer appended to the emptied list also becomes active.
    auto append = [this](const Handle& tracer) {
        lists_[ray_tracers].push_back(tracer);
        if (active_ray_tracer_.empty())
            active_ray_tracer_ = x::iconnector<RayTracer>::from_block(lists_[ray_tracers][0].block());
    };
    for (int i = 0; i < thread_count; ++i) {
        Handle copy = base->Clone();
        // A failed copy is skipped and its number is not reused: if the second of three fails, the
        // list holds #0 and #2.
        if (copy.empty() || !dynamic_cast<RayTracer*>(copy.get())) continue;
        copy->SetName(x::string(("#" + std::to_string(i)).c_str()));
        if (override_irradiance) copy->SetParameterByPath(irradiance_path, x::any(setup.irradiance), nullptr);
        append(copy);
    }
    append(threaded);
    // Needed because append made the first worker active, not the threaded tracer.
    active_ray_tracer_ = x::iconnector<RayTracer>::from_block(threaded.block());

    switch (mode) {
        case ThreadedSetup::server:
            // The mode is set last, so a refused port leaves "Network Mode" untouched. A refusal
            // does not stop the set-up; it only changes the network line logged below.
            if (!threaded->SetParameter(x::string("Listening Port"), x::any(setup.port), nullptr) ||
                !threaded->SetParameter(x::string("Network Mode"), x::any("Server"), nullptr))
                mode = ThreadedSetup::unchanged;
            break;
        case ThreadedSetup::client:
            if (!threaded->SetParameter(x::string("Host"), x::any(setup.host), nullptr) ||
                !threaded->SetParameter(x::string("Network Mode"), x::any("Client"), nullptr))
                mode = ThreadedSetup::unchanged;
            break;
        case ThreadedSetup::none:
            if (!threaded->SetParameter(x::string("Network Mode"), x::any("None"), nullptr))
                mode = ThreadedSetup::unchanged;
            break;
        case ThreadedSetup::unchanged:
            break;
    }

    // The workers come from this kernel's list, whatever kernel the module was given
    // at start-up.
    ObjectStack stack(this);
    x::string fill("Fill ");
    fill << thread_count;
    // For four threads the command is "Fill 4". It runs after the workers are in the list, since
    // they are taken from there.
    if (threaded->ExecuteCommand(fill, &stack)) {
        x::Log& log = GetLog();
        log.write("Using ").write(static_cast<unsigned>(thread_count)).write(" worker threads of ")
            .write(base_name.c_str()).write(" - ");
        switch (mode) {
            case ThreadedSetup::server:
                log.write("network in server mode (port:").write(setup.port).write(")\n");
                break;
            case ThreadedSetup::client:
                log.write("network in client mode (host:").write(setup.host.c_str()).write(")\n");
                break;
            case ThreadedSetup::none:
                log.write("no networking\n");
                break;
            case ThreadedSetup::unchanged:
                log.write(setup.unchangedLine);
                break;
        }
        return threaded_running;
    }
    GetLog().write("Warning: Can not create ray tracer threads of ").write(base_name.c_str())
        .write(" - switching to single thread.\n");
    // Drops the workers and the threaded tracer, leaving the base as the sole entry and the active
    // tracer.
    lists_[ray_tracers] = x::array<Handle>();
    active_ray_tracer_ = x::iconnector<RayTracer>();
    append(Handle::from_block(base.block()));
    SetActiveRayTracer(base);
    return threaded_single;
}

}  // namespace Oxel
