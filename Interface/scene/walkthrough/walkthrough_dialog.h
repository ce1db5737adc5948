// "Walkthrough Animation": the key cameras of a walkthrough as rows (Delete, Insert,
// camera, speed), with its name, duration, frame rate and interpolation. The rows
// show and edit the working path of walkthrough.h, so that a confirmed speed or a
// chosen camera survives the rebuild after Insert, Delete and Add Node; Ok builds
// the "Animation Camera" from the rows' texts (BuildWalkthrough).
#pragma once

#include "Interface/scene/walkthrough/walkthrough.h"

#include <fx.h>

#include <cstdint>

namespace Oxel {
class Kernel;
}

struct WalkthroughRow {
    FX::FXComboBox* cameraCombo = nullptr;
    FX::FXComboBox* speedCombo = nullptr;
};

class dWalkthroughAnimation : public FX::FXDialogBox {
    FXDECLARE(dWalkthroughAnimation)
public:
    enum {
        ID_NODE_CAMERA = FX::FXDialogBox::ID_LAST,
        ID_NODE_SPEED,
        ID_ADD_NODE,
        ID_INSERT_NODE,
        ID_DELETE_NODE,
        ID_OK,
        ID_LAST
    };

    // The positions of the selected cameras in the active scene's camera list.
    dWalkthroughAnimation(Oxel::Kernel& kernel, const x::array<std::uint32_t>& cameraIndices, FX::FXWindow* owner);
    ~dWalkthroughAnimation() override;

    void BuildNodeRows(FX::FXMatrix* matrix, const WalkthroughPath& camera);
    void RebuildNodeList();

    long onCmdNodeCamera(FX::FXObject*, FX::FXSelector, void*);
    long onCmdNodeSpeed(FX::FXObject*, FX::FXSelector, void*);
    long onCmdAddNode(FX::FXObject*, FX::FXSelector, void*);
    long onCmdInsertNode(FX::FXObject*, FX::FXSelector, void*);
    long onCmdDeleteNode(FX::FXObject*, FX::FXSelector, void*);
    long onCmdOk(FX::FXObject*, FX::FXSelector, void*);

    FX::FXTextField* nameField = nullptr;
    FX::FXTextField* durationField = nullptr;
    FX::FXTextField* rateField = nullptr;
    FX::FXCheckButton* interpolationCheck = nullptr;
    FX::FXButton* okButton = nullptr;
    FX::FXButton* cancelButton = nullptr;
    FX::FXIcon* okIcon = nullptr;
    FX::FXIcon* cancelIcon = nullptr;
    FX::FXIcon* deleteIcon = nullptr;
    FX::FXIcon* insertIcon = nullptr;
    FX::FXMatrix* nodeMatrix = nullptr;
    FX::FXScrollWindow* nodeScroll = nullptr;
    x::array<WalkthroughRow> rows;

protected:
    dWalkthroughAnimation() = default;

private:
    Oxel::Kernel* kernel_ = nullptr;
};
