/*
 * Turns the text of a photometric file into a record, resamples that record into a regular table
 * of intensities over the sphere, and derives a data sheet summary from it. Reading runs through
 * two layers that share one position in the text: one cuts lines, the other cuts tokens out of
 * them and starts each list on a fresh line. A refused read empties the record again, while the
 * fault text survives. The table and the summary both work from a filled record and can be made in
 * either order, but the utilization figures need the summary's zone and lamp lumens first.
 */
#include "modules/lights/ies_photometry.h"

#include "core/base/file.h"
#include "core/base/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Far above any luminaire's file (a few hundred kilobytes at most); bounds what a
// file can make the reader allocate.
constexpr std::size_t max_ies_file_bytes = std::size_t(16) << 20;
// Header lines keep the format's 80-character records: a longer line continues as
// the next one.
constexpr std::size_t header_line_limit = 80;

// The result is false in both cases, so a caller can report and leave in one statement: return
// fail(fault, ...). A null fault drops the text.
bool fail(std::string* fault, const std::string& text) {
    if (fault) *fault = text;
    return false;
}

// A token as it may be shown in a log line: at most 24 characters, no control bytes.
std::string shown(std::string_view token) {
    std::string s;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, fall below 0x20
    // and turn into question marks, which would spoil UTF-8 names.
    for (char c : token.substr(0, 24)) s += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    if (token.size() > 24) s += "...";
    return s;
}

// The file's lines. A line ends at "\n", and a "\r" before it (a DOS file) is no
// part of it.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    bool header(std::string_view& line) { return next(line, header_line_limit); }
    bool numeric(std::string_view& line) { return next(line, std::string_view::npos); }
    void rewind() { at_ = 0; }
    // Counts from the start of the next unread line. What is left of a line already handed out is
    // not included, which suits the count checks, because each list begins on a new line.
    std::size_t remaining() const { return text_.size() - at_; }

private:
    // Gives the next line, or false at the end of the text. The view points into the caller's
    // text, so that text must outlive it. An empty line is a success with an empty view.
    bool next(std::string_view& line, std::size_t limit) {
        if (at_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', at_);
        if (end == std::string_view::npos) end = text_.size();
        std::size_t stop = end;
        if (stop > at_ && text_[stop - 1] == '\r') --stop;
        // The cut leaves the line break unread, so the next call goes on in the same line: 170
        // characters come out as 80, 80 and 10. A line of exactly 80 is not cut and takes its line
        // break along, so no empty record follows it.
        if (stop - at_ > limit) {
            line = text_.substr(at_, limit);
            at_ += limit;
            return true;
        }
        line = text_.substr(at_, stop - at_);
        at_ = end < text_.size() ? end + 1 : end;
        return true;
    }

    // A view, not a copy: the text must stay alive and unchanged while lines are being read.
    std::string_view text_;
    std::size_t at_ = 0;
};

// A run of separators counts as one, so "1, 2" and "1,,2" both give two tokens. The "\r" covers
// carriage returns that do not stand directly before a line break.
bool is_separator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The tokens of one list or one set of fields: it begins on a line of its own,
// which must hold a token; it may go on over any number of lines, skipping empty
// ones; what follows its last token on that line is dropped.
class Tokens {
public:
    Tokens(Lines& lines, const char* what, std::string* fault) : lines_(lines), what_(what), fault_(fault) {}

    // Called once per object, before any value is read. It fetches the list's own line and refuses
    // one without a token, so a missing list is reported by name instead of being filled from the
    // numbers that follow.
    bool begin() {
        if (!lines_.numeric(line_)) return fail(fault_, std::string("the file ends before the ") + what_);
        skip();
        if (at_ == line_.size())
            return fail(fault_, std::string("an empty line stands where the ") + what_ + " begin");
        return true;
    }
    bool next(std::string_view& token) {
        // Fetches lines until one has something left after its separators. The token is therefore
        // at least one character long, and integer() may look at token[0] without a check.
        for (skip(); at_ == line_.size(); skip()) {
            if (!lines_.numeric(line_)) return fail(fault_, std::string("the file ends inside the ") + what_);
            at_ = 0;
        }
        std::size_t start = at_;
        while (at_ < line_.size() && !is_separator(line_[at_])) ++at_;
        token = line_.substr(start, at_ - start);
        return true;
    }
    bool real(float& value) {
        std::string_view token;
        if (!next(token)) return false;
        const char* p = token.data();
        float v = 0;
        // The scan must also end exactly at the token's end: "12abc" is refused rather than read
        // as 12. The caller's value changes only on success.
        if (!x::scan_float(p, token.data() + token.size(), v) || p != token.data() + token.size())
            return not_a_number(token);
        value = v;
        return true;
    }
    bool integer(std::int32_t& value) {
        std::string_view token;
        if (!next(token)) return false;
        // Plain digits are summed exactly in 64 bits, since a float would round large counts:
        // 16777217 would become 16777216.
        std::size_t i = token[0] == '-' || token[0] == '+' ? 1 : 0;
        if (i < token.size() && token.find_first_not_of("0123456789", i) == std::string_view::npos) {
            std::int64_t n = 0;
            for (; i < token.size(); ++i) {
                n = n * 10 + (token[i] - '0');
                // Checked after each digit, so n stays far inside 64 bits however long the token
                // is. The bound is the same for both signs, which refuses -2147483648 as well.
                if (n > std::numeric_limits<std::int32_t>::max()) return not_a_number(token);
            }
            value = static_cast<std::int32_t>(token[0] == '-' ? -n : n);
            return true;
        }
        // A whole number written as a real ("1.0", "2e0").
        const char* p = token.data();
        float v = 0;
        // 2147483520 is the largest float below 2^31, so the cast below can not overflow. A NaN
        // fails the comparison with its own truncation, and an infinity fails the size test.
        if (!x::scan_float(p, token.data() + token.size(), v) || p != token.data() + token.size() ||
            v != std::trunc(v) || std::fabs(v) > 2147483520.0f)
            return not_a_number(token);
        value = static_cast<std::int32_t>(v);
        return true;
    }

private:
    void skip() {
        while (at_ < line_.size() && is_separator(line_[at_])) ++at_;
    }
    bool not_a_number(std::string_view token) {
        return fail(fault_, "\"" + shown(token) + "\" in the " + what_ + " is not a number");
    }

    // Shared with the other lists of the same file: when this object is done, the next one goes on
    // at the line after the last one fetched here.
    Lines& lines_;
    const char* what_;
    std::string* fault_;
    std::string_view line_;
    std::size_t at_ = 0;
};

// Reads exactly n values. The caller must have checked that n is positive and fits the bytes left,
// because the whole vector is allocated before the first value is read.
bool read_values(Lines& lines, std::vector<float>& out, std::int32_t n, const char* what, std::string* fault) {
    out.assign(static_cast<std::size_t>(n), 0.0f);
    Tokens tokens(lines, what, fault);
    if (!tokens.begin()) return false;
    for (float& v : out)
        if (!tokens.real(v)) return false;
    return true;
}

// Every value takes at least one character: counts beyond the bytes left are
// refused before anything is allocated for them.
bool check_counts(std::int64_t values, std::size_t remaining, std::string* fault) {
    // The sum comes in as 64 bits because a product of two 32-bit counts does not fit in 32. For
    // 37 vertical and 5 horizontal angles it is 37 + 5 + 185 = 227 values.
    if (values > static_cast<std::int64_t>(remaining))
        return fail(fault, "its counts ask for " + std::to_string(values) + " values, more than the file holds");
    return true;
}

bool check_positive(std::int32_t count, const char* what, std::string* fault) {
    if (count <= 0) return fail(fault, std::string("the ") + what + " count " + std::to_string(count) + " is not positive");
    return true;
}

// Reads the same four parts whether they stand inside the IES file or in a tilt file of their own:
// geometry, count, angles, factors, each beginning on a new line. On failure the record may be
// half filled; ReadIesText empties it.
bool read_tilt(IesPhotometry& record, Lines& lines, std::string* fault) {
    Tokens geometry(lines, "lamp-to-luminaire geometry", fault);
    if (!geometry.begin() || !geometry.integer(record.lamp_geometry)) return false;
    Tokens count(lines, "tilt count", fault);
    if (!count.begin() || !count.integer(record.tilt_count)) return false;
    if (!check_positive(record.tilt_count, "tilt", fault)) return false;
    // Twice the count, for the angles and the factors together. It must come before read_values,
    // which allocates.
    if (!check_counts(2 * static_cast<std::int64_t>(record.tilt_count), lines.remaining(), fault)) return false;
    return read_values(lines, record.tilt_angles, record.tilt_count, "tilt angles", fault) &&
           read_values(lines, record.tilt_factors, record.tilt_count, "tilt factors", fault);
}

// A tilt file named in an IES file: beside it, never above it or elsewhere.
bool read_tilt_file(IesPhotometry& record, std::string* fault) {
    const std::string& name = record.tilt_text;
    std::string_view n(name);
    // Refuses an empty name, one that starts at a root, and one with a drive letter such as
    // "C:lamp.tlt".
    bool leaves = n.empty() || n[0] == '/' || n[0] == '\\' || (n.size() > 1 && n[1] == ':');
    // Walks the name's parts between slashes of either kind and stops at the first "..": "a/../b"
    // is refused, while "a/..b" passes because only a whole part counts.
    for (std::size_t start = 0; !leaves && start <= n.size();) {
        std::size_t end = n.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = n.size();
        leaves = n.substr(start, end - start) == "..";
        start = end + 1;
    }
    if (leaves) return fail(fault, "the tilt file \"" + shown(n) + "\" does not lie in the file's folder");
    x::string folder = Oxel::DirectoryPart(x::string(record.file_name.c_str()));
    std::string path = std::string(folder.c_str()) + name;
    std::string text;
    Oxel::FileRead result = Oxel::ReadRegularFile(path.c_str(), max_ies_file_bytes, text);
    if (result != Oxel::FileRead::ok)
        return fail(fault, "the tilt file \"" + shown(n) + "\" " +
                               (result == Oxel::FileRead::not_regular  ? "is not a regular file"
                                : result == Oxel::FileRead::too_large ? "is too large"
                                                                      : "can not be read"));
    Lines lines(text);
    // The inner reason is collected apart, so that the message can name the tilt file before it.
    std::string why;
    if (!read_tilt(record, lines, &why)) return fail(fault, "the tilt file \"" + shown(n) + "\": " + why);
    return true;
}

// Fills the record from top to bottom in the order of the format. It expects a fresh record with
// file_name already set, and leaves a partial one behind on failure.
bool parse(std::string_view text, IesPhotometry& record, std::string* fault) {
    Lines lines(text);
    std::string_view line;
    // An exact match is needed for the two marked editions. Another first line is already header
    // content, so the reader goes back and the loop below sees it again, as a keyword line or even
    // as the "TILT=" line itself.
    if (!lines.header(line)) return fail(fault, "the file is empty");
    if (line == "IESNA:LM-63-1995")
        record.format_version = 2;
    else if (line == "IESNA91")
        record.format_version = 1;
    else
        lines.rewind();

    for (;;) {
        if (!lines.header(line)) return fail(fault, "the file has no \"TILT=\" line");
        if (line.substr(0, 5) == "TILT=") break;
        record.keyword_lines.emplace_back(line);
    }
    record.tilt_text = std::string(line.substr(5));
    // Nothing to read: the tilt counts and lists keep their defaults.
    if (record.tilt_text.compare(0, 4, "NONE") == 0) {
    } else if (record.tilt_text.compare(0, 7, "INCLUDE") == 0) {
        if (!read_tilt(record, lines, fault)) return false;
    } else if (!read_tilt_file(record, fault)) {
        return false;
    }

    Tokens first(lines, "lamp and luminaire numbers", fault);
    // The order of these calls is the order of the numbers in the file, and the chain stops at the
    // first failure. The ten numbers may be spread over several lines.
    if (!first.begin() || !first.integer(record.lamp_count) || !first.real(record.lumens_per_lamp) ||
        !first.real(record.candela_multiplier) || !first.integer(record.vertical_count) ||
        !first.integer(record.horizontal_count) || !first.integer(record.photometric_type) ||
        !first.integer(record.units_type) || !first.real(record.width) || !first.real(record.length) ||
        !first.real(record.height))
        return false;
    // A new Tokens object, so these three numbers must begin on a line after the one that held the
    // height.
    Tokens second(lines, "ballast factors and input watts", fault);
    if (!second.begin() || !second.real(record.ballast_factor) || !second.real(record.ballast_lamp_factor) ||
        !second.real(record.input_watts))
        return false;

    const std::int32_t nv = record.vertical_count, nh = record.horizontal_count;
    if (!check_positive(nv, "vertical angle", fault) || !check_positive(nh, "horizontal angle", fault)) return false;
    // Both counts have to be known as positive here, or a product of two negative ones could pass.
    // The check covers both angle lists and the whole candela block before any of them is
    // allocated.
    if (!check_counts(std::int64_t(nv) + nh + std::int64_t(nv) * nh, lines.remaining(), fault)) return false;
    if (!read_values(lines, record.vertical_angles, nv, "vertical angles", fault) ||
        !read_values(lines, record.horizontal_angles, nh, "horizontal angles", fault))
        return false;
    record.candela.resize(static_cast<std::size_t>(nh));
    // Each horizontal angle's row begins on a new line, as the angle lists do.
    for (std::vector<float>& row : record.candela)
        if (!read_values(lines, row, nv, "candela values", fault)) return false;
    return true;
}

}  // namespace

void IesPhotometry::Release() { FreeIesPhotometry(*this); }

// Assigning a fresh record resets the numbers to their defaults along with the strings and lists,
// so nothing of an earlier file shows in the next one.
void FreeIesPhotometry(IesPhotometry& record) { record = IesPhotometry(); }

bool ReadIesText(std::string_view text, const char* path, IesPhotometry& record, std::string* fault) {
    FreeIesPhotometry(record);
    // Set before parsing, because a tilt file's folder is taken from it.
    record.file_name = path ? path : "";
    if (parse(text, record, fault)) return true;
    FreeIesPhotometry(record);
    return false;
}

// With a file handed in, path is not opened and serves as the name and as the folder for a tilt
// file. The handed-in file is closed on success and on failure alike, so the caller must not use
// or close it afterwards.
bool ReadIesFile(const char* path, IesPhotometry& record, std::FILE* file, std::string* fault) {
    FreeIesPhotometry(record);
    std::string text;
    if (file) {
        char buffer[16384];
        std::size_t got;
        bool too_large = false;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            // Tested before appending, so the text does not grow past the limit even by one
            // buffer.
            if (text.size() + got > max_ies_file_bytes) {
                too_large = true;
                break;
            }
            text.append(buffer, got);
        }
        // A zero from fread means the end or an error; only ferror tells them apart, and it has to
        // be asked before the file is closed.
        bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (too_large) return fail(fault, "the file is too large");
        if (failed) return fail(fault, "the file can not be read");
    } else {
        switch (Oxel::ReadRegularFile(path, max_ies_file_bytes, text)) {
            case Oxel::FileRead::ok: break;
            case Oxel::FileRead::not_regular: return fail(fault, "it is not a regular file");
            case Oxel::FileRead::too_large: return fail(fault, "the file is too large");
            case Oxel::FileRead::read_error: return fail(fault, "the file can not be read");
            default: return fail(fault, "the file can not be opened");
        }
    }
    return ReadIesText(text, path, record, fault);
}

// --- the intensity table ---

namespace {

// Written as a negated "greater" so that a NaN is refused along with equal and falling angles. A
// list of one angle passes.
bool ascending(const std::vector<float>& angles) {
    for (std::size_t i = 1; i < angles.size(); ++i)
        if (!(angles[i] > angles[i - 1])) return false;
    return true;
}

// The smallest positive step of a list, starting from the whole range and never
// below a quarter degree (finer tables ask for memory without showing more).
float smallest_step(const std::vector<float>& angles, float range) {
    // A list of one angle has no step and keeps the whole range.
    float step = range;
    for (std::size_t i = 1; i < angles.size(); ++i) {
        float d = angles[i] - angles[i - 1];
        if (d > 0 && d < step) step = d;
    }
    return step < 0.25f ? 0.25f : step;
}

}  // namespace

// Interpolates linearly between the two nearest planes and the two nearest vertical angles. Apart
// from empty counts it checks nothing: the lists must have the sizes the counts give and must
// ascend, as BuildIesIntensityTable makes sure before it calls.
float EvaluateIesCandela(const IesPhotometry& r, float theta, float phi) {
    const std::int32_t nv = r.vertical_count, nh = r.horizontal_count;
    if (nv <= 0 || nh <= 0) return 0;
    const std::vector<float>& V = r.vertical_angles;
    const std::vector<float>& H = r.horizontal_angles;

    // Every file is folded alike, so a full file and the half or quadrant it repeats
    // give one table.
    std::int32_t a = 0, b = 0;
    float u = 0;
    if (nh > 1) {
        float last = H[nh - 1];
        float folded = phi;
        if (last != 360) {
            // Mirrors the azimuth into the planes the file has. For a half file 270 becomes 90;
            // for a quadrant 200 becomes 160 and then 20. A negative azimuth is mirrored too: -30
            // becomes 30.
            folded = phi > 180 ? 360 - phi : std::fabs(phi);
            if (last == 90 && folded > 90) folded = 180 - folded;
        }
        if (folded < 0) folded = 0;
        // Outside the file's planes the nearest one holds.
        if (folded <= H[0]) {
            a = b = 0;
        } else {
            // Starting at the second angle keeps i at 1 or more, so that i - 1 is a valid plane.
            // With planes 0, 45, 90 and an azimuth of 60, i is 2, the planes are 1 and 2, and u is
            // 15 / 45.
            std::int32_t i = static_cast<std::int32_t>(std::lower_bound(H.begin() + 1, H.end(), folded) - H.begin());
            if (i == nh) {
                a = b = nh - 1;
            } else {
                a = i - 1, b = i;
                u = (folded - H[a]) / (H[b] - H[a]);
            }
        }
    }

    float wa, wb;
    if (theta <= V[0]) {
        wa = r.candela[a][0];
        wb = r.candela[b][0];
    } else {
        std::int32_t j = static_cast<std::int32_t>(std::lower_bound(V.begin() + 1, V.end(), theta) - V.begin());
        // Beyond the last vertical angle there is no light: a file that covers 0 to 90 degrees
        // gives 0 at 91.
        if (j == nv) return 0;
        float t = (theta - V[j - 1]) / (V[j] - V[j - 1]);
        const std::vector<float>& A = r.candela[a];
        const std::vector<float>& B = r.candela[b];
        wa = A[j - 1] + t * (A[j] - A[j - 1]);
        wb = B[j - 1] + t * (B[j] - B[j - 1]);
    }
    if (nh == 1) return r.candela_multiplier * wa;
    return r.candela_multiplier * (wa + u * (wb - wa));
}

bool BuildIesIntensityTable(const IesPhotometry& r, x::matrix& table, std::string* fault) {
    // The record's members are public and can be changed after reading, so sizes are compared with
    // the counts before the lookups index by them.
    if (r.vertical_count <= 0 || r.horizontal_count <= 0 ||
        r.vertical_angles.size() != static_cast<std::size_t>(r.vertical_count) ||
        r.horizontal_angles.size() != static_cast<std::size_t>(r.horizontal_count) ||
        r.candela.size() != static_cast<std::size_t>(r.horizontal_count))
        return fail(fault, "the file holds no candela table");
    for (const std::vector<float>& row : r.candela)
        if (row.size() != static_cast<std::size_t>(r.vertical_count)) return fail(fault, "the candela table is ragged");
    // The lookups divide by the steps between angles.
    if (!ascending(r.vertical_angles)) return fail(fault, "its vertical angles do not ascend");
    if (!ascending(r.horizontal_angles)) return fail(fault, "its horizontal angles do not ascend");

    const float t = smallest_step(r.vertical_angles, 180);
    const float s = smallest_step(r.horizontal_angles, 360);
    // Both poles get a row, hence the one added: steps of 5 degrees give 37 rows. A step that does
    // not divide 180 is rounded to a whole number of rows, so 7 degrees gives 27 rows about 6.9
    // degrees apart.
    const std::uint32_t rows = r.vertical_count < 2 ? 2 : static_cast<std::uint32_t>(std::floor(180 / t + 0.5f)) + 1;
    // No column is added here, since 360 degrees is column 0 again: steps of 22.5 degrees give 16
    // columns. A single horizontal angle gives one column.
    const std::uint32_t columns = static_cast<std::uint32_t>(std::floor(360 / s + 0.5f));
    // Filled apart from the caller's table, which is replaced only once all values have proved
    // finite.
    x::matrix built(rows, columns);
    for (std::uint32_t i = 0; i < rows; ++i) {
        float theta = rows == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(rows - 1) * 180.0f;
        for (std::uint32_t k = 0; k < columns; ++k) {
            float phi = static_cast<float>(k) / static_cast<float>(columns) * 360.0f;
            float w = EvaluateIesCandela(r, theta, phi) * 0.0014641288f;
            if (!std::isfinite(w)) return fail(fault, "its candela values overflow");
            built.at(i, k) = w;
        }
    }
    table = built;
    return true;
}

// --- the summary ---

namespace {

// Truncation into the summary's integers: out-of-range values stop at the ends.
std::int32_t truncated(double v) {
    // True for NaN alone. It has to be caught first, since casting it, or a value outside the
    // integer's range, is undefined.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// cos(5 k degrees), k = 0..36, to six decimals, as the data sheets print them.
const double zone_cosines[37] = {
    1.0,       0.996195,  0.984808,  0.965926,  0.939693,  0.906308,  0.866025,  0.819152,  0.766044,  0.707107,
    0.642788,  0.573576,  0.5,       0.422618,  0.342020,  0.258819,  0.173648,  0.087156,  0.0,       -0.087156,
    -0.173648, -0.258819, -0.342020, -0.422618, -0.5,      -0.573576, -0.642788, -0.707107, -0.766044, -0.819152,
    -0.866025, -0.906308, -0.939693, -0.965926, -0.984808, -0.996195, -1.0};

// Each pair is ceiling first, then wall, the reverse of the order in which
// CoefficientOfUtilization takes them.
const double utilization_columns[18][2] = {{0.8, 0.7}, {0.8, 0.5}, {0.8, 0.3}, {0.8, 0.1}, {0.7, 0.7}, {0.7, 0.5},
                                           {0.7, 0.3}, {0.7, 0.1}, {0.5, 0.5}, {0.5, 0.3}, {0.5, 0.1}, {0.3, 0.5},
                                           {0.3, 0.3}, {0.3, 0.1}, {0.1, 0.5}, {0.1, 0.3}, {0.1, 0.1}, {0.0, 0.0}};

// Both ends belong to the sum: 0 to 8 is the lower hemisphere, 9 to 17 the upper. 64 bits hold
// eighteen full 32-bit values.
std::int64_t zone_sum(const IesPhotometricSummary& s, int first, int last) {
    std::int64_t sum = 0;
    for (int z = first; z <= last; ++z) sum += s.zonal_lumens[z];
    return sum;
}

}  // namespace

bool SummarizeIesPhotometry(const IesPhotometry& r, IesPhotometricSummary& s) {
    // The clearing makes unmatched grid cells and zones read as 0. On a false return the summary
    // stays as far as it was filled.
    std::memset(&s, 0, sizeof s);
    bool plane_present[9] = {}, angle_present[37] = {};
    for (std::int32_t& p : s.plane_map) p = -1;
    for (std::int32_t& a : s.angle_map) a = -1;
    const std::int32_t nh = static_cast<std::int32_t>(r.horizontal_angles.size());
    const std::int32_t nv = static_cast<std::int32_t>(r.vertical_angles.size());
    if (r.candela.size() != static_cast<std::size_t>(nh)) return false;

    for (int p = 0; p < 9; ++p)
        for (std::int32_t h = 0; h < nh; ++h)
            if (std::fabs(22.5 * p - r.horizontal_angles[h]) < 1) {
                ++s.match_count;
                s.plane_map[p] = h;
                plane_present[p] = true;
            }
    for (int a = 0; a < 37; ++a)
        for (std::int32_t v = 0; v < nv; ++v)
            if (std::fabs(5.0 * a - r.vertical_angles[v]) < 1) {
                s.angle_map[a] = v;
                angle_present[a] = true;
            }
    // One complete hemisphere in 5 degree steps is enough. Index 18 is 90 degrees and is required
    // of both.
    bool lower = true, upper = true;
    for (int a = 0; a <= 18; ++a) lower = lower && angle_present[a];
    for (int a = 18; a <= 36; ++a) upper = upper && angle_present[a];
    if (!lower && !upper) return false;

    for (int p = 0; p < 9; ++p) {
        if (!plane_present[p]) continue;
        const std::vector<float>& row = r.candela[s.plane_map[p]];
        for (int a = 0; a < 37; ++a)
            if (angle_present[a] && static_cast<std::size_t>(s.angle_map[a]) < row.size())
                s.candela_grid[p][a] = truncated(double(row[s.angle_map[a]]) * r.candela_multiplier);
    }
    // The averages divide by the matches, the percentages by both lumen totals.
    if (s.match_count == 0) return false;
    std::int64_t average[37] = {};
    for (int a = 0; a < 37; ++a) {
        if (!angle_present[a]) continue;
        std::int64_t sum = 0;
        for (int p = 0; p < 9; ++p)
            if (plane_present[p]) sum += s.candela_grid[p][a];
        // Integer division, so the average is cut towards zero like the grid values it is made
        // from.
        average[a] = sum / s.match_count;
    }
    s.lamp_lumens = double(r.lamp_count) * r.lumens_per_lamp;
    std::int64_t luminaire = 0;
    for (int z = 0; z < 18; ++z) {
        if (!angle_present[2 * z + 1]) continue;
        // Zone z runs from 10z to 10z + 10 degrees, and the average at its middle stands for all
        // of it, times the solid angle of the band. With 1000 candela at 5 degrees, zone 0 gets
        // 1000 x 6.283185 x (1 - 0.984808), cut to 95 lumens.
        s.zonal_lumens[z] =
            truncated(double(average[2 * z + 1]) * 6.283185308 * (zone_cosines[2 * z] - zone_cosines[2 * z + 2]));
        luminaire += s.zonal_lumens[z];
    }
    // Both totals are divisors below. The negated comparison also stops a NaN.
    if (luminaire == 0 || !(s.lamp_lumens > 0) || !std::isfinite(s.lamp_lumens)) return false;
    s.efficiency = double(luminaire) * 100 / s.lamp_lumens;
    // First and last zone of each cumulative range, both included: {9, 11} is 90 to 120 degrees.
    const int spans[9][2] = {{0, 2}, {0, 3}, {0, 5}, {0, 8}, {9, 11}, {9, 12}, {9, 14}, {9, 17}, {0, 17}};
    for (int i = 0; i < 9; ++i) {
        std::int64_t sum = zone_sum(s, spans[i][0], spans[i][1]);
        s.cumulative_lumens[i] = truncated(double(sum));
        s.percent_lamp[i] = truncated(double(sum) * 100 / s.lamp_lumens);
        s.percent_luminaire[i] = truncated(double(sum * 100 / luminaire));
    }
    // Entry 7 is the range from 90 to 180 degrees, the upward share in whole percent. A share of
    // 39 gives class 1 and a share of 40 gives class 2.
    const std::int32_t u = s.percent_luminaire[7];
    s.luminaire_class = u <= 9 ? 0 : u <= 39 ? 1 : u <= 59 ? 2 : u <= 89 ? 3 : 4;
    // Must come after the zones and the lamp lumens are stored, as the coefficients are computed
    // from those two. A coefficient of 0.657 is stored as 65.
    for (int ratio = 0; ratio <= 10; ++ratio)
        for (int c = 0; c < 18; ++c)
            s.utilization[ratio][c] = truncated(
                CoefficientOfUtilization(s, ratio, utilization_columns[c][1], utilization_columns[c][0], 0.2) * 100);
    return true;
}

// R is the room cavity ratio; pw, pc and pf are the reflectances of wall, ceiling and floor as
// fractions. The summary's lamp_lumens must not be zero.
double CoefficientOfUtilization(const IesPhotometricSummary& s, double R, double pw, double pc, double pf) {
    // The formulas divide by one minus a reflectance, which vanishes for a perfect reflector.
    if (pw > 0.999 || pc > 0.999 || pf > 0.999) return 0;
    const double lamp = s.lamp_lumens;
    const double fd = double(zone_sum(s, 0, 8)) / lamp;
    const double fu = double(zone_sum(s, 9, 17)) / lamp;
    // The general formula divides by R, so a room without wall height has its own form, where
    // light passes only between ceiling and floor. With fd 0.6, fu 0.2, pc 0.8 and pf 0.2 it gives
    // 0.76 / 0.84, about 0.905.
    if (R < 0.001) return (fd + pc * fu) / (1 - pc * pf);
    static const double A[9] = {0, 0.041, 0.07, 0.1, 0.136, 0.19, 0.315, 0.64, 2.1};
    static const double B[9] = {0, 0.98, 1.05, 1.12, 1.16, 1.25, 1.25, 1.25, 0.8};
    double d = 0;
    // Adds up the downward lumens that reach the work plane directly. The share falls with the
    // ratio and with the zone's angle: at R = 5 zone 1 keeps about 0.82 and zone 8 about 0.0005,
    // while zone 0 keeps all.
    for (int z = 0; z < 9; ++z) d += std::exp(-A[z] * std::pow(R, B[z])) * s.zonal_lumens[z];
    // As a fraction of the downward lumens; the test avoids a division by zero for a luminaire
    // that shines only upward.
    const double g = fd > 0.001 ? d / (fd * lamp) : d;
    // Close to 1 for a flat room (0.999 as R goes to 0) and smaller as the room gets taller.
    const double f = 0.026 + 0.503 * std::exp(-0.27 * R) + 0.47 * std::exp(-0.119 * R);
    const double c1 = (1 - pw) * (1 - f * f) * R / (2.5 * pw * (1 - f * f) + R * f * (1 - pw));
    const double c2 = (1 - pc) * (1 + f) / (1 + pc * f);
    const double c3 = (1 + f) * (1 - pf) / (1 + f * pf);
    const double c0 = c1 + c2 + c3;
    // Three parts: light by way of the walls, which drops out when pw is 0, upward light returned
    // by the ceiling, and direct light raised by reflections between the surfaces.
    return 2.5 * pw * c1 * c3 * (1 - g) * fd / (R * (1 - pw) * (1 - pf) * c0) +
           pc * c2 * c3 * fu / ((1 - pc) * (1 - pf) * c0) +
           g * fd * (1 - pf * c3 * (c1 + c2) / ((1 - pf) * c0)) / (1 - pf);
}
