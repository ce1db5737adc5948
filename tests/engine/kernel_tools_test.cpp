// The kernel's developer tools: the modules manual (what it lists, in which order,
// its texts escaped, the page well formed, failures that write nothing) and the
// benchmarks (on a closed box every segment hits, so the hit count is the ray count;
// the octree and the raw environment agree; the counts, the draws and the failures).
#include "core/kinds/render/ray_tracer.h"
#include "core/math/random.h"
#include "core/object/objectstack.h"
#include "engine/kernel/kernel.h"
#include "engine/registry/builtin_modules.h"
#include "engine/registry/linker.h"
#include "engine/scene/model.h"
#include "engine/scene/scene.h"

#include "render_doubles.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Oxel::Handle;
using Oxel::Kernel;

// The log's text written since the last call.
struct LogReader {
    // Not owned: the log belongs to the kernel it was given to, so the reader must not be used
    // after that kernel is gone.
    testing_render::RecordingLog* log;
    std::size_t read = 0;
    std::string take() {
        // Works on one copy of the text, so read moves on by exactly what was seen. With 30
        // characters read and 50 in the log, the last 20 are returned.
        const std::string all = log->text();
        std::string fresh = all.substr(read);
        read = all.size();
        return fresh;
    }
};

// A module whose every text holds markup.
class MarkupModule : public Oxel::Object {
public:
    // The number of the material kind, the same as in markup_record below; the manual groups and
    // numbers modules by it.
    int GetModuleType() const override { return 16; }
    x::string GetModuleName() const override { return x::string("Odd <b>\"&\" Material"); }
    Oxel::StringList GetCommandNames(Oxel::ObjectStack*) override {
        Oxel::StringList c;
        c.push_back(x::string("Run <script>alert(1)</script>"));
        return c;
    }
    Oxel::StringList GetParameterNames(Oxel::ObjectStack*) override {
        Oxel::StringList p;
        p.push_back(x::string("Mode <b>"));
        p.push_back(x::string("Plain"));
        return p;
    }
    // Two parameters for two layouts: "Plain" is an integer with no help and no choices, while the
    // other is a text with markup and has both.
    bool GetParameter(const x::string& name, x::any& value, Oxel::ObjectStack*) override {
        value = name == "Plain" ? x::any(3) : x::any(x::string("a<b>&\"c"));
        return true;
    }
    x::string GetParameterHelp(const x::string& name, Oxel::ObjectStack*) override {
        return x::string(name == "Plain" ? "" : "Help with <i>markup</i> & \"quotes\"");
    }
    Oxel::ValueList GetParameterChoices(const x::string& name, Oxel::ObjectStack*) override {
        Oxel::ValueList v;
        if (name == "Plain") return v;
        v.push_back(x::any(x::string("<b>")));
        v.push_back(x::any(x::string("x & \"y\"")));
        return v;
    }
};

Oxel::ModuleRecord markup_record() {
    Oxel::ModuleRecord r;
    // The return type is spelled out because the lambda would otherwise return a MarkupModule
    // pointer, which makes it a function of another type.
    r.create = []() -> Oxel::Object* { return new MarkupModule; };
    r.name = [] { return "Odd <b>\"&\" Material"; };
    r.type = 16;
    return r;
}

// A tracer that holds its render until told: a render under way.
class HeldTracer : public Oxel::RayTracer {
public:
    // Signals that it has begun, then yields until released. Whoever starts it must set release,
    // or the rendering thread does not end.
    bool Render(x::float_image&) override {
        started = true;
        while (!release) std::this_thread::yield();
        return true;
    }
    // Atomic because each flag is written on one thread while the other waits on it.
    std::atomic<bool> started{false}, release{false};
};

// Counts the numbers drawn.
class CountingRandom : public x::MersenneTwisterRandom {
public:
    // Passes the generator's own number on unchanged, so counting does not alter what is sampled.
    float next() override {
        ++draws;
        return MersenneTwisterRandom::next();
    }
    long draws = 0;
};

// A kernel with the built-in modules, their defaults installed and a log that can be read. The
// tests start from here and add a scene.
struct Engine {
    // The bare pointer stays usable after the kernel's handle takes the log over. The reader is
    // set up from it, which works because log is declared before reader.
    Engine() : log(new testing_render::RecordingLog), reader{log} {
        linker = x::iconnector<Oxel::Linker>::owning(new Oxel::Linker);
        kernel = std::make_unique<Kernel>(linker, x::iconnector<x::Log>::owning(log));
        x::Log quiet;
        // Registration writes to a log of its own, so its messages do not mix with what the tests
        // read.
        Oxel::RegisterBuiltinModules(*linker, quiet);
        linker->SetKernel(kernel.get());
        // Comes after registration, since the defaults are taken from the registry; this is where
        // the active environment of the benchmarks comes from.
        kernel->SetDefaultModules();
    }
    // Runs before the members are destroyed, so the modules are detached while both the linker and
    // the kernel still exist.
    ~Engine() { linker->SetKernel(nullptr); }
    // Returns a bare pointer that the caller has to put into a handle.
    Oxel::Object* make(const char* name, int type) { return linker->NewObject(linker->FindModule(x::string(name), type)); }

    // A scene of closed boxes [c, c + 2]^3 (twelve triangles each), made active.
    Oxel::Scene& boxes(std::initializer_list<float> corners) {
        auto scene = x::iconnector<Oxel::Scene>::owning(new Oxel::Scene);
        for (float c : corners) {
            x::array<x::vec3> v;
            // The three bits of i pick the corner: bit 0 moves x, bit 1 moves y and bit 2 moves z,
            // by 2 each. For i = 5 that is (c + 2, c, c + 2).
            for (int i = 0; i < 8; ++i) v.push_back(x::vec3(c + 2 * (i & 1), c + (i & 2), c + (i & 4) / 2));
            x::array<std::uint32_t> f;
            // Thirty-six indices, three to a triangle and two triangles to a side, in the order
            // bottom and top in z, then both sides in y, then both in x. With a side left out,
            // segments could escape and the hit counts below would no longer hold.
            for (std::uint32_t i : {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4, 2, 6, 7, 2, 7, 3, 0, 4, 6, 0,
                                    6, 2, 1, 3, 7, 1, 7, 5})
                f.push_back(i);
            Handle mesh = Handle::owning(make("Triangular Mesh", Oxel::type_surface));
            EXPECT_TRUE(mesh->SetParameterByPath(x::string("Vertex List"), x::any::pointer(&v), nullptr));
            EXPECT_TRUE(mesh->SetParameterByPath(x::string("Index List"), x::any::pointer(&f), nullptr));
            auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
            model->surface = mesh;
            scene->models.push_back(model);
        }
        // The local handle ends with this function, so the returned reference relies on the kernel
        // holding the scene. Making another scene active can end it.
        kernel->SetActiveScene(scene);
        return *scene;
    }
    std::string manual(const std::string& path) {
        // An EXPECT in a helper that returns a value, where an ASSERT is not allowed. If the write
        // fails, the test is marked and the text read may be empty.
        EXPECT_TRUE(kernel->WriteModulesManual(x::string(path.c_str())));
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    testing_render::RecordingLog* log;
    LogReader reader;
    x::iconnector<Oxel::Linker> linker;
    // Declared after the linker, so the kernel is destroyed first.
    std::unique_ptr<Kernel> kernel;
};

struct Folder {
    // The path is empty when no folder could be made, and otherwise ends in a slash, so file names
    // can be appended directly.
    Folder() : made(new_scratch_folder("oxel-tools")), path(made.empty() ? made : made + "/") {}
    ~Folder() {
        // Skipped when no folder was made, so the command always has a name to work on.
        if (!made.empty()) std::system(("rm -rf '" + made + "'").c_str());
    }
    // Lists hidden files as well, so a temporary file left behind by a failed write would show.
    // Names come sorted, one to a line, since the output goes to a pipe.
    std::string listing() const {
        std::string text;
        FILE* pipe = ::popen(("ls -A '" + path + "'").c_str(), "r");
        char buffer[1024];
        std::size_t got;
        while (pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
        if (pipe) ::pclose(pipe);
        return text;
    }
    // The order matters: path is built from made.
    std::string made, path;
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Moves on by one character and not by the length of the match, so overlapping matches are
    // counted too.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The checker's complaints about the page; empty when it is well formed.
std::string html_check(const std::string& path) {
    std::string text;
    // Errors are joined to the normal output, because that is the stream popen reads.
    FILE* pipe = ::popen(("xmllint --html --noout '" + path + "' 2>&1").c_str(), "r");
    char buffer[4096];
    std::size_t got;
    while (pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    const int status = pipe ? ::pclose(pipe) : -1;
    // A failure without any output must not pass for a clean page, so it gets a text of its own.
    if (status != 0 && text.empty()) text = "xmllint did not run";
    return text;
}

// --- the manual ---

TEST(ModulesManual, ListsEveryModuleByTypeInRegistryOrder) {
    Engine e;
    Folder folder;
    const std::string page = e.manual(folder.path + "m.html");
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(page.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\n<HTML>\n<HEAD>\n", 0), 0u);
    EXPECT_NE(page.find("CONTENT=\"text/html; charset=utf-8\""), std::string::npos);
    EXPECT_NE(page.find("<META NAME=\"Author\" CONTENT=\"Quarimond\">\n"), std::string::npos);
    EXPECT_NE(page.find("<TITLE>Oxel Modules Manual</TITLE>\n"), std::string::npos);
    EXPECT_NE(page.find("<h1>Oxel Modules Manual</h1>\n"), std::string::npos);
    // The index opens with the environments.
    EXPECT_NE(page.find("</td></tr></table>\n<ul>\n<b><a href=#2>Environment Modules</a></b>\n"
                        "<ul><a href=#2_0>Octree Environment</a></ul>\n<ul><a href=#2_1>Raw Environment</a></ul>\n"),
              std::string::npos)
        << page.substr(0, 800);
    EXPECT_NE(page.find("<b><a href=#11>Scene Modules</a></b>\n<ul><a href=#11_0>Default Scene</a></ul>\n</ul>\n"),
              std::string::npos);
    // Types 9 and 10 have no heading in the index, which shows that kinds without modules are left
    // out.
    EXPECT_EQ(page.find("href=#9>"), std::string::npos);
    EXPECT_EQ(page.find("href=#10>"), std::string::npos);
    // The closing text is 16 characters long. The size is checked first, because a shorter page
    // would make the subtraction wrap round.
    EXPECT_TRUE(page.size() > 20 && page.substr(page.size() - 16) == "</BODY>\n</HTML>\n");

    // Every module of types 2 to 27, each once in the index and once as a section,
    // in the registry's order; no template module.
    const Oxel::Linker& linker = *e.linker;
    // The position of the previous index line. Every line has to be found after it, which is what
    // checks the order across and within the types.
    std::size_t entries = 0, last = 0;
    for (int t = 2; t <= 27; ++t) {
        int n = 0;
        // The search starts from -1 and ends with -1. n counts within one type, so the second
        // environment gets the anchor "2_1".
        for (int i = linker.NextModule(t, -1); i != -1; i = linker.NextModule(t, i), ++n) {
            const std::string anchor = std::to_string(t) + "_" + std::to_string(n);
            Handle made = Handle::owning(linker.NewObject(i));
            // The name goes in as it is, so this holds for names without markup; escaping has a
            // test of its own.
            const std::string line = "<ul><a href=#" + anchor + ">" + made->GetModuleName().c_str() + "</a></ul>\n";
            const std::size_t at = page.find(line);
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_GT(at, last) << line;
            last = at;
            EXPECT_EQ(count_of(page, "<h3><a name=" + anchor + ">"), 1u) << anchor;
            ++entries;
        }
    }
    // Compared with the number found above, so the page has no entries beyond those of the
    // registry.
    EXPECT_EQ(count_of(page, "<ul><a href=#"), entries);
    EXPECT_EQ(count_of(page, "<h3><a name="), entries);
    for (int i = 0; i < linker.GetModuleCount(); ++i) {
        // Types above 0xFFFF mark the template modules, which must not have an index line.
        if (linker.GetModuleType(i) > 0xFFFF) {
            EXPECT_EQ(page.find(std::string(">") + linker.GetModuleName(i) + "</a></ul>"), std::string::npos)
                << linker.GetModuleName(i);
        }
    }

    // The octree's first parameter, with its help; a parameter without help or
    // choices has no inner table; choices follow "Possible Values: ".
    const std::string octree = page.substr(page.find("<h3><a name=2_0>Octree Environment</a></h3>"));
    const std::size_t max = octree.find("<u><i>Max Objects per Cell</i></u> : Integer (default: 20)"
                                        "<table border=0 cellpadding=0 cellspacing=0 width=640><tr><td>\n"
                                        "This indicates the maximum number");
    EXPECT_NE(max, std::string::npos) << octree.substr(0, 1500);
    EXPECT_EQ(html_check(folder.path + "m.html"), "");
}

TEST(ModulesManual, TextsFromModulesAreEscaped) {
    Engine e;
    // Registered after the engine was set up: the manual reads the registry at the time it is
    // written.
    e.linker->RegisterModule(markup_record());
    Folder folder;
    const std::string page = e.manual(folder.path + "m.html");
    const int index = e.linker->FindModule(x::string("Odd <b>\"&\" Material"), 16);
    ASSERT_GE(index, 0);
    // The last material of the registry.
    int n = 0;
    // Counts the materials ahead of this one, since its anchor is made of the type and that
    // number.
    for (int i = e.linker->NextModule(16, -1); i != index; i = e.linker->NextModule(16, i)) ++n;
    const std::string anchor = "16_" + std::to_string(n);
    EXPECT_NE(page.find("<ul><a href=#" + anchor + ">Odd &lt;b&gt;&quot;&amp;&quot; Material</a></ul>\n"),
              std::string::npos);
    // The whole section, so that nothing unescaped can hide between the parts. "Mode" has help, a
    // line break and its choices in an inner table, while "Plain" closes right after its default
    // value.
    const std::string entry =
        "<h3><a name=" + anchor + ">Odd &lt;b&gt;&quot;&amp;&quot; Material</a></h3>\n</td></tr></table>\n"
        "<ul>\n<h4><u>Commands</u></h4>\n<ul>\n<u><i>Run &lt;script&gt;alert(1)&lt;/script&gt;</i></u>\n</ul>\n</ul>\n"
        "<ul>\n<h4><u>Parameters</u></h4>\n"
        "<ul>\n<u><i>Mode &lt;b&gt;</i></u> : String (default: a&lt;b&gt;&amp;&quot;c)"
        "<table border=0 cellpadding=0 cellspacing=0 width=640><tr><td>\n"
        "Help with &lt;i&gt;markup&lt;/i&gt; &amp; &quot;quotes&quot;<br>\n"
        "Possible Values: <u>&lt;b&gt;</u> <u>x &amp; &quot;y&quot;</u> </td></tr></table>\n</ul>\n"
        "<ul>\n<u><i>Plain</i></u> : Integer (default: 3)</ul>\n</ul>\n<br>\n";
    EXPECT_NE(page.find(entry), std::string::npos) << page.substr(page.find("<h3><a name=" + anchor), 1200);
    // Covers the rest of the page as well, the index included.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(html_check(folder.path + "m.html"), "");
}

TEST(ModulesManual, AFailedWriteWritesNothing) {
    Engine e;
    Folder folder;
    // The folder "missing" is not created along the way; the listing further down would show it.
    EXPECT_FALSE(e.kernel->WriteModulesManual(x::string((folder.path + "missing/m.html").c_str())));
    // A folder in the file's place cannot be replaced: nothing is left beside it.
    ASSERT_EQ(::mkdir((folder.path + "taken").c_str(), 0700), 0);
    EXPECT_FALSE(e.kernel->WriteModulesManual(x::string((folder.path + "taken").c_str())));
    EXPECT_EQ(folder.listing(), "taken\n");
    // An existing file is replaced whole.
    std::ofstream(folder.path + "old.html") << "old";
    EXPECT_EQ(e.manual(folder.path + "old.html").rfind("<!DOCTYPE", 0), 0u);
    EXPECT_EQ(folder.listing(), "old.html\ntaken\n");
}

// --- the benchmarks ---

TEST(Benchmarks, NothingToRunOn) {
    Engine e;
    // No scene: a warning, false, the counts kept.
    float i = 1000, p = 1000, b = 1000;
    EXPECT_FALSE(e.kernel->RunBenchmarks(&i, &p, &b));
    EXPECT_EQ(e.reader.take(), "Warning: Active scene is null\n");
    e.boxes({0});
    // The scene is in place now, so what is missing is the environment alone, and the warning
    // changes with it.
    e.kernel->SetActiveEnvironment(x::iconnector<Oxel::Environment>());
    EXPECT_FALSE(e.kernel->RunBenchmarks(&i, &p, &b));
    EXPECT_EQ(e.reader.take(), "Warning: Active environment is null\n");
    // Each count is also where the seconds are returned, so an unchanged 1000 shows that nothing
    // was written on failure.
    EXPECT_EQ(i, 1000.0f);
    EXPECT_EQ(p, 1000.0f);
    EXPECT_EQ(b, 1000.0f);
    // Null counts are skipped.
    EXPECT_FALSE(e.kernel->RunBenchmarks(nullptr, nullptr, nullptr));
}

TEST(Benchmarks, EverySegmentInAClosedBoxHits) {
    Engine e;
    e.boxes({0});
    // Without bitmaps their count stays; the others hold seconds.
    float i = 1000, p = 1000, b = 1000;
    Kernel::BenchmarkResults r;
    ASSERT_TRUE(e.kernel->RunBenchmarks(&i, &p, &b, &r)) << e.log->text();
    // Both ends of a segment lie inside the closed box's bounds and every ray meets a wall, so a
    // single miss would point to a hole in the mesh or in the search.
    EXPECT_EQ(r.hits, 1000u);
    EXPECT_TRUE(r.ran[0] && r.ran[1] && !r.ran[2]);
    // The arguments went in as 1000 samples. A value below 100 shows that the count was replaced
    // by a time.
    EXPECT_GE(i, 0.0f);
    EXPECT_LT(i, 100.0f);
    EXPECT_GE(p, 0.0f);
    EXPECT_LT(p, 100.0f);
    EXPECT_EQ(b, 1000.0f);
    // Counts are truncated; only the counts given run.
    float two = 2.9f, none = -5;
    ASSERT_TRUE(e.kernel->RunBenchmarks(&two, &none, nullptr, &r));
    EXPECT_EQ(r.samples[0], 2u);
    EXPECT_EQ(r.hits, 2u);
    EXPECT_EQ(r.samples[1], 0u);
    EXPECT_FALSE(r.ran[2]);
    // A new variable, because two now holds seconds and no longer a count.
    float positions = 2.9f;
    ASSERT_TRUE(e.kernel->RunBenchmarks(nullptr, &positions, nullptr, &r));
    EXPECT_EQ(r.samples[1], 2u);
    // The environment was finished: a render builds it anew.
    EXPECT_FALSE(e.kernel->GetActiveEnvironmentHandle()->get()->IsInitialized());
    // The octree's own count agrees.
    const std::string log = e.reader.take();
    EXPECT_NE(log.find("Total Ray Tests : 1000, Intersections found : 1000\n"), std::string::npos) << log;
    // The log covers all three runs above, including the one with a negative count, which is no
    // cause for a warning.
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

// Outside the boxes' interiors some segments miss: the same count from one run to
// the next (a generator seeded anew) and from the octree and the raw environment.
TEST(Benchmarks, OneSeedOneHitCountInEveryEnvironment) {
    Engine e;
    // Three boxes apart from each other, from 0 to 2, 5 to 7 and -7.5 to -5.5 on every axis, so
    // that segments can pass between them.
    e.boxes({0, 5, -7.5f});
    std::uint32_t counts[3];
    for (int run = 0; run < 3; ++run) {
        if (run == 2) {
            // From the third run on the raw environment is active; the first two use the default
            // one, to compare a run with its repetition.
            ASSERT_TRUE(e.kernel->SetActiveEnvironment(x::iconnector<Oxel::Environment>::owning(
                dynamic_cast<Oxel::Environment*>(e.make("Raw Environment", Oxel::type_environment)))));
        }
        // Set anew in each round, because a run overwrites it with its seconds.
        float i = 20000;
        Kernel::BenchmarkResults r;
        ASSERT_TRUE(e.kernel->RunBenchmarks(&i, nullptr, nullptr, &r));
        counts[run] = r.hits;
    }
    // The two bounds make sure that there are both hits and misses. If everything hit, equal
    // counts would say little about the two searches.
    EXPECT_GT(counts[0], 1000u);
    EXPECT_LT(counts[0], 19000u);
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(counts[2], counts[0]);
    // Confirms that the third count did come from the raw environment.
    EXPECT_STREQ(e.kernel->GetActive(Kernel::environments)->GetModuleName().c_str(), "Raw Environment");
}

TEST(Benchmarks, PositionSamplingDrawsPerModel) {
    Engine e;
    for (std::size_t models : {1u, 2u}) {
        // Each round makes a new scene active, and the environment is prepared from that scene.
        Oxel::Scene& scene = models == 1 ? e.boxes({0}) : e.boxes({0, 5});
        x::iconnector<Oxel::Environment> environment = *e.kernel->GetActiveEnvironmentHandle();
        // The sampling is called directly here, without RunBenchmarks, so the test prepares the
        // environment itself and finishes it at the end of the round.
        ASSERT_TRUE(scene.PrepareEnvironment(environment));
        CountingRandom generator;
        float seconds = -1;
        ASSERT_TRUE(e.kernel->BenchmarkPositionSampling(*environment, 100, seconds, generator));
        EXPECT_GE(seconds, 0.0f);
        // A face among twelve and two surface numbers; a model index only among two.
        EXPECT_EQ(generator.draws, long(100 * (models == 1 ? 3 : 4))) << models;
        environment->Finish();
    }
    // No model: nothing runs.
    e.kernel->SetActiveScene(x::iconnector<Oxel::Scene>::owning(new Oxel::Scene));
    x::iconnector<Oxel::Environment> environment = *e.kernel->GetActiveEnvironmentHandle();
    float seconds = -1;
    CountingRandom generator;
    EXPECT_FALSE(e.kernel->BenchmarkPositionSampling(*environment, 100, seconds, generator));
    EXPECT_EQ(seconds, -1.0f);
    EXPECT_EQ(generator.draws, 0);
}

TEST(Benchmarks, BitmapLookups) {
    Engine e;
    Folder folder;
    e.boxes({0});
    x::image<x::rgb8> picture;
    ASSERT_TRUE(picture.resize(4, 4));
    ASSERT_TRUE(e.kernel->SaveBitmap(x::string((folder.path + "p.bmp").c_str()), picture));
    // Loading the file is also what enters it in the active scene's bitmaps, the list that the
    // benchmark samples and that the next check counts.
    ASSERT_FALSE(e.kernel->RetrieveBitmap(x::string((folder.path + "p.bmp").c_str())).color.empty());
    ASSERT_EQ(e.kernel->GetActiveSceneHandle()->get()->bitmaps.size(), 1u);
    CountingRandom generator;
    float seconds = -1;
    ASSERT_TRUE(e.kernel->BenchmarkBitmapSampling(1000, seconds, generator));
    EXPECT_GE(seconds, 0.0f);
    // Four numbers for each of the 1000 lookups.
    EXPECT_EQ(generator.draws, 4000);
    float b = 1000;
    Kernel::BenchmarkResults r;
    ASSERT_TRUE(e.kernel->RunBenchmarks(nullptr, nullptr, &b, &r));
    EXPECT_TRUE(r.ran[2]);
    EXPECT_LT(b, 100.0f);
}

// While a render runs, its environment is not prepared and finished under it.
TEST(Benchmarks, NotUnderARender) {
    Engine e;
    e.boxes({0});
    // The bare pointer is kept to reach the two flags after the kernel has taken the tracer over.
    auto* held = new HeldTracer;
    ASSERT_TRUE(e.kernel->SetActiveRayTracer(x::iconnector<Oxel::RayTracer>::owning(held)));
    // The render needs a thread of its own, since it does not return before release is set. Until
    // the join below only EXPECTs are used: leaving the test with the thread still joinable would
    // end the program.
    std::thread render([&] {
        x::float_image image;
        e.kernel->Render(image);
    });
    while (!held->started) std::this_thread::yield();
    float i = 1000;
    EXPECT_FALSE(e.kernel->RunBenchmarks(&i, nullptr, nullptr));
    EXPECT_EQ(i, 1000.0f);
    // Must come before the join, which would otherwise wait for ever.
    held->release = true;
    render.join();
    EXPECT_NE(e.reader.take().find("Warning: The active environment is in use by a render\n"), std::string::npos);
    // i still holds 1000 from the refused call, so the same request now runs, which shows that the
    // environment was given back.
    EXPECT_TRUE(e.kernel->RunBenchmarks(&i, nullptr, nullptr));
}

}  // namespace
