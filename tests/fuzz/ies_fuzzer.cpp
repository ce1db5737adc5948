// IES LM-63 photometric files (luminaire data from anywhere): the whole input is the
// file, read as a file of an empty folder, so that a tilt file it names is missing or
// refused. A refused file says why and leaves the record empty; a file read holds no
// more values than its bytes allow, header lines of at most 80 characters without
// a newline, an intensity table within the size cap and of finite entries (or a
// reason why none), and a summary made without a trap. Reading again gives the same.
#include "modules/lights/ies_photometry.h"

#include "fuzz_input.h"
#include "tests/scratch_folder.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// An empty folder of this process, removed at exit.
struct EmptyFolder {
    std::string path;
    EmptyFolder() {
        std::string name = scratch_root() + "/oxel-ies-fuzz-XXXXXX";
        if (::mkdtemp(&name[0])) path = name;
    }
    ~EmptyFolder() {
        if (!path.empty()) ::rmdir(path.c_str());
    }
};

bool empty(const IesPhotometry& r) {
    return r.file_name.empty() && r.keyword_lines.empty() && r.tilt_text.empty() && r.tilt_angles.empty() &&
           r.tilt_factors.empty() && r.vertical_angles.empty() && r.horizontal_angles.empty() && r.candela.empty();
}

bool same(const IesPhotometry& a, const IesPhotometry& b) {
    // Bit patterns: NaN cannot be read, so == on the lists is exact.
    return a.format_version == b.format_version && a.keyword_lines == b.keyword_lines && a.tilt_text == b.tilt_text &&
           a.tilt_angles == b.tilt_angles && a.tilt_factors == b.tilt_factors &&
           a.vertical_angles == b.vertical_angles && a.horizontal_angles == b.horizontal_angles &&
           a.candela == b.candela && a.lamp_count == b.lamp_count && a.candela_multiplier == b.candela_multiplier;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const EmptyFolder folder;
    const std::string path = folder.path + "/fuzz.ies";
    fuzz::Input input(data, size);
    std::string_view text = input.rest();

    IesPhotometry r;
    std::string fault;
    if (!ReadIesText(text, path.c_str(), r, &fault)) {
        FUZZ_CHECK(!fault.empty());
        FUZZ_CHECK(empty(r));
        return 0;
    }
    FUZZ_CHECK(fault.empty());
    FUZZ_CHECK(r.file_name == path);
    for (const std::string& line : r.keyword_lines) FUZZ_CHECK(line.size() <= 80 && line.find('\n') == std::string::npos);
    const std::size_t nv = r.vertical_angles.size(), nh = r.horizontal_angles.size();
    FUZZ_CHECK(r.vertical_count > 0 && nv == std::size_t(r.vertical_count));
    FUZZ_CHECK(r.horizontal_count > 0 && nh == std::size_t(r.horizontal_count));
    FUZZ_CHECK(r.candela.size() == nh);
    for (const std::vector<float>& row : r.candela) FUZZ_CHECK(row.size() == nv);
    FUZZ_CHECK(r.tilt_angles.size() == r.tilt_factors.size());
    FUZZ_CHECK(r.tilt_angles.empty() || r.tilt_angles.size() == std::size_t(r.tilt_count));
    FUZZ_CHECK(nv + nh + nv * nh + 2 * r.tilt_angles.size() <= size);

    x::matrix table;
    std::string why;
    if (BuildIesIntensityTable(r, table, &why)) {
        FUZZ_CHECK(table.rows() >= 2 && table.rows() <= 721);
        FUZZ_CHECK(table.columns() >= 1 && table.columns() <= 1440);
        for (std::uint32_t i = 0; i < table.rows(); ++i)
            for (std::uint32_t k = 0; k < table.columns(); ++k) FUZZ_CHECK(std::isfinite(table.at(i, k)));
    } else {
        FUZZ_CHECK(!why.empty() && table.rows() == 0);
    }
    IesPhotometricSummary summary;
    if (SummarizeIesPhotometry(r, summary)) FUZZ_CHECK(summary.luminaire_class >= 0 && summary.luminaire_class <= 4);

    IesPhotometry again;
    FUZZ_CHECK(ReadIesText(text, path.c_str(), again));
    FUZZ_CHECK(same(r, again));
    return 0;
}
