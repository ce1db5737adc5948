/*
 * Serialises a DensityCache to a pair of binary streams and rebuilds one from them. Saving fills
 * two FileWriters through write_irr and write_cau and commits them only after both were filled
 * without error. Loading opens both files and passes them to read_density_cache, which consumes
 * each stream strictly front to back, so the readers must mirror the order of the writers.
 * Collectors are matched to the caller's models by position alone, and the result is swapped into
 * the caller's cache as the last step.
 */
#include "modules/irradiance-estimators/density_cache_file.h"

#include "core/base/file_writer.h"
#include "core/base/little_endian.h"
#include "core/base/log.h"

#include <cmath>
#include <cstring>

namespace x {

namespace {

// Four characters without a terminating zero, so they are written and compared by length, never as
// C strings.
const unsigned char irr_magic[4] = {'Q', 'I', '0', '1'};
const unsigned char cau_magic[4] = {'Q', 'P', '0', '1'};

// Always false, so that a caller can log and leave in one return statement.
bool refuse(Log& log, const std::string& file, const char* why) {
    log.write("Error: Density estimation cache file \"").write(file.c_str()).write("\" refused: ").write(why).write("\n");
    return false;
}

bool read_word(std::FILE* f, unsigned char (&word)[4]) { return std::fread(word, 1, 4, f) == 4; }

// Once a write fails, `ok` short-circuits every later one. With three slots and a collector only
// in the middle one, the 12 header bytes are followed by the words 0 and 2, that collector's
// records, then 0.
bool write_irr(std::FILE* f, const DensityCache& cache) {
    unsigned char word[4];
    bool ok = std::fwrite(irr_magic, 1, 4, f) == 4;
    put_float(word, cache.detail);
    ok = ok && std::fwrite(word, 1, 4, f) == 4;
    put_u32(word, static_cast<std::uint32_t>(cache.collectors.size()));
    ok = ok && std::fwrite(word, 1, 4, f) == 4;
    for (const iconnector<mesher>& slot : cache.collectors) {
        // An empty slot still has to write its kind word, or every later slot would shift; the
        // default mesher stands in for it.
        const mesher& m = slot.empty() ? *default_instance<mesher>::get() : *slot;
        // Any kind other than 2 is stored as 0 and without records, which the reader takes as an
        // empty slot.
        const std::int32_t kind = m.kind() == 2 ? 2 : 0;
        put_u32(word, static_cast<std::uint32_t>(kind));
        ok = ok && std::fwrite(word, 1, 4, f) == 4;
        if (kind == 2) ok = ok && m.write(f);
    }
    return ok;
}

bool write_cau(std::FILE* f, const DensityCache& cache) {
    return std::fwrite(cau_magic, 1, 4, f) == 4 && cache.caustics->Write(f);
}

}  // namespace

// Only a null stem selects the default name; an empty one gives just the extension.
std::string density_irr_name(const std::string* stem) { return stem ? *stem + ".irr" : "photonmap.irr"; }
std::string density_cau_name(const std::string* stem) { return stem ? *stem + ".cau" : "photonmap.cau"; }

bool save_density_cache(const std::string& irr, const std::string& cau, const DensityCache& cache, Log& log) {
    Oxel::FileWriter files[2] = {Oxel::FileWriter(irr.c_str()), Oxel::FileWriter(cau.c_str())};
    for (int k = 0; k < 2; ++k) {
        if (!files[k].ok()) return files[k].Commit(&log);
        if (!(k == 0 ? write_irr(files[k].file(), cache) : write_cau(files[k].file(), cache)))
            files[k].Fail("the cache could not be written");
    }
    // Both complete: only then does either replace what was there.
    for (Oxel::FileWriter& f : files) {
        // An empty reason means the writer has not failed. The first failed one is committed for
        // its log line, and the return keeps the other from being committed.
        if (f.Reason().empty()) continue;
        f.Commit(&log);
        return false;
    }
    return files[0].Commit(&log) && files[1].Commit(&log);
}

bool read_density_cache(std::FILE* irr, const std::string& irr_name, std::FILE* cau, const std::string& cau_name,
                        const std::vector<CollectorSource>& models, float smallest_detail, DensityCache& out,
                        Log& log) {
    unsigned char word[4];
    if (!read_word(irr, word) || std::memcmp(word, irr_magic, 4) != 0) return refuse(log, irr_name, "not a QI01 file");
    if (!read_word(irr, word)) return refuse(log, irr_name, "it ends before its mesh detail");
    const float detail = get_float(word);
    // A detail equal to `smallest_detail` is still accepted.
    if (!std::isfinite(detail) || !(detail > 0) || detail < smallest_detail)
        return refuse(log, irr_name, "its mesh detail is not a usable length");
    if (!read_word(irr, word)) return refuse(log, irr_name, "it ends before its slot count");
    const std::uint32_t slots = get_u32(word);
    const long left = bytes_left(irr);
    // Each slot takes at least its 4-byte kind word, so 100 slots need 400 bytes or more. The
    // product is formed in 64 bits because a count near 2^32 would wrap in 32. A negative `left`
    // skips this test.
    if (left >= 0 && std::uint64_t(slots) * 4 > std::uint64_t(left))
        return refuse(log, irr_name, "its slot count is beyond the file");
    // Checked before the resize below, so the allocation is bounded by the scene and `models[i]`
    // stays in range.
    if (slots != models.size()) {
        log.write("Error: Density estimation cache file \"").write(irr_name.c_str()).write("\" holds ")
            .write(unsigned(slots)).write(" models, the scene ").write(unsigned(models.size())).write("\n");
        return false;
    }

    // Everything is gathered in this local object; any early return destroys it and leaves `out`
    // as it was.
    DensityCache read;
    read.detail = detail;
    read.collectors.resize(slots);
    for (std::uint32_t i = 0; i < slots; ++i) {
        if (!read_word(irr, word)) return refuse(log, irr_name, "it ends before a slot kind");
        const std::uint32_t kind = get_u32(word);
        if (kind == 0) continue;
        if (kind != 2) {
            log.write("Error: Density estimation cache file \"").write(irr_name.c_str()).write("\" refused: slot ")
                .write(unsigned(i)).write(" is of kind ").write(unsigned(kind)).write("\n");
            return false;
        }
        const CollectorSource& model = models[i];
        auto* collector = model.geometry
                              ? new MaxLengthSubdivisionSimpleCollectorMesher(model.frame, *model.geometry, detail, log)
                              : new MaxLengthSubdivisionSimpleCollectorMesher();
        // The slot owns the collector before its records are read, so a failed read frees it as
        // well.
        read.collectors[i] = iconnector<mesher>::owning(collector);
        if (!collector->read(irr, log)) {
            log.write("Error: Density estimation cache file \"").write(irr_name.c_str()).write("\" refused: slot ")
                .write(unsigned(i)).write(" does not fit its model\n");
            return false;
        }
    }
    // One more byte must fail to read: leftovers mean the records and the slots do not add up to
    // the file.
    if (std::fread(word, 1, 1, irr) != 0) return refuse(log, irr_name, "bytes follow the last slot");

    if (!read_word(cau, word) || std::memcmp(word, cau_magic, 4) != 0) return refuse(log, cau_name, "not a QP01 file");
    if (!read.caustics->Read(cau, log)) return refuse(log, cau_name, "its photon map is damaged");

    out.detail = read.detail;
    // Nothing after this point can refuse the files. The caller's former collectors and photon map
    // move into `read` and are released with it on return.
    out.collectors.swap(read.collectors);
    out.caustics.swap(read.caustics);
    return true;
}

bool load_density_cache(const std::string& irr, const std::string& cau, const std::vector<CollectorSource>& models,
                        float smallest_detail, DensityCache& out, Log& log) {
    std::FILE* a = std::fopen(irr.c_str(), "rb");
    if (!a) {
        log.write("Error: Can not open density estimation cache file \"").write(irr.c_str()).write("\"\n");
        return false;
    }
    std::FILE* b = std::fopen(cau.c_str(), "rb");
    if (!b) {
        std::fclose(a);
        log.write("Error: Can not open density estimation cache file \"").write(cau.c_str()).write("\"\n");
        return false;
    }
    // The reader leaves both streams open whatever its result, so they are closed here on the
    // single path after it.
    const bool ok = read_density_cache(a, irr, b, cau, models, smallest_detail, out, log);
    std::fclose(a);
    std::fclose(b);
    return ok;
}

}  // namespace x
