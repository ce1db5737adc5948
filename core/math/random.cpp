#include "core/math/random.h"

#include <atomic>
#include <cmath>

namespace x {

// Constant-initialised, so that it is seeded even for code that runs during the
// static initialisation of other files and libraries.
#if defined(__clang__)
#define OXEL_CONSTINIT [[clang::require_constant_initialization]]
#elif defined(__GNUC__) && __GNUC__ >= 10
#define OXEL_CONSTINIT __constinit
#else
#define OXEL_CONSTINIT
#endif
OXEL_CONSTINIT MersenneTwisterState GlobalRandom{5489};

// --- MT19937 ---

void MersenneTwisterState::seed_by_array(const std::uint32_t* values, std::size_t count) {
    seed(19650218u);
    std::uint32_t i = 1;
    std::size_t j = 0;
    std::size_t steps = count > word_count ? count : word_count;
    for (; steps; --steps) {
        words[i] = (words[i] ^ ((words[i - 1] ^ (words[i - 1] >> 30)) * 1664525u)) +
                   (count ? values[j] : 0u) + static_cast<std::uint32_t>(j);
        ++i;
        ++j;
        if (i >= word_count) {
            words[0] = words[word_count - 1];
            i = 1;
        }
        if (j >= count) j = 0;
    }
    for (steps = word_count - 1; steps; --steps) {
        words[i] = (words[i] ^ ((words[i - 1] ^ (words[i - 1] >> 30)) * 1566083941u)) - i;
        ++i;
        if (i >= word_count) {
            words[0] = words[word_count - 1];
            i = 1;
        }
    }
    words[0] = 0x80000000u;
    next_index = word_count;
}

void MersenneTwisterState::regenerate() {
    constexpr std::uint32_t shift = 397, upper = 0x80000000u, lower = 0x7fffffffu;
    auto twist = [](std::uint32_t a, std::uint32_t b) {
        std::uint32_t y = (a & upper) | (b & lower);
        return (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
    };
    std::uint32_t i = 0;
    for (; i < word_count - shift; ++i) words[i] = words[i + shift] ^ twist(words[i], words[i + 1]);
    for (; i < word_count - 1; ++i)
        words[i] = words[i + shift - word_count] ^ twist(words[i], words[i + 1]);
    words[word_count - 1] = words[shift - 1] ^ twist(words[word_count - 1], words[0]);
    next_index = 0;
}

// --- the plain generator ---

bool random::set_dimensions(unsigned) { return true; }
bool random::set_sample_count(unsigned) { return true; }
bool random::next_sample() {
    pending_.clear();
    return true;
}
void random::set_recorder(deque* recorder) { recorder_ = recorder; }
bool random::seed(std::uint32_t s) {
    GlobalRandom.seed(s);
    return true;
}
int random::kind() const { return 0; }
float random::next() { return draw_from(GlobalRandom); }
int random::reserved() const { return 0; }

bool MersenneTwisterRandom::seed(std::uint32_t s) {
    state_.seed(s);
    return true;
}

void MersenneTwisterRandom::Refill() {
    state_.regenerate();
    for (std::uint32_t i = 0; i < MersenneTwisterState::word_count; ++i)
        outputs_[i] = MersenneTwisterState::unit(MersenneTwisterState::temper(state_.words[i]));
}

float MersenneTwisterRandom::NextOfNewBlock() {
    Refill();
    const float value = outputs_[state_.next_index++];
    return recorder_ ? Recorded(value) : value;
}

float MersenneTwisterRandom::Recorded(float value) {
    recorder_->push_back(value);
    return value;
}

// --- prime tables ---

namespace {

// The primes the Halton and Hammersley tables can hold: far more dimensions than a
// sampler could use, and a bound on what a request can cost.
constexpr std::size_t prime_capacity = 8192;

struct PrimeList {
    std::uint32_t primes[prime_capacity];
    PrimeList() {
        std::size_t n = 0;
        for (std::uint32_t c = 2; n < prime_capacity; ++c)
            if (is_prime(c)) primes[n++] = c;
    }
    static bool is_prime(std::uint32_t c) {
        auto limit = static_cast<std::uint32_t>(std::sqrt(static_cast<double>(c)) + 0.1);
        if (limit < 2) return true;
        if (c % 2 == 0) return false;
        for (std::uint32_t d = 3; d <= limit; ++d)
            if (c % d == 0) return false;
        return true;
    }
};

// Filled on first use; immutable afterwards, so any thread may read it.
const std::uint32_t* prime_list() {
    static const PrimeList list;
    return list.primes;
}

// A process-wide table is the first `count` primes of the list. It only grows, and
// raising the count is one atomic step, so concurrent generators never race.
class PrimeTable {
public:
    // Extends the table to at least n primes; false when n is beyond the list.
    bool extend(std::size_t n) {
        if (n > prime_capacity) return false;
        prime_list();
        std::size_t current = count_.load();
        while (current < n && !count_.compare_exchange_weak(current, n)) {
        }
        return true;
    }
    // The running index a generator starts at: the largest prime + 1 (1 while
    // the table is empty).
    std::uint32_t start_index() const {
        std::size_t n = count_.load();
        return n ? prime_list()[n - 1] + 1 : 1;
    }

private:
    std::atomic<std::size_t> count_{0};
};

PrimeTable halton_primes;
PrimeTable hammersley_primes;

// The base-b digits of k mirrored behind the radix point, summed in extended
// precision.
float radical_inverse(std::uint32_t k, std::uint32_t base) {
    const long double step = 1.0L / base;
    long double factor = step, sum = 0;
    for (; k; k /= base, factor *= step) {
        std::uint32_t digit = k % base;
        if (digit) sum += digit * factor;
    }
    return static_cast<float>(sum);
}

template <class T>
void set_count(array<T>& a, std::size_t n) {
    if (n > a.capacity()) a.set_capacity(n, a.count());
    a.set_count(n);
}

}  // namespace

// --- Halton ---

bool HaltonRandom::set_dimensions(unsigned n) {
    if (!halton_primes.extend(n)) return false;
    set_count(coordinates_, n);
    index_ = halton_primes.start_index();
    return true;
}

bool HaltonRandom::next_sample() {
    pending_.clear();
    const std::uint32_t* primes = prime_list();
    std::size_t n = coordinates_.count();
    for (std::size_t i = 0; i < n; ++i) coordinates_[i] = radical_inverse(index_, primes[i]);
    ++index_;
    for (std::size_t i = 0; i < n; ++i) pending_.push_back(coordinates_[i]);
    return true;
}

// --- Hammersley ---

bool HammersleyRandom::set_dimensions(unsigned n) {
    // n = 0 would ask for 2^32 - 1 radical-inverse dimensions.
    if (n == 0 || !hammersley_primes.extend(n - 1)) return false;
    set_count(coordinates_, n - 1);
    index_ = hammersley_primes.start_index();
    return true;
}

bool HammersleyRandom::set_sample_count(unsigned n) {
    sample_count_ = n;
    produced_ = 0;
    return true;
}

bool HammersleyRandom::next_sample() {
    pending_.clear();
    std::uint32_t i = produced_;
    // Past the last point (i + 0.5) / N would exceed 1: queue nothing, so that the
    // draws come fresh from GlobalRandom.
    if (i >= sample_count_) return false;
    pending_.push_back(static_cast<float>((i + 0.5) / sample_count_));
    produced_ = i + 1;
    const std::uint32_t* primes = prime_list();
    std::size_t n = coordinates_.count();
    for (std::size_t d = 0; d < n; ++d) coordinates_[d] = radical_inverse(index_, primes[d]);
    ++index_;
    for (std::size_t d = 0; d < n; ++d) pending_.push_back(coordinates_[d]);
    return true;
}

// --- Sobol ---

namespace {

// ACM TOMS Algorithm 659: per dimension the primitive polynomial (leading and
// constant terms included) and its degree.
constexpr struct {
    std::uint32_t poly, degree;
} sobol_polynomials[SobolRandom::max_dimensions] = {
    {1, 0},   {3, 1},   {7, 2},   {11, 3},  {13, 3},  {19, 4},  {25, 4},  {37, 5},
    {59, 5},  {47, 5},  {61, 5},  {55, 5},  {41, 5},  {67, 6},  {97, 6},  {91, 6},
    {109, 6}, {103, 6}, {115, 6}, {131, 7}, {193, 7}, {137, 7}, {145, 7}, {143, 7},
    {241, 7}, {157, 7}, {185, 7}, {167, 7}, {229, 7}, {171, 7}, {213, 7}, {191, 7},
    {253, 7}, {203, 7}, {211, 7}, {239, 7}, {247, 7}, {285, 8}, {369, 8}, {299, 8},
};

// Algorithm 659's VINIT: row k - 1 holds m_k of every dimension whose degree is k
// or more (0 elsewhere).
constexpr std::uint32_t sobol_initial[8][SobolRandom::max_dimensions] = {
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
     1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 1, 3, 1, 3, 1, 3, 3, 1, 3, 1, 3, 1, 3, 1, 1, 3, 1, 3,
     1, 3, 1, 3, 3, 1, 3, 1, 3, 1, 3, 1, 1, 3, 1, 3, 1, 3, 1, 3},
    {0, 0, 0, 7, 5, 1, 3, 3, 7, 5, 5, 7, 7, 1, 3, 3, 7, 5, 1, 1,
     5, 3, 3, 1, 7, 5, 1, 3, 3, 7, 5, 1, 1, 5, 7, 7, 5, 1, 3, 3},
    {0, 0, 0, 0, 0, 1, 7, 9, 13, 11, 1, 3, 7, 9, 5, 13, 13, 11, 3, 15,
     5, 3, 15, 7, 9, 13, 9, 1, 11, 7, 5, 15, 1, 15, 11, 5, 3, 1, 7, 9},
    {0, 0, 0, 0, 0, 0, 0, 9, 3, 27, 15, 29, 21, 23, 19, 11, 25, 7, 13, 17,
     1, 25, 29, 3, 31, 11, 5, 23, 27, 19, 21, 5, 1, 17, 13, 7, 15, 9, 31, 9},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 37, 33, 7, 5, 11, 39, 63,
     27, 17, 15, 23, 29, 3, 21, 13, 31, 25, 9, 49, 33, 19, 29, 11, 19, 27, 15, 25},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 13,
     33, 115, 41, 79, 17, 29, 119, 75, 73, 105, 7, 59, 65, 21, 3, 113, 61, 89, 45, 107},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 23, 39},
};

// The tables agree with themselves: each degree is the polynomial's, and the
// initial m_k are odd, below 2^k, and given exactly up to the degree.
constexpr bool sobol_tables_consistent() {
    for (int j = 0; j < SobolRandom::max_dimensions; ++j) {
        std::uint32_t poly = sobol_polynomials[j].poly, s = sobol_polynomials[j].degree;
        if ((poly >> s) != 1 || (poly & 1) == 0) return false;
        for (std::uint32_t k = 1; k <= 8; ++k) {
            std::uint32_t m = sobol_initial[k - 1][j];
            if (k <= s ? (m % 2 == 0 || m >= (1u << k)) : m != 0) return false;
        }
    }
    return true;
}
static_assert(sobol_tables_consistent(), "Sobol tables");

}  // namespace

bool SobolRandom::set_dimensions(unsigned n) {
    if (n == 0) return false;
    int d = n > static_cast<unsigned>(max_dimensions) ? max_dimensions : static_cast<int>(n);
    dimensions_ = d;
    for (int k = 1; k <= bits; ++k) directions_[k - 1][0] = 1u << (bits - k);
    for (int j = 1; j < d; ++j) {
        const std::uint32_t poly = sobol_polynomials[j].poly;
        const int s = static_cast<int>(sobol_polynomials[j].degree);
        std::uint32_t m[bits + 1] = {};
        for (int k = 1; k <= s; ++k) m[k] = sobol_initial[k - 1][j];
        for (int k = s + 1; k <= bits; ++k) {
            std::uint32_t v = m[k - s];
            for (int i = 1; i <= s; ++i)
                if ((poly >> (s - i)) & 1u) v ^= m[k - i] << i;
            m[k] = v;
        }
        for (int k = 1; k <= bits; ++k) directions_[k - 1][j] = m[k] << (bits - k);
    }
    counter_ = 0;
    scale_ = 0x1p-31;
    for (std::uint32_t& v : last_) v = 0;
    return true;
}

bool SobolRandom::next_sample() {
    pending_.clear();
    // Position, from 1, of the counter's lowest zero bit.
    int c = 1;
    for (std::uint32_t k = counter_; k & 1u; k >>= 1) ++c;
    if (c > bits) return false;
    for (int j = 0; j < dimensions_; ++j) {
        last_[j] ^= directions_[c - 1][j] & 0x7fffffffu;
        pending_.push_back(static_cast<float>(last_[j] * scale_));
    }
    ++counter_;
    return true;
}

// --- Latin hypercube ---

bool LatinHypercubeRandom::set_dimensions(unsigned n) {
    // n = 0 would ask for 2^32 - 1 strata lists.
    if (n == 0) return false;
    std::size_t before = strata_.count();
    set_count(strata_, n - 1);
    // Lists that come into use in the middle of a point set hold no strata for
    // it: start the set over rather than read past them.
    if (n - 1 > before && produced_ < sample_count_) refill_strata();
    return true;
}

bool LatinHypercubeRandom::set_sample_count(unsigned n) {
    sample_count_ = n;
    refill_strata();
    return true;
}

void LatinHypercubeRandom::refill_strata() {
    for (array<std::uint32_t>& list : strata_) {
        set_count(list, sample_count_);
        for (std::uint32_t i = 0; i < sample_count_; ++i) list[i] = i;
    }
    produced_ = 0;
}

bool LatinHypercubeRandom::next_sample() {
    pending_.clear();
    std::uint32_t i = produced_;
    // Past the last point every list is used up: queue nothing, so that the draws
    // come fresh from GlobalRandom.
    if (i >= sample_count_) return false;
    const std::uint32_t n = sample_count_;
    pending_.push_back(static_cast<float>((i + 0.5) / n));
    const std::uint32_t remaining = n - i;
    for (array<std::uint32_t>& list : strata_) {
        float u = GlobalRandom.next();
        auto k = static_cast<std::uint32_t>(u * static_cast<float>(remaining));
        if (k >= remaining) k = remaining - 1;
        pending_.push_back(static_cast<float>((list[k] + 0.5) / n));
        list[k] = list[list.count() - 1];
        list.set_count(list.count() - 1);
    }
    produced_ = i + 1;
    return true;
}

// --- samplers ---

namespace {
constexpr float two_pi = 6.2831855f;
}

vec3 sample_sphere(random& generator, float radius) {
    float u1 = generator.next();
    float u2 = generator.next();
    float phi = two_pi * u1;
    float z = 2 * u2 - 1;
    float rho = radius * std::sqrt(1 - z * z);
    return {rho * std::cos(phi), rho * std::sin(phi), radius * z};
}

disk_point sample_disk(random& generator, float radius) {
    float u1 = generator.next();
    float u2 = generator.next();
    float phi = two_pi * u1;
    float rho = radius * std::sqrt(u2);
    return {rho * std::cos(phi), rho * std::sin(phi)};
}

vec3 random_direction(random& generator) {
    float u1 = generator.next();
    float u2 = generator.next();
    float phi = two_pi * u1;
    float z = 2 * u2 - 1;
    float rho = std::sqrt(1 - z * z);
    return {rho * std::cos(phi), rho * std::sin(phi), z};
}

vec3 sample_hemisphere(random& generator) {
    float u1 = generator.next();
    float u2 = generator.next();
    float phi = two_pi * u1;
    float z = u2 > small_positive ? u2 : small_positive;
    float rho = std::sqrt(1 - z * z);
    return {rho * std::cos(phi), rho * std::sin(phi), z};
}

vec3 sample_cosine_hemisphere(random& generator) {
    float u1 = generator.next();
    float u2 = generator.next();
    float phi = two_pi * u1;
    float v = u2 > small_positive ? u2 : small_positive;
    float rho = std::sqrt(1 - v);
    float z = std::sqrt(v);
    return {rho * std::cos(phi), rho * std::sin(phi), z};
}

vec3 sample_cone(random& generator, float width) {
    float u1 = generator.next();
    float u2 = generator.next();
    // Six bands of u2, read up and down in turn: the height stays uniform.
    float t = 6 * u2;
    int k = static_cast<int>(t);
    float f = t - static_cast<float>(k);
    float s = (k & 1) ? f : 1 - f;
    float phi = ((k & 1) && (k & 2)) ? two_pi * (u1 + 0.5f) : two_pi * u1;
    float z = 1 - s * width;
    float rho = std::sqrt(1 - z * z);
    return {rho * std::cos(phi), rho * std::sin(phi), z};
}

vec3 sample_cone_uniform(random& generator, float width) {
    float u1 = generator.next();
    float u2 = generator.next();
    float phi = two_pi * u1;
    float z = 1 - u2 * width;
    float s2 = 1 - z * z;
    float rho = s2 > 0 ? std::sqrt(s2) : 0.0f;
    return {std::cos(phi) * rho, std::sin(phi) * rho, z};
}

}  // namespace x
