// "Procedural Selection": the modal picker of a procedural texture. One big icon per
// texture module of the kernel's linker whose texture is procedural, in the linker's
// order, each the module's picture file below the program folder
// ("MaterialEditor/Icons/<module name>.jpg") when it reads, else the module's
// default texture rendered (once a run). Ok takes the selected item's name (none selected: an
// empty name, still accepted); the caller then asks for a new template of that
// module and its icon.
#pragma once

#include "core/base/iconnector.h"
#include "core/base/xstring.h"

#include <fx.h>

#include <cstddef>

namespace x {
class texture;
}

class dProceduralSelection : public FX::FXDialogBox {
    FXDECLARE(dProceduralSelection)
public:
    enum { ID_OK = FX::FXDialogBox::ID_LAST, ID_LAST };

    explicit dProceduralSelection(FX::FXWindow* owner);
    ~dProceduralSelection() override;

    long onCmdOk(FX::FXObject*, FX::FXSelector, void*);

    // A new template of the chosen module with its default values, owned by the
    // handle; empty when nothing was chosen or the module is gone.
    static x::iconnector<x::texture> GetSelection(const dProceduralSelection& dialog);
    // The chosen module's icon into `icon` (not created, not repainted); false, the
    // icon untouched, when nothing usable was chosen.
    bool GetSelectionIcon(FX::FXImage* icon) const;
    void FillList();
    // An item for the module `name` whose default texture is `texture`.
    void FillListItem(const x::string& name, const x::texture& texture, bool create);

    x::string chosenName;
    FX::FXIconList* iconList = nullptr;
    FX::FXButton* okButton = nullptr;
    FX::FXButton* cancelButton = nullptr;

protected:
    dProceduralSelection() = default;

private:
    FX::FXIcon* okIcon = nullptr;
    FX::FXIcon* cancelIcon = nullptr;
};

// Icons of procedural textures: a module's picture file
// ("MaterialEditor/Icons/<module name>.jpg" below the program folder) when it reads,
// used only for a name that is one plain path component; else the texture rendered
// on a lit ball, which shows what the flat swatch cannot (a view direction, a normal,
// a mesh's edges).
//
// The icon of a module name's picture file; false, the icon untouched, without one.
bool FillIconFromModuleFile(FX::FXImage* icon, const x::string& moduleName);
// The module's picture file, else the given texture rendered.
void FillIconFromModuleOrTexture(FX::FXImage* icon, const x::string& moduleName, const x::texture* texture);
// The module's picture file, else its default texture `defaults` rendered once per
// run and size and copied from then on (window thread only).
void FillModuleIcon(FX::FXImage* icon, const x::string& moduleName, const x::texture* defaults);
// How many module icons have been rendered for that store so far in this run.
std::size_t ModuleIconRenders();
// The icon a procedural texture shows in the editor: the picture file of the module
// its template wraps into, else the template rendered.
void ProceduralTextureIcon(FX::FXImage* icon, const x::texture* texture);
