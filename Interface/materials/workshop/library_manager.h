// Material libraries on disk, on the toolkit's side: preview icons read into and
// written from icon lists, the libraries found under a folder listed with their
// pictures and descriptions, and "Library Selection", the library manager that picks
// a library, installs a library archive, exports one and deletes one.
//
// A library is a folder under the program's "MaterialEditor/Libraries": the
// document (name + ".xml"), its preview icons (".previews"), its item names
// (".names"), copies of its bitmaps, and index scenes (name + "." + n + ".xml", or
// ".qzx" beside a compressed document), one per item.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xarray.h"
#include "core/base/xstring.h"
#include "Modeller/library_files.h"

#include <fx.h>

namespace Oxel {
class MaterialLibrary;
class Model;
class Modeller;
}  // namespace Oxel

using LibraryModelList = x::array<x::iconnector<Oxel::Model>>;

// Appends one item per library material (or per stored image without a library)
// with its icon: halved (the floor of each 2 x 2 block's mean) when `small`. The
// number of items appended; -1 when the file cannot be opened, has another magic, or
// is damaged ("Error: " in the log; a box unless quiet).
int ReadPreviewsFile(FX::FXWindow* owner, const x::string& path, Oxel::MaterialLibrary* library,
                     LibraryModelList* handles, FX::FXIconList* list, bool small, bool quiet, bool owned);
// Every item's big icon at the given size; an item without one gives a blank image.
bool WritePreviewsFile(FX::FXWindow* owner, const x::string& path, FX::FXIconList* list, int width, int height,
                       bool endWait);
bool AppendPreviewIcon(const x::string& path, FX::FXIcon* icon, int width, int height);
// The kernel's "XML Modeller", or null after an error box.
Oxel::Modeller* FindXmlModeller(FX::FXWindow* owner, bool endWait);
// The item's display name: its material's name, or the model's own.
using Oxel::LibraryItemName;

// The libraries under the folder whose document's root label is `label`, depth
// levels of subfolders down (never below 0): items (name, picture), descriptions
// ("[No Description]" when none) and document paths.
void ScanLibraryFolder(Oxel::Modeller* modeller, FX::FXIconList* list, x::array<FX::FXString>& descriptions,
                       x::array<x::string>& paths, FX::FXApp* app, const x::string& folder, const x::string& label,
                       int depth);
bool FillLibraryList(FX::FXIconList* list, x::array<FX::FXString>& descriptions, x::array<x::string>& paths,
                     FX::FXApp* app, const x::string& folder, const x::string& label, int depth);

// The library manager's kinds.
enum LibraryKind { library_materials = 0, library_material_scenes = 1, library_models = 2 };
const char* LibraryArchiveExtension(int kind);
// The library name of an archive: its file part without two extensions.
x::string LibraryNameOfArchive(const x::string& archive);
// Installs the archive as root + name: extracted into a hidden folder beside it and
// renamed into place only when complete, then its files renamed to the name and its
// index scenes written. Boxes (owner may be null: none) as the manager shows them.
bool ImportLibraryArchive(FX::FXWindow* owner, const x::string& root, const x::string& archive, int kind);
// The folder of the library document, which must lie strictly below root, into the
// archive (the kind's extension appended when missing).
bool ExportLibraryArchive(FX::FXWindow* owner, const x::string& root, const x::string& document, x::string archive,
                          int kind);
// Removes the folder of the document, strictly below root, with everything in it.
bool DeleteLibraryFolder(const x::string& root, const x::string& document);

class dFileSelection : public FX::FXDialogBox {
    FXDECLARE(dFileSelection)
public:
    enum : FX::FXSelector {
        // After the toolkit's own identifiers, in the order 62 to 66.
        ID_OK = FX::FXDialogBox::ID_LAST,
        ID_LIST,
        ID_IMPORT,
        ID_EXPORT,
        ID_DELETE,
    };
    dFileSelection(FX::FXWindow* owner, const char* title, const x::string& root, const x::string& label, int kind);
    ~dFileSelection() override;
    void create() override;

    long onCmdOk(FX::FXObject*, FX::FXSelector, void*);
    long onCmdImport(FX::FXObject*, FX::FXSelector, void*);
    long onCmdExport(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDelete(FX::FXObject*, FX::FXSelector, void*);
    long onQueryTip(FX::FXObject*, FX::FXSelector, void*);

    x::string root;
    x::string label;
    x::string selection;
    int kind = 0;
    FX::FXIconList* list = nullptr;
    x::array<FX::FXString> descriptions;
    x::array<x::string> paths;
    FX::FXButton* buttons[5] = {};

protected:
    dFileSelection() = default;
};
