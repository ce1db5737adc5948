// "Bitmap Selection": the picker through which a bitmap texture gets its image. It
// shows a scene's bitmap list as 96 x 96 icons, lets the user choose one or load an
// image file into the list (Browse), and remembers the chosen name for
// GetSelectedBitmap. Opening, Ok and Cancel drop the bitmaps nothing uses any more,
// but never while a render runs.
#pragma once

#include "core/image/bitmapinfo.h"
#include "engine/scene/scene.h"

#include <fx.h>

#include <vector>

namespace Oxel {
class Kernel;
}

// What the picker asks of the program around it.
class BitmapSelectionHost {
public:
    virtual ~BitmapSelectionHost() = default;
    virtual Oxel::Kernel& GetKernel() = 0;
    // A render or preview runs: its textures may hold the only other reference to a
    // bitmap's images, so nothing is purged.
    virtual bool IsRendering() = 0;
};

// A kernel of the program's, rendering while the application is busy.
class KernelBitmapSelectionHost : public BitmapSelectionHost {
public:
    explicit KernelBitmapSelectionHost(Oxel::Kernel& kernel) : kernel_(kernel) {}
    Oxel::Kernel& GetKernel() override { return kernel_; }
    bool IsRendering() override;

private:
    Oxel::Kernel& kernel_;
};

// The program's own: GlobalKernel.
BitmapSelectionHost& ApplicationBitmapSelectionHost();

class dBitmapSelection : public FX::FXDialogBox {
    FXDECLARE(dBitmapSelection)
public:
    enum { ID_BROWSE = FX::FXDialogBox::ID_LAST, ID_OK, ID_CANCEL_SELECTION, ID_LAST };

    // The scene handle (null: the kernel's active scene) whose list is shown and extended.
    dBitmapSelection(FX::FXWindow* owner, x::iconnector<Oxel::Scene>* scene = nullptr,
                     BitmapSelectionHost& host = ApplicationBitmapSelectionHost());
    ~dBitmapSelection() override;

    // The entry named selectedName in the scene's list, or an empty entry.
    Oxel::BitmapInfo& GetSelectedBitmap();
    void FillBitmapList();
    void AppendRgbBitmapItem(const x::string& name, const Oxel::ColorPyramid& image, bool select);
    void AppendFloatBitmapItem(const x::string& name, const x::float_bitmap& image, bool select);
    void ReplaceRgbBitmapIcon(const x::string& name, const Oxel::ColorPyramid& image, bool select);
    void ReplaceFloatBitmapIcon(const x::string& name, const x::float_bitmap& image, bool select);
    // Makes the entry that holds these images (a texture's own, by handle) the
    // current and selected item: Ok without a click keeps the texture's bitmap.
    void PreselectImages(const void* colour, const void* floats);
    // Loads the file into the list and accepts it; false (an error box, the dialog
    // stays) when no image handler reads it.
    bool BrowseTo(const FX::FXString& path);

    long onCmdBrowse(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOk(FX::FXObject*, FX::FXSelector, void*);
    long onCmdCancel(FX::FXObject*, FX::FXSelector, void*);

    static x::string selectedName;
    // The folder the last Browse chose from, where the next one starts unless the
    // current item's file lies elsewhere.
    static FX::FXString lastFolder;
    FX::FXIconList* iconList = nullptr;
    FX::FXButton* browseButton = nullptr;
    FX::FXButton* okButton = nullptr;
    FX::FXButton* cancelButton = nullptr;

protected:
    dBitmapSelection() = default;

private:
    x::iconnector<Oxel::Scene>& GetSceneHandle();
    Oxel::Scene& GetScene();
    void Purge();
    void SetItemIcon(FX::FXIcon* icon, const x::string& name, bool append, bool select);
    // The whole entry name an item stands for (its label shows the file's name).
    x::string ItemName(FX::FXint item) const;
    FX::FXint ItemOfName(const x::string& name) const;
    std::vector<x::string> itemNames;
    // Where the file dialog of a Browse starts.
    FX::FXString BrowseFolder();
    BitmapSelectionHost* host_ = nullptr;
    x::iconnector<Oxel::Scene>* scene_ = nullptr;
    FX::FXIcon* tickIcon = nullptr;
    FX::FXIcon* crossIcon = nullptr;
};
