/*
 * Builds the editor window and turns its widget messages into changes of the global working path,
 * walkthroughCamera. The constructor has StartWalkthrough fill that path, then creates one widget
 * row per node; a row's widgets carry the node's index as user data, by which the handlers find
 * the node. Adding, inserting or deleting a node changes the path first and then rebuilds the rows
 * from it, so that row i and node i stay paired. Ok goes the other way: it collects the texts
 * standing in the widgets and hands them to BuildWalkthrough, whose result decides whether the
 * dialog closes.
 */
#include "Interface/scene/walkthrough/walkthrough_dialog.h"

#include "Interface/widgets/dialog_icons.h"
#include "Interface/widgets/fit_texts.h"
#include "Interface/widgets/focus_combo_box.h"
#include "Interface/common/language.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/scene.h"

// Only SEL_COMMAND is mapped, so a combo box reaches its handler with a confirmed value; the
// SEL_CHANGED that FOX sends during typing has no entry here.
FXDEFMAP(dWalkthroughAnimation) dWalkthroughAnimationMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dWalkthroughAnimation::ID_NODE_CAMERA, dWalkthroughAnimation::onCmdNodeCamera),
    FXMAPFUNC(FX::SEL_COMMAND, dWalkthroughAnimation::ID_NODE_SPEED, dWalkthroughAnimation::onCmdNodeSpeed),
    FXMAPFUNC(FX::SEL_COMMAND, dWalkthroughAnimation::ID_ADD_NODE, dWalkthroughAnimation::onCmdAddNode),
    FXMAPFUNC(FX::SEL_COMMAND, dWalkthroughAnimation::ID_INSERT_NODE, dWalkthroughAnimation::onCmdInsertNode),
    FXMAPFUNC(FX::SEL_COMMAND, dWalkthroughAnimation::ID_DELETE_NODE, dWalkthroughAnimation::onCmdDeleteNode),
    FXMAPFUNC(FX::SEL_COMMAND, dWalkthroughAnimation::ID_OK, dWalkthroughAnimation::onCmdOk),
};

// Messages without an entry in the map go on to FXDialogBox, which handles ID_CANCEL and
// ID_ACCEPT.
FXIMPLEMENT(dWalkthroughAnimation, FX::FXDialogBox, dWalkthroughAnimationMap, ARRAYNUMBER(dWalkthroughAnimationMap))

namespace {

constexpr FX::FXuint label_options = FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_Y | FX::JUSTIFY_CENTER_X;
constexpr FX::FXuint matrix_options = FX::MATRIX_BY_COLUMNS | FX::LAYOUT_FILL_X;

// With MATRIX_BY_COLUMNS, FOX fills the cells row by row in the order the children are created, so
// the creation order in the callers is the layout.
FX::FXMatrix* settings_matrix(FX::FXComposite* parent, int columns) {
    return new FX::FXMatrix(parent, columns, matrix_options, 0, 0, 0, 0, 4, 4, 16, 4, 4, 16);
}

FX::FXTextField* text_field(FX::FXComposite* parent, const char* text) {
    auto* field = new FX::FXTextField(parent, 20, nullptr, 0, FX::FRAME_SUNKEN | FX::FRAME_THICK, 0, 0, 0, 0, 2, 2, 2, 2);
    field->setText(text);
    return field;
}

void empty_label(FX::FXComposite* parent) { new FX::FXLabel(parent, "", nullptr, FX::LABEL_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2); }

// Reads back the index stored by as_user_data. The handlers still compare it with the node count
// before they use it.
FX::FXuint row_index(FX::FXObject* sender) {
    auto* window = dynamic_cast<FX::FXWindow*>(sender);
    return window ? static_cast<FX::FXuint>(reinterpret_cast<FX::FXuval>(window->getUserData())) : 0;
}

// The index itself travels in the pointer's bits and is never dereferenced: row 3 is stored as the
// pointer value 3, row 0 as null.
void* as_user_data(std::size_t i) { return reinterpret_cast<void*>(static_cast<FX::FXuval>(i)); }

// The Ok step's boxes, owned by the dialog.
class DialogMessages : public WalkthroughMessages {
public:
    explicit DialogMessages(FX::FXWindow* owner) : owner_(owner) {}
    void Inform(int caption, int text) override {
        // The text is passed as an argument to "%s", so a percent sign in it is not read as a
        // format.
        FX::FXMessageBox::information(owner_, FX::MBOX_OK, GetLanguageString(caption), "%s", GetLanguageString(text));
    }
    void Warn(int caption, int text) override {
        FX::FXMessageBox::warning(owner_, FX::MBOX_OK, GetLanguageString(caption), "%s", GetLanguageString(text));
    }
    void Refuse(const char* text) override {
        FX::FXMessageBox::warning(owner_, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s", text);
    }
    bool AskYesNo(int caption, int text) override {
        // Any answer other than Yes counts as a refusal.
        return FX::FXMessageBox::question(owner_, FX::MBOX_YES_NO, GetLanguageString(caption), "%s",
                                          GetLanguageString(text)) == FX::MBOX_CLICKED_YES;
    }

private:
    FX::FXWindow* owner_;
};

}  // namespace

dWalkthroughAnimation::dWalkthroughAnimation(Oxel::Kernel& kernel, const x::array<std::uint32_t>& cameraIndices,
                                             FX::FXWindow* owner)
    : FX::FXDialogBox(owner, GetLanguageString(WTA_TITLE), FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE | FX::DECOR_MENU,
                      0, 0, 0, 0, 10, 10, 10, 10, 4, 4),
      kernel_(&kernel) {
    auto* main = new FX::FXVerticalFrame(this, FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0, 0,
                                         0, 400, 4, 4, 4, 4, 4, 4);
    FX::FXMatrix* fields = settings_matrix(main, 2);
    auto label = [&](int entry) {
        new FX::FXLabel(fields, GetLanguageString(entry), nullptr, label_options, 0, 0, 170, 0, 2, 2, 2, 2);
    };
    label(WTA_NAME);
    nameField = text_field(fields, "");
    label(WTA_DURATION);
    durationField = text_field(fields, "10");
    label(WTA_RATE);
    rateField = text_field(fields, "24");
    label(WTA_INTERPOLATION);
    interpolationCheck = new FX::FXCheckButton(fields, "", nullptr, 0,
                                               FX::CHECKBUTTON_NORMAL | FX::LAYOUT_CENTER_Y | FX::LAYOUT_FILL_COLUMN, 0,
                                               0, 0, 0, 2, 2, 2, 2);
    // FALSE as the second argument sets the mark without sending a command message.
    interpolationCheck->setCheck(TRUE, FALSE);
    new FX::FXSeparator(main, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);
    // Four columns, as in nodeMatrix below: the two blank headings stand over the Delete and
    // Insert buttons.
    FX::FXMatrix* header = settings_matrix(main, 4);
    for (const char* text : {"", "", GetLanguageString(WTA_CAMERA), GetLanguageString(WTA_SPEED)})
        new FX::FXLabel(header, text, nullptr,
                        FX::LAYOUT_CENTER_X | FX::LAYOUT_CENTER_Y | FX::LAYOUT_FILL_COLUMN | FX::JUSTIFY_CENTER_X, 0, 0,
                        0, 0, 2, 2, 2, 2);
    nodeScroll = new FX::FXScrollWindow(main, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_Y, 0, 0, 450, 0);
    nodeMatrix = settings_matrix(nodeScroll, 4);
    nodeScroll->setBackColor(nodeMatrix->getBackColor());
    ScrollByTextRows(nodeScroll);
    // Both icons are shared by all rows and survive every rebuild; they must exist before
    // BuildNodeRows hands them to the buttons.
    deleteIcon = NewSmallCrossIcon(getApp());
    insertIcon = NewInsertIcon(getApp());

    // The names must be fetched before BuildNodeRows, which fills each speed list from
    // speedPresetNames.
    FetchSpeedPresetNames();
    StartWalkthrough(kernel, cameraIndices);
    // Only an edited walkthrough replaces the fields' contents; a new one keeps the empty name,
    // 10, 24 and the ticked box set above. A duration of 12.5 appears as "12.500".
    if (walkthroughEditing) {
        nameField->setText(walkthroughCamera.name.c_str());
        durationField->setText(FX::FXStringFormat("%.3f", walkthroughCamera.duration));
        rateField->setText(FX::FXStringFormat("%u", walkthroughCamera.rate));
        interpolationCheck->setCheck(walkthroughCamera.interpolation != 0, FALSE);
    }
    BuildNodeRows(nodeMatrix, walkthroughCamera);

    new FX::FXSeparator(main, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);
    okIcon = NewTickIcon(getApp());
    cancelIcon = NewCrossIcon(getApp());
    auto* buttons = new FX::FXHorizontalFrame(this, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FILL_X | FX::LAYOUT_CENTER_X, 0,
                                              0, 240, 0, 4, 4, 32, 4, 4, 4);
    constexpr FX::FXuint button_options =
        FX::BUTTON_NORMAL | FX::FRAME_RAISED | FX::FRAME_THICK | FX::ICON_BEFORE_TEXT | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X;
    // Ok sends the dialog's own ID_OK rather than ID_ACCEPT, so that a refused form can leave the
    // window open.
    okButton = new FX::FXButton(buttons, GetLanguageString(COM_OK), okIcon, this, ID_OK, button_options, 0, 0, 100, 0,
                                2, 2, 2, 2);
    cancelButton = new FX::FXButton(buttons, GetLanguageString(COM_CANCEL), cancelIcon, this, FX::FXDialogBox::ID_CANCEL,
                                    button_options, 0, 0, 100, 0, 2, 2, 2, 2);
}

// FOX buttons only point to their icons and do not delete them, so the dialog does.
dWalkthroughAnimation::~dWalkthroughAnimation() {
    delete okIcon;
    delete cancelIcon;
    delete deleteIcon;
    delete insertIcon;
}

// Appends one row of four cells per node and a last row with Add Node. Expects an empty matrix:
// existing children are not removed here, which is why RebuildNodeList deletes them first.
void dWalkthroughAnimation::BuildNodeRows(FX::FXMatrix* matrix, const WalkthroughPath& camera) {
    // Drops the combo box pointers of the previous rows, whose widgets a rebuild has already
    // deleted.
    rows = x::array<WalkthroughRow>();
    const Oxel::Scene* scene = kernel_->ActiveScene().empty() ? nullptr : kernel_->ActiveScene().get();
    constexpr FX::FXuint row_button = FX::BUTTON_NORMAL | FX::FRAME_RAISED | FX::FRAME_THICK | FX::ICON_BEFORE_TEXT |
                                      FX::LAYOUT_CENTER_X;
    constexpr FX::FXuint combo_options = FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_Y |
                                         FX::LAYOUT_FILL_COLUMN;
    for (std::size_t i = 0; i < camera.nodes.size(); ++i) {
        const WalkthroughNode& node = camera.nodes[i];
        auto* remove = new FX::FXButton(matrix, GetLanguageString(WTA_DELETE), deleteIcon, this, ID_DELETE_NODE,
                                        row_button, 0, 0, 0, 0, 2, 2, 2, 2);
        remove->setUserData(as_user_data(i));
        auto* insert = new FX::FXButton(matrix, GetLanguageString(WTA_INSERT), insertIcon, this, ID_INSERT_NODE,
                                        row_button, 0, 0, 0, 0, 2, 2, 2, 2);
        insert->setUserData(as_user_data(i));
        WalkthroughRow row;
        // COMBOBOX_STATIC makes the camera a choice from the list only, while the speed box below
        // also takes typed numbers.
        row.cameraCombo = new dComboBox(matrix, 16, this, ID_NODE_CAMERA, combo_options | FX::COMBOBOX_STATIC, 0,
                                             0, 170, 0, 2, 2, 2, 2);
        row.cameraCombo->setNumVisible(8);
        row.cameraCombo->setUserData(as_user_data(i));
        // A camera without a name of its own is listed, and found again, by its
        // module's name.
        if (scene)
            for (const Oxel::Handle& c : scene->cameras)
                if (!c.empty() && !IsAnimationCamera(c)) row.cameraCombo->appendItem(c->GetName().c_str());
        // Set after the list is filled, so that the node's own camera decides the text; a node
        // without a camera shows a blank.
        row.cameraCombo->setText(node.camera.empty() ? "" : node.camera->GetName().c_str());
        row.speedCombo = new dComboBox(matrix, 16, this, ID_NODE_SPEED, combo_options | FX::COMBOBOX_NO_REPLACE, 0,
                                            0, 170, 0, 2, 2, 2, 2);
        row.speedCombo->setNumVisible(8);
        row.speedCombo->setUserData(as_user_data(i));
        for (const char* preset : speedPresetNames) row.speedCombo->appendItem(preset);
        // A new node's 0.25 and 0.08726646 radians read "0.250 5.000" unless a preset matches
        // them.
        row.speedCombo->setText(SpeedPresetText(node.speed, node.angularSpeed).c_str());
        rows.push_back(row);
    }
    // Two blanks fill the button columns, so Add Node lands under the cameras; the blank after it
    // completes the row of four.
    empty_label(matrix);
    empty_label(matrix);
    new FX::FXButton(matrix, GetLanguageString(WTA_ADDNODE), nullptr, this, ID_ADD_NODE,
                     FX::BUTTON_NORMAL | FX::FRAME_RAISED | FX::FRAME_THICK | FX::LAYOUT_CENTER_Y | FX::LAYOUT_FILL_COLUMN,
                     0, 0, 0, 0, 2, 2, 2, 2);
    empty_label(matrix);
}

// Remakes the rows from the working path alone, so a change must be in walkthroughCamera before
// this call; text not yet confirmed in a combo box is lost.
void dWalkthroughAnimation::RebuildNodeList() {
    while (FX::FXWindow* child = nodeMatrix->getFirst()) delete child;
    // A nonzero id means the matrix already has its window on screen. During construction there is
    // none, and create() comes later with the dialog's own.
    const bool shown = nodeMatrix->id() != 0;
    if (shown) nodeMatrix->destroy();
    BuildNodeRows(nodeMatrix, walkthroughCamera);
    // Widgets added to an existing window have no window of their own until create() runs, so the
    // new rows would not appear without it.
    if (shown) nodeMatrix->create();
    nodeMatrix->recalc();
}

// Stores the first scene camera that answers to the chosen text. Without a match the node keeps
// its camera.
long dWalkthroughAnimation::onCmdNodeCamera(FX::FXObject* sender, FX::FXSelector, void*) {
    auto* combo = dynamic_cast<FX::FXComboBox*>(sender);
    const FX::FXuint i = row_index(sender);
    if (!combo || kernel_->ActiveScene().empty() || i >= walkthroughCamera.nodes.size()) return 0;
    const x::string text(combo->getText().text());
    for (const Oxel::Handle& c : kernel_->ActiveScene()->cameras)
        if (!c.empty() && c->HasName(text)) {
            walkthroughCamera.nodes[i].camera = c;
            return 1;
        }
    return 0;
}

long dWalkthroughAnimation::onCmdNodeSpeed(FX::FXObject* sender, FX::FXSelector, void*) {
    auto* combo = dynamic_cast<FX::FXComboBox*>(sender);
    const FX::FXuint i = row_index(sender);
    if (!combo || i >= walkthroughCamera.nodes.size()) return 0;
    WalkthroughNode& node = walkthroughCamera.nodes[i];
    ParseSpeedText(x::string(combo->getText().text()), node.speed, node.angularSpeed);
    // Puts the time back to the value a new node starts with, since the speed has changed.
    node.time = -1;
    return 1;
}

// The new node has no camera yet; its row shows a blank until one is chosen.
long dWalkthroughAnimation::onCmdAddNode(FX::FXObject*, FX::FXSelector, void*) {
    walkthroughCamera.nodes.push_back(WalkthroughNode());
    RebuildNodeList();
    return 1;
}

long dWalkthroughAnimation::onCmdInsertNode(FX::FXObject* sender, FX::FXSelector, void*) {
    const std::size_t i = row_index(sender);
    // An index past the end is held to the node count: with 3 nodes, 5 becomes 3.
    walkthroughCamera.nodes.insert(i < walkthroughCamera.nodes.size() ? i : walkthroughCamera.nodes.size(),
                                   WalkthroughNode());
    RebuildNodeList();
    return 1;
}

// Deleting the last remaining node is allowed and leaves only the Add Node row.
long dWalkthroughAnimation::onCmdDeleteNode(FX::FXObject* sender, FX::FXSelector, void*) {
    const std::size_t i = row_index(sender);
    if (i < walkthroughCamera.nodes.size()) walkthroughCamera.nodes.erase(i, 1);
    RebuildNodeList();
    return 1;
}

// Reads the rows' texts rather than the working path, so a speed typed but not confirmed still
// counts.
long dWalkthroughAnimation::onCmdOk(FX::FXObject*, FX::FXSelector, void*) {
    WalkthroughForm form;
    form.name = x::string(nameField->getText().text());
    form.duration = x::string(durationField->getText().text());
    form.rate = x::string(rateField->getText().text());
    form.interpolation = interpolationCheck->getCheck() == TRUE;
    for (const WalkthroughRow& row : rows)
        form.rows.push_back(
            WalkthroughRowText{x::string(row.cameraCombo->getText().text()), x::string(row.speedCombo->getText().text())});
    DialogMessages messages(this);
    // On a refusal the dialog stays open with its entries intact; BuildWalkthrough reports through
    // the messages object.
    if (!BuildWalkthrough(*kernel_, form, walkthroughEditing, messages)) return 0;
    // The base class's accept handler ends the modal loop and hides the dialog.
    handle(this, FXSEL(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT), nullptr);
    return 1;
}
