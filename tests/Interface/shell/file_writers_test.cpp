// Every writer of the program against the places a file cannot be written: a full
// disk (a child process whose file-size limit stops its writes part way, as a full
// file system would), a folder the user may not write, a directory where the file
// should be, and a symbolic link whose target's disk is full. Each must answer
// false with one "Error: " line naming the file, keep the old file byte for byte
// and leave no temporary file; through a link, a write that succeeds replaces the
// link's target and keeps the link.
#include "Interface/common/settings_file.h"
#include "Modeller/library_files.h"
#include "Modeller/xml_doubles.h"
#include "core/base/file_writer.h"
#include "core/image/image.h"
#include "core/kinds/io/image_handler.h"
#include "core/kinds/io/material_library.h"
#include "core/kinds/io/modeller.h"
#include "engine/registry/linker.h"
#include "engine/scene/model.h"
#include "fuzz/density_cache_scene.h"
#include "modules/irradiance-estimators/density_cache_file.h"
#include "modules/irradiance-estimators/irradiance_cache_file.h"
#include "scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using xml_testing::Engine;

x::string xs(const std::string& s) { return x::string(s.c_str()); }

// A file that is missing or can not be opened reads as an empty string, which differs from each of
// the old contents used here.
std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> listing(const std::string& folder) { return folder_entries(folder); }

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

Oxel::Modeller* xml_modeller(Engine& e) {
    for (const Oxel::Handle& h : e.kernel->GetList(Oxel::Kernel::modellers))
        if (!h.empty() && h->GetModuleName() == x::string("XML Modeller")) return dynamic_cast<Oxel::Modeller*>(h.get());
    return nullptr;
}

Oxel::ImageHandler* image_handler(Engine& e) {
    for (const Oxel::Handle& h : e.kernel->GetList(Oxel::Kernel::image_handlers))
        if (auto* handler = dynamic_cast<Oxel::ImageHandler*>(h.get())) return handler;
    return nullptr;
}

// Small, with values from 0 to below 1 that vary between neighbours: pixel 8 is (1/7, 3/5, 2/3).
// Every format's file is longer than the two bytes a full disk lets through.
x::float_image picture() {
    x::float_image image;
    image.resize(24, 32);
    for (std::size_t i = 0; i < image.element_count(); ++i)
        image.pixels()[i] = x::rgbf{float(i % 7) / 7, float(i % 5) / 5, float(i % 3) / 3};
    image.set_shown_picture(true);
    return image;
}

x::iconnector<Oxel::MaterialLibrary> library() {
    auto lib = x::iconnector<Oxel::MaterialLibrary>::owning(new Oxel::MaterialLibrary);
    lib->SetName(x::string("Stones"));
    auto model = x::iconnector<Oxel::Model>::owning(new Oxel::Model);
    model->SetName(x::string("Granite"));
    lib->entries.push_back(model);
    return lib;
}

// One writer: the file it writes (below the case folder; folders on the way are
// made), what it writes there, and what must be in place before (made in the parent,
// without the limit).
struct Writer {
    const char* name;
    std::string file;
    std::function<bool(Engine&, const std::string& path)> write;
    // May be empty, so callers test it first. It runs before the old file is put in place and must
    // not create path itself, or the mkdir and symlink of the cases fail.
    std::function<void(Engine&, const std::string& path)> prepare;
    // The old file's bytes, when the writer reads the old file (an append).
    std::string old = "the old file, as it was\n";
};

std::vector<Writer> writers() {
    std::vector<Writer> list;
    for (const char* format : {"png", "jpg", "bmp", "tif", "tga", "ppm", "hdr", "pfm", "exr"})
        list.push_back({"picture", std::string("out.") + format, [](Engine& e, const std::string& path) {
                            return image_handler(e)->SaveImage(xs(path), picture(), nullptr, 0, true);
                        }});
    list.push_back({"bitmap", "bitmap.png", [](Engine& e, const std::string& path) {
                        x::image<x::rgb8> bitmap;
                        bitmap.resize(8, 8);
                        return image_handler(e)->SaveBitmap(xs(path), bitmap);
                    }});
    list.push_back({"picture through the kernel (batch -o, animation frames)", "frame0001.png",
                    [](Engine& e, const std::string& path) {
                        return e.kernel->SaveImage(xs(path), picture(), nullptr, 0);
                    }});
    for (const char* scene : {"scene.xml", "scene.qzx"})
        list.push_back({"scene", scene, [](Engine& e, const std::string& path) {
                            return e.kernel->Save(xs(path), Oxel::Kernel::save_scene);
                        }});
    list.push_back({"library document", "Stones/Stones.xml", [](Engine& e, const std::string& path) {
                        return xml_modeller(e)->Save(xs(path), library());
                    }});
    list.push_back({"index scene", "Stones/Stones.0.xml",
                    [](Engine& e, const std::string& path) {
                        return Oxel::IndexLibraryScene(*e.kernel, xs(folder_of(path) + "/Stones.xml"), true);
                    },
                    [](Engine& e, const std::string& path) {
                        // The index is made from the document, which has to exist first. A failed
                        // ASSERT leaves only this lambda and not the test around it.
                        ASSERT_TRUE(xml_modeller(e)->Save(xs(folder_of(path) + "/Stones.xml"), library()));
                    }});
    list.push_back({"names", "Stones/Stones.names", [](Engine& e, const std::string& path) {
                        x::array<x::string> names;
                        for (int i = 0; i < 200; ++i) names.push_back(xs("Granite " + std::to_string(i)));
                        return Oxel::WriteLibraryNames(xs(path), names, &e.kernel->GetLog());
                    }});
    list.push_back({"previews", "Stones/Stones.previews", [](Engine& e, const std::string& path) {
                        std::vector<std::uint32_t> pixels(2 * 16 * 16, 0xff336699u);
                        return Oxel::WritePreviewImages(xs(path), 16, 16, pixels, 2, &e.kernel->GetLog());
                    }});
    // Appending reads the old file, so it needs one it accepts; with the usual text it could fail
    // for a reason that has nothing to do with the place.
    Writer append{"preview appended", "Stones/Stones.previews", [](Engine& e, const std::string& path) {
                      std::vector<std::uint32_t> pixels(16 * 16, 0xff336699u);
                      return Oxel::AppendPreviewImage(xs(path), 16, 16, pixels.data(), &e.kernel->GetLog());
                  }};
    // The length 12 is given because the text holds zero bytes; without it the string would stop
    // at the first one. The whole file is 4 + 12 + 1024 = 1040 bytes.
    append.old = std::string("100Q") + std::string("\1\0\0\0\x10\0\0\0\x10\0\0\0", 12) + std::string(16 * 16 * 4, '\x7f');
    list.push_back(append);
    list.push_back({"library archive", "Stones.mat.zip",
                    [](Engine& e, const std::string& path) {
                        return Oxel::ArchiveFolderToFile((folder_of(path) + "/lib/").c_str(), path.c_str(),
                                                         &e.kernel->GetLog());
                    },
                    [](Engine&, const std::string& path) {
                        ::mkdir((folder_of(path) + "/lib").c_str(), 0777);
                        put(folder_of(path) + "/lib/Stones.names", "Granite\n");
                        put(folder_of(path) + "/lib/Stones.xml", std::string(4096, 'x'));
                    }});
    list.push_back({"irradiance cache", "cache.cch", [](Engine& e, const std::string& path) {
                        x::IrradianceStores stores(2);
                        for (auto& s : stores) x::IrradianceStore::ensure(s);
                        return x::save_irradiance_cache(path, stores, e.kernel->GetLog());
                    }});
    list.push_back({"density cache", "photons.irr", [](Engine& e, const std::string& path) {
                        const x::DensityCache cache = density_cache_scene::make_cache(0.3f, 40, 20);
                        // One call is given two names: photons.irr loses its last four characters
                        // and gets .cau, so photons.cau is allowed beside it in the link test.
                        return x::save_density_cache(path, path.substr(0, path.size() - 4) + ".cau", cache,
                                                     e.kernel->GetLog());
                    }});
    list.push_back({"modules manual", "manual.html", [](Engine& e, const std::string& path) {
                        return e.kernel->WriteModulesManual(xs(path));
                    }});
    list.push_back({"settings", "home/.foxrc/Vendor/App", [](Engine& e, const std::string& path) {
                        ::setenv("HOME", path.substr(0, path.find("/.foxrc/")).c_str(), 1);
                        // FOX keeps a user's settings in .foxrc under HOME, with the vendor as
                        // folder and the application as file. HOME therefore has to be set first:
                        // for /tmp/t/home/.foxrc/Vendor/App it is /tmp/t/home.
                        FX::FXRegistry registry("App", "Vendor");
                        registry.writeStringEntry("Settings", "Material Editor Scene", std::string(300, 'm').c_str());
                        return SaveSettingsFile(registry, e.kernel->GetLog());
                    }});
    return list;
}

// The link case is a full disk reached through a link, so the file that must be kept is not the
// one the path names.
enum class Place { full_disk, read_only_folder, directory, link };
const char* place_name(Place p) {
    switch (p) {
        case Place::full_disk: return "a full disk";
        case Place::read_only_folder: return "a read-only folder";
        case Place::directory: return "a directory as the target";
        default: return "a link whose target's disk is full";
    }
}

// Root writes in any folder whatever its mode: the writer is told the system's
// answer instead.
int refuse_as_a_read_only_folder(const char*) { return EACCES; }

// When no pipe can be made it stays false with an empty log; the count of error lines is then 0
// and the test fails.
struct Outcome {
    bool written = false;
    std::string log;
};

// Runs the writer in a child process, its writes past two bytes refused when the
// disk is to be full; the answer and the log come back through a pipe.
Outcome run_in_child(Engine& e, const Writer& w, const std::string& path, bool full, bool refuse) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {};
    // The size limit, the ignored signal and the refusal hold for a whole process, so they are set
    // in a child and end with it. The parent goes on to check the files without them.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        if (full) {
            // Past the limit the system sends SIGXFSZ, which by default kills the process. With
            // the signal ignored the write fails with an error instead, which the writer has to
            // handle.
            std::signal(SIGXFSZ, SIG_IGN);
            // A write starts and then stops part way: of 100 bytes two are stored, and the next
            // write fails. The limit holds for regular files, so the pipe still carries the
            // answer.
            rlimit limit{2, 2};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (refuse) Oxel::SetFileWriterRefusal(refuse_as_a_read_only_folder);
        // The child inherits what the parent's engine has logged so far, and that must not count
        // as the writer's.
        e.log->text_.clear();
        // The log is read when the strings are joined, after the write has run, so the writer's
        // messages are included. A success without messages gives just "1".
        const std::string text = std::string(w.write(e, path) ? "1" : "0") + e.log->text_;
        const ssize_t ignored = ::write(pipe_ends[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    // read gives 0 once no process holds the writing end, which is why the parent has closed its
    // own. Reading comes before waitpid, as a child with more text than the pipe holds would wait
    // for a reader and never end.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome out;
    out.written = !text.empty() && text[0] == '1';
    // The child sends at least the digit, so an empty text means it ended before answering. The
    // replacement text has no error line, which fails the test as well.
    out.log = text.empty() ? std::string("(the child died)") : text.substr(1);
    return out;
}

// Counts the lines that begin with the prefix: "Error: a\nnote\nError: b\n" is looked at from 0, 9
// and 14 and gives 2. A prefix in the middle of a line is not counted.
int error_lines(const std::string& log) {
    int n = 0;
    for (std::size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
        if (log.compare(at, 7, "Error: ") == 0) ++n;
        // A last line without a newline has to stop here: find gives npos, npos + 1 wraps to 0 and
        // the loop would start over.
        if (log.find('\n', at) == std::string::npos) break;
    }
    return n;
}

TEST(FileWriters, NoWriterLosesTheOldFileWhereItCanNotWrite) {
    const bool root = ::geteuid() == 0;
    for (const Writer& w : writers()) {
        for (Place place : {Place::full_disk, Place::read_only_folder, Place::directory, Place::link}) {
            SCOPED_TRACE(std::string(w.name) + " (" + w.file + ") on " + place_name(place));
            ScratchFolder scratch("oxel-writers");
            Engine e;
            const std::string path = scratch / w.file;
            const std::string folder = folder_of(path);
            std::system(("mkdir -p '" + folder + "'").c_str());
            if (w.prepare) w.prepare(e, path);
            // The old file, or (for the link) the file the link leads to.
            std::string kept = path;
            if (place == Place::link) {
                ::mkdir((scratch / "elsewhere").c_str(), 0777);
                kept = scratch / "elsewhere/target";
                // The target does not exist yet; put creates it below, and the link then leads to
                // the old file.
                ASSERT_EQ(::symlink(kept.c_str(), path.c_str()), 0);
            }
            if (place == Place::directory) {
                ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
                // A directory with something in it can not be removed by rmdir or replaced by
                // rename, and its content shows whether it was left alone.
                put(path + "/inside", "kept");
            } else {
                put(kept, w.old);
            }
            // Taken after all the preparation, so a difference afterwards comes from the writer,
            // such as a temporary file left behind.
            const std::vector<std::string> before = listing(folder), before_elsewhere = listing(scratch / "elsewhere");
            const bool locked = place == Place::read_only_folder && !root;
            if (locked) ::chmod(folder.c_str(), 0555);
            const Outcome out = run_in_child(e, w, path, place == Place::full_disk || place == Place::link,
                                             place == Place::read_only_folder && root);
            // Write permission is given back so that the folder can be emptied when the case ends.
            if (locked) ::chmod(folder.c_str(), 0755);
            EXPECT_FALSE(out.written);
            EXPECT_EQ(error_lines(out.log), 1) << out.log;
            EXPECT_NE(out.log.find(path), std::string::npos) << out.log;
            if (place == Place::directory) {
                struct stat st;
                EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
                EXPECT_EQ(bytes_of(path + "/inside"), "kept");
            } else {
                EXPECT_EQ(bytes_of(kept), w.old);
            }
            EXPECT_EQ(listing(folder), before);
            EXPECT_EQ(listing(scratch / "elsewhere"), before_elsewhere);
        }
    }
}

// Where it can write, a writer replaces the file a link leads to, keeps the link and
// the file's mode, and leaves no temporary file.
TEST(FileWriters, WritingThroughALinkReplacesItsTarget) {
    for (const Writer& w : writers()) {
        SCOPED_TRACE(std::string(w.name) + " (" + w.file + ")");
        ScratchFolder scratch("oxel-writers");
        Engine e;
        const std::string path = scratch / w.file;
        const std::string folder = folder_of(path);
        std::system(("mkdir -p '" + folder + "' '" + (scratch / "elsewhere") + "'").c_str());
        if (w.prepare) w.prepare(e, path);
        const std::string target = scratch / "elsewhere/target";
        put(target, w.old);
        ::chmod(target.c_str(), 0640);
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        const std::vector<std::string> before = listing(folder);
        e.log->text_.clear();
        EXPECT_TRUE(w.write(e, path)) << e.log->text_;
        struct stat st;
        // lstat looks at the link itself, stat at the file it leads to. The mask 07777 drops the
        // file type and leaves the permission bits.
        EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        EXPECT_TRUE(::stat(target.c_str(), &st) == 0 && (st.st_mode & 07777) == 0640);
        EXPECT_NE(bytes_of(target), w.old);
        // Nothing new but what the writer writes beside it (the density cache's
        // second file): no temporary file.
        for (const std::string& name : listing(folder))
            EXPECT_TRUE(std::count(before.begin(), before.end(), name) || name == "photons.cau") << name;
        // A temporary file made beside the target, to be renamed over the old one, would show up
        // here if it stayed.
        EXPECT_EQ(listing(scratch / "elsewhere"), std::vector<std::string>{"target"});
    }
}

}  // namespace
