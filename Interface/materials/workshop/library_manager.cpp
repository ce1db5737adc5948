/*
 * Moves preview icons between files and icon lists, finds the libraries below a folder, and
 * installs, exports and deletes them, with a dialog on top. The dialog fills its list through
 * FillLibraryList, which looks up the XML modeller and scans the folders; each library found adds
 * one entry to the list, the descriptions and the paths, so one index means the same library in
 * all three. Export and delete share one path check before they touch the disk, while import works
 * in a staging folder first. With a null owner no box appears, and the return value alone tells
 * the outcome.
 */
#include "Interface/materials/workshop/library_manager.h"

#include "Interface/common/app_state.h"
#include "Interface/widgets/icons.h"
#include "Interface/common/language.h"
#include "Modeller/XMLModeller/xml_modeller.h"
#include "Modeller/library_files.h"
#include "core/kinds/io/material_library.h"
#include "core/kinds/io/modeller.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/model.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* text(int entry) { return GetLanguageString(entry); }

// Holds at most one wait cursor request: `on` records whether a begin is still open, so end() and
// again() may be repeated without upsetting the toolkit's nesting count. The destructor goes
// through end(), so early returns need no cleanup of their own. A null app turns every call into a
// no-op on the cursor.
struct WaitCursor {
    explicit WaitCursor(FX::FXApp* app) : app(app) {
        if (app) app->beginWaitCursor();
    }
    ~WaitCursor() { end(); }
    void end() {
        if (app && on) app->endWaitCursor();
        on = false;
    }
    void again() {
        if (app && !on) app->beginWaitCursor();
        on = true;
    }
    FX::FXApp* app;
    bool on = true;
};

// Without a window the application's single instance serves, so icons can still be made for a null
// owner.
FX::FXApp* app_of(FX::FXWindow* w) { return w ? w->getApp() : FX::FXApp::instance(); }

std::string str(const x::string& s) { return std::string(s.c_str(), s.length()); }
// Goes through c_str(), so text after an embedded zero byte is dropped; str() above keeps the full
// length.
x::string xs(const std::string& s) { return x::string(s.c_str()); }

// The message travels as an argument of "%s", so a percent sign in it is not read as a format.
void error_box(FX::FXWindow* owner, int caption, const char* message) {
    if (owner) FX::FXMessageBox::error(owner, FX::MBOX_OK, text(caption), "%s", message);
}
void warning_box(FX::FXWindow* owner, int caption, const char* message) {
    if (owner) FX::FXMessageBox::warning(owner, FX::MBOX_OK, text(caption), "%s", message);
}

// Gives "/libs" and "/libs/" the same form, "/libs/", so that names can be appended directly and
// prefixes compared. An empty string becomes "/".
std::string with_slash(std::string s) {
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// The folder of a document when it lies strictly below root: root + one library
// name (or one level deeper, where the manager also lists), never root itself, and
// no component that climbs or hides.
bool library_folder_below(const x::string& root, const x::string& document, std::string& folder) {
    // The slash on the root makes the prefix test stop at a component border: with root "/libs",
    // the directory "/libs2/Wood/" does not match "/libs/".
    std::string r = with_slash(str(root)), dir = str(Oxel::PathDirectory(document));
    // A directory no longer than the root is refused here, which covers the root itself.
    if (dir.size() <= r.size() || dir.compare(0, r.size(), r) != 0) return false;
    std::string rest = dir.substr(r.size());
    std::size_t start = 0;
    // Checks the rest component by component. For "/libs/Wood/Wood.xml" below "/libs" the rest is
    // "Wood/": the slash is at 4, "Wood" is tested, start becomes 5 and the loop ends. A rest
    // without a closing slash is refused, so the loop also relies on the directory ending in one.
    while (start < rest.size()) {
        std::size_t slash = rest.find('/', start);
        if (slash == std::string::npos) return false;
        if (!Oxel::IsSinglePathComponent(xs(rest.substr(start, slash - start)))) return false;
        start = slash + 1;
    }
    // The folder itself must be a real directory, not a link to elsewhere.
    struct stat st;
    // The trailing slash is cut off first, because with it lstat would follow a symbolic link and
    // report the target instead of the link.
    if (::lstat(dir.substr(0, dir.size() - 1).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    folder = dir;
    return true;
}

// Index scenes sit beside their library as stem + "." + number + ".xml": not
// libraries of their own.
bool is_index_scene(const std::string& folder, const std::string& name) {
    // The last four characters are taken to be the extension; shorter names would make the
    // subtraction below wrap around.
    if (name.size() < 4) return false;
    const std::string stem = name.substr(0, name.size() - 4);
    const std::size_t dot = stem.rfind('.');
    // Needs at least one character after the last dot: "Wood" and "Wood." are not index scenes.
    if (dot == std::string::npos || dot + 1 == stem.size()) return false;
    // "Wood.12" passes, "Wood.v2" does not.
    for (std::size_t i = dot + 1; i < stem.size(); ++i)
        if (stem[i] < '0' || stem[i] > '9') return false;
    // The number alone is not enough. "Set.2.xml" counts as an index scene only when "Set.xml" or
    // "Set.qzx" lies in the same folder; otherwise it can be listed as a library with a dotted
    // name.
    const std::string library = folder + stem.substr(0, dot);
    return Oxel::PathExists(xs(library + ".xml")) || Oxel::PathExists(xs(library + ".qzx"));
}

// The title of the export dialog of a kind (a model library for any other kind).
const char* export_title(int kind) {
    static const char* const titles[] = {"Export Material Library", "Export Material Scene", "Export Model Library"};
    return titles[kind == 0 || kind == 1 ? kind : 2];
}

}  // namespace

// With a library, its entries decide how many items are appended, and stored images are matched to
// them by position; without one, the file's image count decides and labels stay empty. Items are
// added behind those already in the list, which is not cleared.
int ReadPreviewsFile(FX::FXWindow* owner, const x::string& path, Oxel::MaterialLibrary* library,
                     LibraryModelList* handles, FX::FXIconList* list, bool small, bool quiet, bool owned) {
    FX::FXApp* app = app_of(owner);
    WaitCursor wait(app);
    Oxel::PreviewImages images;
    x::string error;
    // At most as many images are asked for as the library has entries; -1 is passed when there is
    // no library to set a bound.
    const long limit = library ? long(library->entries.size()) : -1;
    const int r = Oxel::ReadPreviewImages(path, images, limit, &error);
    if (r != 0) {
        GlobalKernel.GetLog().write(error.c_str());
        // The wait cursor ends before the box opens, so the user does not answer it under a busy
        // pointer.
        wait.end();
        // -2 is told apart as a format error; other failures get the general message. The log line
        // above is written even when quiet.
        if (!quiet) error_box(owner, FATAL_ERROR, text(r == -2 ? ERROR_PREFORMAT : ERROR_PRESAVE));
        return -1;
    }
    // A count that differs is only a warning: loading goes on, and entries beyond the stored
    // images become items without an icon.
    if (library && library->entries.size() != images.count && !quiet) {
        wait.end();
        if (owner) FX::FXMessageBox::warning(owner, FX::MBOX_OK, text(SIMPLE_WARN), "%s", text(ERROR_WRONGPRENUM));
        wait.again();
    }
    const int w = int(images.width), h = int(images.height);
    // Leaves a small gap beside the icon: for 96 pixel images the item space is 100, or 50 when
    // small.
    list->setItemSpace(small ? w / 2 + 2 : w + 4);
    const std::size_t n = library ? library->entries.size() : images.count;
    for (std::size_t i = 0; i < n; ++i) {
        FX::FXString label;
        if (library) {
            // A reference, so a replacement made below lands in the library itself and not in a
            // copy.
            Oxel::Handle& entry = library->entries[i];
            // Only models are items: anything else in the document reads as a new one.
            if (entry.empty() || !dynamic_cast<Oxel::Model*>(entry.get())) entry = Oxel::Handle::owning(new Oxel::Model);
            auto model = x::iconnector_cast<Oxel::Model>(entry);
            // Pushed in the same pass as the item, for entries of any kind, so handles and items
            // keep the same order.
            if (handles) handles->push_back(model);
            label = ("[" + str(LibraryItemName(*model)) + "]").c_str();
        }
        const int item = list->appendItem(label, nullptr, nullptr, nullptr, false);
        // The item is already in the list at this point; skipping only leaves it without a picture
        // and keeps later positions right.
        if (i >= images.read) continue;
        // Images lie one after another. At 96 x 96, item 2 starts at pixel 2 * 9216 = 18432. The
        // size_t cast keeps the product out of int range limits.
        const std::uint32_t* source = images.pixels.data() + i * std::size_t(w) * h;
        const int iw = small ? w / 2 : w, ih = small ? h / 2 : h;
        // IMAGE_OWNED below hands this buffer to the icon, which releases it with the toolkit's
        // malloc-based allocator; memory from new[] would not match.
        auto* pixels = static_cast<FX::FXColor*>(std::malloc(std::size_t(iw) * ih * sizeof(FX::FXColor)));
        if (!pixels) continue;
        for (int y = 0; y < ih; ++y)
            for (int x = 0; x < iw; ++x)
                pixels[y * iw + x] = small ? Oxel::HalfSizePixel(source, images.width, x, y) : source[y * w + x];
        auto* icon =
            new FX::FXIcon(app, pixels, 0, FX::IMAGE_KEEP | FX::IMAGE_OWNED | FX::IMAGE_OPAQUE, iw, ih);
        // IMAGE_KEEP makes the pixels stay in memory after create() has sent them to the display.
        icon->create();
        // `owned` decides whether the list deletes the icon along with its item; when false, the
        // icon must be released elsewhere.
        list->setItemBigIcon(item, icon, owned);
    }
    return int(n);
}

// The file gets one image per list item, in list order. When endWait is set, a failure closes one
// wait cursor begun by the caller, who must then not end it again; on success that cursor is left
// open.
bool WritePreviewsFile(FX::FXWindow* owner, const x::string& path, FX::FXIconList* list, int width, int height,
                       bool endWait) {
    const std::size_t side = std::size_t(width) * height;
    // Each slot starts as opaque black, and items skipped below keep it. That way an absent or
    // wrongly sized icon does not shift the images after it.
    std::vector<std::uint32_t> pixels(side * std::size_t(list->getNumItems()), 0xff000000u);
    for (int i = 0; i < list->getNumItems(); ++i) {
        FX::FXIcon* icon = list->getItemBigIcon(i);
        if (!icon || icon->getWidth() != width || icon->getHeight() != height) continue;
        // An icon that exists on the display has its pixels fetched back from there; one not yet
        // created is read from its own memory.
        if (icon->id()) icon->restore();
        if (!icon->getData()) continue;
        for (std::size_t k = 0; k < side; ++k) pixels[std::size_t(i) * side + k] = icon->getData()[k];
    }
    if (Oxel::WritePreviewImages(path, std::uint32_t(width), std::uint32_t(height), pixels,
                                 std::uint32_t(list->getNumItems()), &GlobalKernel.GetLog()))
        return true;
    if (endWait && owner) owner->getApp()->endWaitCursor();
    error_box(owner, FATAL_ERROR, text(ERROR_PRESAVE));
    return false;
}

// Refuses a missing icon, another size or absent pixels before the file is touched. No box is
// shown, so the caller has to act on false.
bool AppendPreviewIcon(const x::string& path, FX::FXIcon* icon, int width, int height) {
    if (!icon || icon->getWidth() != width || icon->getHeight() != height) return false;
    if (icon->id()) icon->restore();
    if (!icon->getData()) return false;
    std::vector<std::uint32_t> pixels(icon->getData(), icon->getData() + std::size_t(width) * height);
    return Oxel::AppendPreviewImage(path, std::uint32_t(width), std::uint32_t(height), pixels.data(),
                                    &GlobalKernel.GetLog());
}

// Stops at the first module with the matching name. As in WritePreviewsFile, endWait closes the
// caller's wait cursor, here when no module has that name.
Oxel::Modeller* FindXmlModeller(FX::FXWindow* owner, bool endWait) {
    x::array<Oxel::Handle>& modellers = GlobalKernel.GetList(Oxel::Kernel::modellers);
    for (std::size_t i = 0; i < modellers.size(); ++i)
        if (!modellers[i].empty() && modellers[i]->GetModuleName() == x::string("XML Modeller"))
            return dynamic_cast<Oxel::Modeller*>(modellers[i].get());
    if (endWait && owner) owner->getApp()->endWaitCursor();
    error_box(owner, FATAL_ERROR, text(MWS_XMLNOTFOUND));
    return nullptr;
}

// --- the libraries under a folder ---

void ScanLibraryFolder(Oxel::Modeller* modeller, FX::FXIconList* list, x::array<FX::FXString>& descriptions,
                       x::array<x::string>& paths, FX::FXApp* app, const x::string& folder, const x::string& label,
                       int depth) {
    // If the modeller is not of this type, the null result makes the loop below skip every
    // document.
    auto* xml = dynamic_cast<Oxel::CXMLModeller*>(modeller);
    std::vector<std::string> names;
    if (FX::FXDir* dir = nullptr; !dir) {
        FX::FXString* found = nullptr;
        const int n = FX::FXDir::listFiles(found, folder.c_str(), "*.xml", FX::FXDir::NoDirs);
        for (int i = 0; i < n; ++i) names.push_back(found[i].text());
        // The toolkit allocates the array and leaves it to the caller; the names were copied out
        // before it goes.
        delete[] found;
    }
    for (const std::string& name : names) {
        // Also passes over hidden files, before the costlier look into the document.
        if (name.empty() || name[0] == '.' || is_index_scene(str(folder), name)) continue;
        // Plain concatenation: `folder` must end in a slash, here and in the recursive call.
        const x::string path = xs(str(folder) + name);
        x::string root, rootName;
        int type = 0;
        // The root label inside the document decides what it is, not its file name, so libraries
        // of different kinds can share a folder without being mixed in one list.
        if (!xml || !xml->PeekRoot(path, root, rootName, type) || !(root == label)) continue;
        const std::string stem = name.substr(0, name.size() - 4);
        FX::FXIcon* picture = nullptr;
        Oxel::ColorPyramid image;
        // The picture is optional: without a readable "Wood.jpg" beside "Wood.xml" the item is
        // listed with a null icon.
        if (GlobalKernel.LoadBitmap(xs(str(folder) + stem + ".jpg"), image, 0) && image.base.has_pixels()) {
            picture = new FX::FXIcon(app, nullptr, 0, FX::IMAGE_KEEP | FX::IMAGE_OPAQUE, int(image.base.columns()),
                                     int(image.base.rows()));
            FillIconFromRgbBitmap(picture, image.base, 1.0f);
            picture->create();
        }
        x::string description = Oxel::ReadWholeTextFile((str(folder) + stem + ".txt").c_str());
        // This append and the two below belong together. A skip between them would shift the
        // indices that the dialog uses to go from an item to its description and path.
        list->appendItem(stem.c_str(), picture, nullptr, nullptr, false);
        descriptions.push_back(description.empty() ? FX::FXString(text(INFO_NODESC)) : FX::FXString(description.c_str()));
        paths.push_back(path);
    }
    // Only while depth is above 0: a negative depth stops here too.
    if (depth <= 0) return;
    x::array<x::string> subfolders;
    Oxel::ListSubfolderNames(subfolders, folder);
    for (std::size_t i = 0; i < subfolders.size(); ++i)
        ScanLibraryFolder(modeller, list, descriptions, paths, app, xs(str(folder) + str(subfolders[i]) + "/"), label,
                          depth - 1);
}

// Old contents are dropped before the modeller is looked up, so a failure leaves everything empty
// instead of stale. False means either that the modeller is absent or that no library was found;
// no box is shown for either.
bool FillLibraryList(FX::FXIconList* list, x::array<FX::FXString>& descriptions, x::array<x::string>& paths,
                     FX::FXApp* app, const x::string& folder, const x::string& label, int depth) {
    list->clearItems(false);
    descriptions = x::array<FX::FXString>();
    paths = x::array<x::string>();
    Oxel::Modeller* modeller = FindXmlModeller(nullptr, false);
    if (!modeller) return false;
    ScanLibraryFolder(modeller, list, descriptions, paths, app, folder, label, depth);
    return list->getNumItems() > 0;
}

// --- archives ---

const char* LibraryArchiveExtension(int kind) {
    return kind == library_materials ? ".mat.zip" : kind == library_material_scenes ? ".msc.zip" : ".mod.zip";
}

x::string LibraryNameOfArchive(const x::string& archive) {
    std::string name = str(Oxel::PathFilePart(archive));
    // Two rounds remove the two parts of an extension such as ".mat.zip": "Wood.mat.zip" becomes
    // "Wood.mat", then "Wood". "Wood.zip" also gives "Wood", as the second round finds no dot, but
    // "Oak.v2.zip" gives "Oak".
    for (int k = 0; k < 2; ++k) {
        std::size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.erase(dot);
    }
    return xs(name);
}

// The order matters: check the name, check that the place is free, extract, rename the files, move
// the folder, then index. Until the move, each failure path deletes the staging folder.
bool ImportLibraryArchive(FX::FXWindow* owner, const x::string& root, const x::string& archive, int kind) {
    x::Log& log = GlobalKernel.GetLog();
    const x::string name = LibraryNameOfArchive(archive);
    // The name comes from the archive's file name and becomes part of a path, so it must be a
    // single component before it is joined to the root.
    if (!Oxel::IsSinglePathComponent(name)) {
        log.write("Error: \"").write(name.c_str()).write("\" is no library name\n");
        warning_box(owner, SIMPLE_ERROR, text(ERROR_IMPORTLIB));
        return false;
    }
    const std::string target = with_slash(str(root)) + str(name);
    if (Oxel::PathExists(xs(target))) {
        warning_box(owner, SIMPLE_ERROR, text(ERROR_LIBEXISTS));
        return false;
    }
    // Extracted beside its place under a hidden name, renamed into place only when
    // complete: a failed import leaves nothing that blocks a retry.
    const std::string staging = with_slash(str(root)) + "." + str(name) + ".import-" + std::to_string(::getpid());
    // Clears leftovers of an earlier import that used the same name and process number, so old
    // files do not mix with the new ones.
    Oxel::DeleteFolderRecursive(staging.c_str(), true);
    if (!Oxel::ExtractArchiveToFolder(archive.c_str(), (staging + "/").c_str(), &log)) {
        Oxel::DeleteFolderRecursive(staging.c_str(), true);
        warning_box(owner, SIMPLE_ERROR, text(ERROR_IMPORTLIB));
        return false;
    }
    const bool renamed = Oxel::RenameLibraryFiles((staging + "/").c_str(), name.c_str());
    // Material scenes may go on when their files could not be renamed; the other kinds need the
    // document under the library's name, because it is opened as name + ".xml" below.
    if (!renamed && kind != library_material_scenes) {
        Oxel::DeleteFolderRecursive(staging.c_str(), true);
        warning_box(owner, SIMPLE_ERROR, text(ERROR_LIBRENAME));
        return false;
    }
    // Also catches a folder that appeared since the check above: rename fails on a target
    // directory that is not empty.
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        Oxel::DeleteFolderRecursive(staging.c_str(), true);
        warning_box(owner, SIMPLE_ERROR, text(ERROR_LIBEXISTS));
        return false;
    }
    // Material scenes get no index scenes. The flag passed to the indexing is true for material
    // libraries and false for model libraries.
    if (kind != library_material_scenes) {
        x::string document = xs(target + "/" + str(name) + ".xml");
        // Works on the local name in place, so the indexing below uses whatever document name
        // results.
        Oxel::ResolveSceneFileName(document);
        if (!Oxel::IndexLibraryScene(GlobalKernel, document, kind == library_materials)) {
            warning_box(owner, SIMPLE_ERROR, text(ERROR_LIBDECOMP));
            return false;
        }
    }
    if (owner)
        FX::FXMessageBox::information(owner, FX::MBOX_OK, text(LIB_INSTALLED), "%s %s", text(LIB_INSTALLSUC),
                                      target.c_str());
    return true;
}

bool ExportLibraryArchive(FX::FXWindow* owner, const x::string& root, const x::string& document, x::string archive,
                          int kind) {
    std::string folder;
    // Refused without a box or a log line, unlike a failure while archiving.
    if (!library_folder_below(root, document, folder)) return false;
    std::string file = str(archive), ext = LibraryArchiveExtension(kind);
    // The ending is compared without regard to case, so "Wood.MAT.ZIP" stays as it is, while
    // "Wood.zip" becomes "Wood.zip.mat.zip". The length test comes first because substr would
    // throw on a start position that wrapped around.
    if (file.size() < ext.size() || FX::comparecase(file.substr(file.size() - ext.size()).c_str(), ext.c_str()) != 0)
        file += ext;
    x::Log& log = GlobalKernel.GetLog();
    if (Oxel::ArchiveFolderToFile(folder.c_str(), file.c_str(), &log)) {
        // Said where it went: the archive is the user's to carry elsewhere.
        log.write("Archived ").write(folder.c_str()).write(" folder into file ").write(file.c_str()).write("\n");
        if (owner)
            FX::FXMessageBox::information(owner, FX::MBOX_OK, export_title(kind), "The library was exported into\n%s",
                                          file.c_str());
        return true;
    }
    log.write("Failed to archive ").write(folder.c_str()).write(" folder into file ").write(file.c_str()).write("\n");
    warning_box(owner, SIMPLE_ERROR, text(ERROR_EXPORTLIB));
    return false;
}

// The deletion is recursive, so the path check is what keeps the root and anything outside it from
// being removed. False can mean a refused path or a failed deletion.
bool DeleteLibraryFolder(const x::string& root, const x::string& document) {
    std::string folder;
    if (!library_folder_below(root, document, folder)) return false;
    return Oxel::DeleteFolderRecursive(folder.c_str(), true);
}

// --- "Library Selection" ---

FXDEFMAP(dFileSelection) dFileSelectionMap[] = {
    FXMAPFUNC(FX::SEL_QUERY_TIP, dFileSelection::ID_LIST, dFileSelection::onQueryTip),
    FXMAPFUNC(FX::SEL_COMMAND, dFileSelection::ID_IMPORT, dFileSelection::onCmdImport),
    FXMAPFUNC(FX::SEL_COMMAND, dFileSelection::ID_EXPORT, dFileSelection::onCmdExport),
    FXMAPFUNC(FX::SEL_COMMAND, dFileSelection::ID_DELETE, dFileSelection::onCmdDelete),
    FXMAPFUNC(FX::SEL_COMMAND, dFileSelection::ID_OK, dFileSelection::onCmdOk),
};
// Cancel has no entry in the map above, so it reaches FXDialogBox, which ends the modal loop with
// 0.
FXIMPLEMENT(dFileSelection, FX::FXDialogBox, dFileSelectionMap, ARRAYNUMBER(dFileSelectionMap))

namespace {
const char* const import_titles[] = {"Import Material Library", "Import Material Scene", "Import Model Library"};
const char* const patterns[] = {"Material Library Archives (*.mat.zip)\n", "Material Scene Archives (*.msc.zip)\n",
                                "Model Library Archives (*.mod.zip)\n"};
// Maps a kind to its row in the two tables above; values other than 0 and 1 use the model library
// row, so the index stays in range.
int kind_row(int kind) { return kind == 0 || kind == 1 ? kind : 2; }
}  // namespace

// Stores the root with its trailing slash, which the scan relies on, and builds the widgets. The
// list is still empty afterwards; create() fills it.
dFileSelection::dFileSelection(FX::FXWindow* owner, const char* title, const x::string& rootFolder,
                               const x::string& rootLabel, int libraryKind)
    : FX::FXDialogBox(owner, title, FX::DECOR_TITLE | FX::DECOR_MAXIMIZE | FX::DECOR_CLOSE | FX::DECOR_BORDER |
                                        FX::DECOR_RESIZE,
                      150, 50, 700, 450, 0, 0, 10, 10, 4, 4),
      root(xs(with_slash(str(rootFolder)))), label(rootLabel), kind(libraryKind) {
    auto* frame = new FX::FXVerticalFrame(this, FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    list = new FX::FXIconList(frame, this, ID_LIST,
                              FX::ICONLIST_BIG_ICONS | FX::ICONLIST_COLUMNS | FX::ICONLIST_SINGLESELECT |
                                  FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    list->setTextColor(FXRGB(255, 255, 255));
    new FX::FXHorizontalSeparator(frame, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X);
    auto* row = new FX::FXHorizontalFrame(frame, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X, 0, 0, 660, 0, 0, 0, 4, 4,
                                          4, 4);
    const struct {
        int entry;
        FX::FXSelector id;
    } rows[5] = {{COM_OK, ID_OK}, {COM_CANCEL, FX::FXDialogBox::ID_CANCEL}, {LIBSEL_IMPORT, ID_IMPORT},
                 {LIBSEL_EXPORT, ID_EXPORT}, {LIBSEL_DELETE, ID_DELETE}};
    // buttons[] follows the order of the rows: OK, Cancel, Import, Export, Delete.
    for (int i = 0; i < 5; ++i)
        buttons[i] = new FX::FXButton(row, text(rows[i].entry), nullptr, this, rows[i].id,
                                      FX::BUTTON_NORMAL | FX::LAYOUT_FILL_X);
}

// The child widgets were made with new but belong to their parent windows, which delete them.
dFileSelection::~dFileSelection() = default;

void dFileSelection::create() {
    FX::FXDialogBox::create();
    // Filled after the base class has created the windows, since the scan creates icons on the
    // display. Depth 1 covers the root and its direct subfolders. A repeated call makes no
    // duplicates, because filling clears first.
    FillLibraryList(list, descriptions, paths, getApp(), root, label, 1);
}

// Ends the modal loop with true and the document path in `selection`, or with false and
// `selection` untouched when nothing is chosen.
long dFileSelection::onCmdOk(FX::FXObject*, FX::FXSelector, void*) {
    const int current = list->getCurrentItem();
    // The current item is the one with the focus and need not be selected, so both are tested;
    // export and delete use the same guard.
    if (current >= 0 && list->isItemSelected(current) && current < int(paths.size())) {
        selection = paths[std::size_t(current)];
        getApp()->stopModal(this, true);
    } else {
        getApp()->stopModal(this, false);
    }
    hide();
    return 1;
}

long dFileSelection::onCmdImport(FX::FXObject*, FX::FXSelector, void*) {
    FX::FXFileDialog dialog(this, import_titles[kind_row(kind)], 0, 0, 0, 500, 300);
    dialog.setPatternList(patterns[kind_row(kind)]);
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    // ImportLibraryArchive shows its own boxes, so a failure needs no further message here.
    if (!ImportLibraryArchive(this, root, x::string(dialog.getFilename().text()), kind)) return 0;
    // Rebuilds the whole list, so item indices from before the import no longer hold.
    FillLibraryList(list, descriptions, paths, getApp(), root, label, 1);
    return 1;
}

long dFileSelection::onCmdExport(FX::FXObject*, FX::FXSelector, void*) {
    const int current = list->getCurrentItem();
    if (current < 0 || !list->isItemSelected(current) || current >= int(paths.size())) return 0;
    FX::FXFileDialog dialog(this, export_title(kind), 0, 0, 0, 500, 300);
    dialog.setPatternList(patterns[kind_row(kind)]);
    // Suggests a name such as "Wood.mat.zip". The user may change it freely, as
    // ExportLibraryArchive appends a missing extension.
    dialog.setFilename(list->getItemText(current) + LibraryArchiveExtension(kind));
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return 0;
    return ExportLibraryArchive(this, root, paths[std::size_t(current)], x::string(dialog.getFilename().text()), kind)
               ? 1
               : 0;
}

long dFileSelection::onCmdDelete(FX::FXObject*, FX::FXSelector, void*) {
    const int current = list->getCurrentItem();
    if (current < 0 || !list->isItemSelected(current) || current >= int(paths.size())) return 0;
    // Taken before anything is removed, because both the question and the warning show it. It
    // names the whole folder of the document, which is what gets deleted.
    const std::string folder = str(Oxel::PathDirectory(paths[std::size_t(current)]));
    const std::string caption = std::string(text(LIBSEL_DELETE)) + " \"" + list->getItemText(current).text() + "\"?";
    if (FX::FXMessageBox::question(this, FX::MBOX_YES_NO, caption.c_str(), "%s%s\n\n%s", text(LIBSEL_REMDIR),
                                   folder.c_str(), text(LIBSEL_REMDIRWARN)) != FX::MBOX_CLICKED_YES)
        return 0;
    if (!DeleteLibraryFolder(root, paths[std::size_t(current)]))
        FX::FXMessageBox::warning(this, FX::MBOX_OK, text(SIMPLE_ERROR), "%s%s", text(LIBSEL_ERRREMDIR),
                                  folder.c_str());
    // The same index leaves the list, the descriptions and the paths together, which keeps them in
    // step without another scan.
    list->removeItem(current, false);
    descriptions.erase(std::size_t(current), 1);
    paths.erase(std::size_t(current), 1);
    return 1;
}

// Describes the current item, not the one under the pointer. Returning 0 means that no tip text
// was supplied.
long dFileSelection::onQueryTip(FX::FXObject* sender, FX::FXSelector, void*) {
    const int current = list->getCurrentItem();
    if (current < 0 || current >= int(descriptions.size()) || !sender) return 0;
    FX::FXString tip = descriptions[std::size_t(current)];
    // The sender is the tip window asking for text; it receives the string through the toolkit's
    // set-value message, by pointer to the local copy.
    sender->handle(this, FXSEL(FX::SEL_COMMAND, FX::FXWindow::ID_SETSTRINGVALUE), &tip);
    return 1;
}
