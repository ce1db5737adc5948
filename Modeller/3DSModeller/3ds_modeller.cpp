// "3DS Modeller", version "1.02": the 3D Studio importer. lib3ds reads the file,
// but only from bytes the structure check has passed (chunk_check.h).
#include "Modeller/3DSModeller/3ds_modeller.h"

// --- registration ---

namespace {
// Shared by every instance of the module and possibly null; Load then falls back to a local log
// and to the linker found through the interface connector.
Oxel::ModuleKernel module_kernel;
}  // namespace

// A null kernel is stored too, which detaches the module, and is reported as false.
bool Oxel::C3DSModeller::SetModuleKernel(Kernel* kernel) {
    module_kernel = kernel;
    return kernel != nullptr;
}

using Oxel::C3DSModeller;
OXEL_MODULE(C3DSModeller)

// --- the module ---

#include "Modeller/3DSModeller/chunk_check.h"
#include "Modeller/3DSModeller/tds_scene.h"
#include "Modeller/import_road.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"

#include <lib3ds/file.h>
#include <lib3ds/io.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace Oxel {

namespace {

// The whole file, when it is a regular file that can be opened; `tooLarge` when
// it holds more than the check accepts.
bool read_file(const std::string& name, std::vector<std::uint8_t>& bytes, std::uint64_t& size, bool& tooLarge) {
    // Reset first, so a false result with `tooLarge` unset means the file could not be opened or
    // is not regular. `size` is meaningful on failure only when `tooLarge` is set.
    tooLarge = false;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return false;
    struct stat info;
    // Only a regular file: a FIFO would block and a device might never end.
    if (::fstat(fileno(f), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(f);
        return false;
    }
    size = std::uint64_t(info.st_size);
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (size > tds::max_file_bytes) {
        tooLarge = true;
        std::fclose(f);
        return false;
    }
    bytes.resize(std::size_t(size));
    const std::size_t got = size ? std::fread(bytes.data(), 1, bytes.size(), f) : 0;
    std::fclose(f);
    // Cut to what was really read: if the file shrank after fstat, the structure check sees the
    // shorter data and not a tail of zeros.
    bytes.resize(got);
    size = got;
    return true;
}

// lib3ds's reader over checked bytes. A read past the end gives zeros and marks
// the reader failed, so lib3ds never sees what lies beyond the file.
struct MemoryReader {
    // Borrowed from the caller's vector, which must stay alive and unchanged while lib3ds reads.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool failed = false;

    static Lib3dsBool error(void* self) { return static_cast<MemoryReader*>(self)->failed ? LIB3DS_TRUE : LIB3DS_FALSE; }
    static long seek(void* self, long offset, Lib3dsIoSeek origin) {
        auto* r = static_cast<MemoryReader*>(self);
        const long base = origin == LIB3DS_SEEK_SET ? 0 : origin == LIB3DS_SEEK_CUR ? long(r->at) : long(r->size);
        const long to = base + offset;
        // Seeking exactly to the end is allowed. A refused seek leaves `at` where it was, so `at`
        // never exceeds `size` and the subtraction in read() cannot wrap.
        if (to < 0 || std::size_t(to) > r->size) {
            r->failed = true;
            return -1;
        }
        r->at = std::size_t(to);
        return 0;
    }
    static long tell(void* self) { return long(static_cast<MemoryReader*>(self)->at); }
    static size_t read(void* self, void* buffer, size_t size) {
        auto* r = static_cast<MemoryReader*>(self);
        // With 100 bytes and `at` at 90, a read of 20 copies 10, zeroes the other 10, marks the
        // failure and returns 10.
        const std::size_t n = std::min(size, r->size - r->at);
        if (n) std::memcpy(buffer, r->data + r->at, n);
        if (n < size) {
            std::memset(static_cast<char*>(buffer) + n, 0, size - n);
            r->failed = true;
        }
        r->at += n;
        return n;
    }
    // Importing needs no output; the callback exists because lib3ds_io_new takes one.
    static size_t write(void*, const void*, size_t) { return 0; }
};

// The file's records, freed with the holder.
struct FileRecords {
    Lib3dsFile* file = nullptr;
    ~FileRecords() {
        if (file) lib3ds_file_free(file);
    }
};

bool read_records(const std::vector<std::uint8_t>& bytes, FileRecords& records) {
    MemoryReader reader{bytes.data(), bytes.size()};
    Lib3dsIo* io = lib3ds_io_new(&reader, MemoryReader::error, MemoryReader::seek, MemoryReader::tell,
                                 MemoryReader::read, MemoryReader::write);
    if (!io) return false;
    records.file = lib3ds_file_new();
    // The reader's own flag is tested as well, so records padded with zeros by a short read are
    // refused even if lib3ds reports success.
    const bool ok = records.file && lib3ds_file_read(records.file, io) && !reader.failed;
    // Only the io object is freed here. The records stay with their holder, which releases them
    // even when this function returns false.
    lib3ds_io_free(io);
    return ok;
}

std::string hex(std::uint16_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(id));
    return text;
}

}  // namespace

C3DSModeller::C3DSModeller() { SetName(x::string(module_name)); }

// Only the setting is copied; stage and progress describe a load running in one particular
// instance.
C3DSModeller::C3DSModeller(const C3DSModeller& other) : Module(other), importScale(other.importScale) {}

C3DSModeller& C3DSModeller::operator=(const C3DSModeller& other) {
    Module::operator=(other);
    importScale = other.importScale;
    return *this;
}

const ParameterTable<C3DSModeller>& C3DSModeller::Parameters() {
    using M = C3DSModeller;
    // Built on the first call and shared by all instances, which is why the accessors receive the
    // module as an argument.
    static const ParameterTable<M> table = {
        param<M>(
            "Import Scale", x::value_type::real, "", [](M& m, x::any& v) { v = x::any(m.importScale); },
            [](M& m, const x::any& v) {
                // Works on a copy because dereference() replaces a wrapped value by what it refers
                // to and `v` is const. Another type, an integer included, is refused and leaves
                // the scale as it was.
                x::any value = v;
                value.dereference();
                if (value.get_type() != x::value_type::real) return false;
                m.importScale = value.get_real();
                return true;
            }).in(Oxel::above(0, 1e6)),
    };
    return table;
}

float C3DSModeller::GetProgress(x::string* status) {
    // The fraction before the stage: a load writes the new stage before it restarts
    // the fraction, so the fraction read never belongs to a later stage.
    const float progress = progress_.load();
    if (status) {
        const int stage = stage_.load();
        *status = x::string(stage == 1 ? "Loading Scene" : stage == 2 ? "Creating Models" : "");
    }
    return progress;
}

bool C3DSModeller::CanLoad(const x::string& file) { return EndsWithExtension(file, ".3ds"); }

StringList C3DSModeller::GetLoadExtensions() {
    StringList list;
    list.push_back(x::string("3ds"));
    return list;
}

// Runs in stages: read the bytes, check their structure, let lib3ds parse them, build cameras,
// lights and models aside, and only then rewrite the scene. The early failures return before the
// scene is touched.
bool C3DSModeller::Load(const x::string& file, const Handle& target) {
    stage_ = 1;
    progress_ = 0;
    // Every return goes through this, so stage and fraction are back to idle whatever the outcome.
    auto finish = [this](bool result) {
        stage_ = 0;
        progress_ = 0;
        return result;
    };
    Scene* scene = target.empty() || target->GetModuleType() != type_scene ? nullptr
                                                                          : dynamic_cast<Scene*>(target.get());
    if (!scene) return finish(false);

    // Declared outside the try block because `log` may refer to it and the catch handler still
    // writes there.
    x::Log quiet;
    x::Log& log = module_kernel ? module_kernel->GetLog() : quiet;
    const std::string name(file.c_str());
    log.write("Parsing 3ds file ").write(file.c_str()).write("\n");

    try {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::uint8_t> bytes;
        std::uint64_t size = 0;
        bool tooLarge = false;
        if (!read_file(name, bytes, size, tooLarge)) {
            if (tooLarge)
                log.write("Error: The 3DS file ").write(file.c_str()).write(" holds ")
                    .write(std::to_string(size).c_str()).write(" bytes, more than ")
                    .write(std::to_string(tds::max_file_bytes).c_str()).write("\n");
            return finish(false);
        }
        tds::ChunkFault fault;
        tds::ChunkFacts facts;
        if (!tds::CheckChunks(bytes, fault, &facts)) {
            const std::string line = "Error: Damaged 3DS file " + name + ": chunk " + hex(fault.id) + " at byte " +
                                     std::to_string(fault.offset) + " " + fault.what + "\n";
            log.write(line.c_str());
            return finish(false);
        }
        // Owned by this scope, so the parsed file is freed on each way out, exceptions included,
        // and stays valid while `load` uses it.
        FileRecords records;
        if (!read_records(bytes, records)) {
            log.write("Error: The 3DS file ").write(file.c_str()).write(" could not be read\n");
            return finish(false);
        }
        // Assigning a new vector gives the memory back before the scene is built; clear() would
        // keep the capacity. The reader that pointed into it is already gone.
        bytes = std::vector<std::uint8_t>();
        Lib3dsFile* f = records.file;
        progress_ = 1;
        log.write("Successfully parsed file in ").write(WholeSecondsSince(start)).write(" seconds\n");

        C3DSLoad::Setup setup;
        setup.kernel = module_kernel;
        setup.log = &log;
        setup.progress = &progress_;
        std::sort(facts.lightsWithoutMultiplier.begin(), facts.lightsWithoutMultiplier.end());
        // Setup holds pointers to `facts`, `log` and `progress_`, so these must outlive `load`.
        setup.lightsWithoutMultiplier = &facts.lightsWithoutMultiplier;
        const Linker& linker = module_kernel ? module_kernel->GetLinker() : *x::iconnector<Linker>().get();
        // A module that is not found costs a warning, not the import: nothing here stops the load.
        LookUpModules(linker, log, {
            {"Triangular Mesh", type_surface, &setup.meshIndex, "Warning: Can not retrieve Triangular Mesh surface\n"},
            {"Pinhole Camera", type_camera, &setup.cameraIndex, "Warning: Can not retrieve \"Pinhole Camera\"\n"},
            {"Omni Light", type_emittance, &setup.omniIndex, "Warning: Can not retrieve \"Omni Light\"\n"},
            {"Spot Light", type_emittance, &setup.spotIndex, "Warning: Can not retrieve \"Spot Light\"\n"},
            {"Bump Mapping", type_intersection_modifier, &setup.bumpIndex, "Warning: Can not retrieve \"Bump Mapping\"\n"}});

        log.write("Begining scene creation\n");
        start = std::chrono::steady_clock::now();
        float master = f->master_scale;
        // Written as !(master > 0) so that NaN is caught along with zero and negative numbers;
        // isfinite adds infinity.
        if (!std::isfinite(master) || !(master > 0)) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", double(master));
            log.write("Warning: The master scale ").write(text).write(" of ").write(file.c_str())
                .write(" is no positive number: 1 is taken\n");
            master = 1;
        }
        // The user's scale multiplies the file's: 0.1 with a master scale of 2 gives 0.2.
        setup.scale = importScale * master;
        C3DSLoad load(setup);
        // Built aside, so that the scene keeps its content should memory run out.
        x::array<Handle> cameras, lights, models;
        load.Import3DSCameras(f, cameras);
        load.Import3DSLights(f, lights);
        // Stage first, then the fraction, in the order GetProgress relies on.
        stage_ = 2;
        progress_ = 0;
        // An incomplete result changes only the closing log line: what was built still goes into
        // the scene and Load returns true.
        const bool complete = load.Create3DSModels(f, models);

        // The target's old content is given up from here on, after the imported objects have been
        // built.
        scene->Initialize();
        scene->SetName(ImportedSceneName(name));
        scene->EditGlobalSettings()->ambientLight = x::shading_color(0, 0, 0);
        for (const Handle& c : cameras) scene->cameras.push_back(c);
        for (const Handle& l : lights) scene->lights.push_back(l);
        for (const Handle& m : models) scene->models.push_back(m);
        // The first imported object becomes active only where none is set; with nothing imported
        // the handle stays as it is.
        if (scene->activeCamera.empty() && !scene->cameras.empty()) scene->activeCamera = scene->cameras[0];
        if (scene->activeLight.empty() && !scene->lights.empty()) scene->activeLight = scene->lights[0];
        if (scene->activeModel.empty() && !scene->models.empty()) scene->activeModel = scene->models[0];
        if (complete)
            log.write("Successfully created scene in ").write(WholeSecondsSince(start)).write(" seconds\n");
        else
            log.write("Failure in creating scene\n");
        return finish(true);
    } catch (const std::bad_alloc&) {
        // The buffers and records of the try block have already been released by their destructors
        // when this runs.
        log.write("Error: Not enough memory to load ").write(file.c_str()).write("\n");
        return finish(false);
    }
}

}  // namespace Oxel
