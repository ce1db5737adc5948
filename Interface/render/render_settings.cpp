/*
 * A modal dialog that edits a copy of the kernel's render settings. The first create() reads the
 * modules into `values`, shows them in the widgets and keeps a second copy in `opened`. While the
 * dialog is open, the combo boxes write their choices into `values` through handlers, and the GI
 * method decides which controls are enabled and which presets they list. Spinners and check boxes
 * are read together when OK is pressed, and only then are the settings applied to the kernel;
 * Cancel never gets that far.
 */
#include "Interface/render/render_settings.h"

#include "Interface/widgets/dialog_icons.h"
#include "Interface/widgets/focus_combo_box.h"
#include "Interface/common/language.h"
#include "engine/kernel/kernel.h"

// Only the combo boxes and OK need handlers. The spinners and check boxes send their messages too,
// but nothing answers them: TakeWidgets reads their state at the end. Cancel uses the base
// dialog's own id and handler.
FXDEFMAP(dRenderSettings) dRenderSettingsMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dRenderSettings::ID_GI_METHOD, dRenderSettings::onCmdGIMethod),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderSettings::ID_PHOTONS, dRenderSettings::onChgPhotons),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderSettings::ID_GATHERING_RAYS, dRenderSettings::onChgGatheringRays),
    FXMAPFUNC(FX::SEL_CHANGED, dRenderSettings::ID_GATHERING_ACCURACY, dRenderSettings::onChgGatheringAccuracy),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderSettings::ID_AA_METHOD, dRenderSettings::onCmdAAMethod),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderSettings::ID_FUZZY_TRACING, dRenderSettings::onCmdFuzzyTracing),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderSettings::ID_SOFT_SHADOWS, dRenderSettings::onCmdSoftShadows),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderSettings::ID_CAUSTICS_METHOD, dRenderSettings::onCmdCausticsMethod),
    FXMAPFUNC(FX::SEL_COMMAND, dRenderSettings::ID_OK, dRenderSettings::onCmdAccept),
};

FXIMPLEMENT(dRenderSettings, FX::FXDialogBox, dRenderSettingsMap, ARRAYNUMBER(dRenderSettingsMap))

namespace {

const FX::FXuint combo_frame = FX::FRAME_SUNKEN | FX::FRAME_THICK;
const FX::FXuint heading_colour = FXRGB(200, 200, 140);

// A tab book pairs its children by order, a tab item and then its page, so the two must be created
// one right after the other.
FX::FXVerticalFrame* page(FX::FXTabBook* book, int title) {
    new FX::FXTabItem(book, GetLanguageString(title));
    return new FX::FXVerticalFrame(book, FX::FRAME_RAISED | FX::FRAME_THICK, 0, 0, 0, 0, 4, 4, 4, 4);
}

// A heading, a groove and a grid of label and control pairs, two to a row.
FX::FXMatrix* section(FX::FXComposite* parent, int heading) {
    auto* label = new FX::FXLabel(parent, GetLanguageString(heading), nullptr, FX::LAYOUT_CENTER_X | FX::JUSTIFY_CENTER_X);
    label->setTextColor(heading_colour);
    new FX::FXHorizontalSeparator(parent, FX::SEPARATOR_GROOVE | FX::LAYOUT_FILL_X);
    // The matrix fills its four columns in order of creation. Each control therefore needs exactly
    // one label before it; a missing or extra child would shift all the cells that follow.
    return new FX::FXMatrix(parent, 4, FX::MATRIX_BY_COLUMNS | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 20);
}

// The fixed width keeps the controls of a section in line whatever the length of the translated
// text. The stop criteria pass 190 for their longer column.
void row_label(FX::FXComposite* grid, int text, int width = 120) {
    new FX::FXLabel(grid, GetLanguageString(text), nullptr,
                    FX::LAYOUT_FIX_WIDTH | FX::JUSTIFY_LEFT | FX::LAYOUT_CENTER_Y, 0, 0, width, 0);
}

// An editable box accepts typed numbers besides its presets, so its handler has to parse the text;
// a static one only yields an item index.
FX::FXComboBox* combo(FX::FXComposite* grid, int columns, FX::FXObject* target, FX::FXSelector id, bool editable) {
    auto* box = new dComboBox(grid, columns, target, id,
                                   (editable ? FX::COMBOBOX_NORMAL : FX::COMBOBOX_STATIC) | combo_frame);
    box->setNumVisible(8);
    return box;
}

FX::FXSpinner* spinner(FX::FXComposite* grid, FX::FXObject* target, FX::FXSelector id, int lo, int hi) {
    auto* s = new FX::FXSpinner(grid, 5, target, id, combo_frame);
    s->setRange(lo, hi);
    return s;
}

// The lower end is fixed at 0 and the arrows move by 0.01; only the upper end differs between the
// callers.
FX::FXRealSpinner* real_spinner(FX::FXComposite* grid, FX::FXObject* target, FX::FXSelector id, double hi) {
    auto* s = new FX::FXRealSpinner(grid, 5, target, id, combo_frame);
    s->setRange(0.0, hi);
    s->setIncrement(0.01);
    return s;
}

// The button has no text of its own because the label in the cell before it names it.
FX::FXCheckButton* check(FX::FXComposite* grid, FX::FXObject* target, FX::FXSelector id) {
    return new FX::FXCheckButton(grid, "", target, id);
}

// Replaces the whole list. A negative `current` means the value matches no preset: its text is
// then shown in the field without becoming an item. With no presets at all the field is emptied
// too, so no value of an earlier GI method lingers there.
void fill(FX::FXComboBox* box, const PresetItems& presets) {
    box->clearItems();
    for (const x::string& item : presets.items) box->appendItem(item.c_str());
    if (presets.current >= 0)
        box->setCurrentItem(presets.current);
    else
        box->setText(presets.items.empty() ? "" : presets.text.c_str());
}

void set_enabled(FX::FXWindow* widget, bool on) {
    if (on)
        widget->enable();
    else
        widget->disable();
}

}  // namespace

bool dRenderSettings::CheckStandardModules(FX::FXWindow* owner, Oxel::Kernel& kernel) {
    // The leading :: is needed: without it the name would find this member and not the free
    // function. The free function gets the question as a callback, so the message box and its
    // owner window stay on this side.
    return ::CheckStandardModules(kernel, [owner] {
        const FX::FXuint answer = FX::FXMessageBox::question(owner, FX::MBOX_YES_NO_CANCEL,
                                                             GetLanguageString(RS_QUEADDMOD), "%s",
                                                             GetLanguageString(RS_INFADDMOD));
        if (answer == FX::MBOX_CLICKED_YES) return SetupAnswer::yes;
        // Everything other than Yes and No counts as cancel, which includes closing the box.
        return answer == FX::MBOX_CLICKED_NO ? SetupAnswer::no : SetupAnswer::cancel;
    });
}

// Only builds the widgets; the kernel is stored but not read until create(). The order of the
// statements is the layout, as the grids place their children in the order they are made.
dRenderSettings::dRenderSettings(FX::FXWindow* owner, Oxel::Kernel& kernel)
    : FX::FXDialogBox(owner, GetLanguageString(RS_TITLE), FX::DECOR_TITLE | FX::DECOR_CLOSE | FX::DECOR_BORDER, 0, 0,
                      0, 0, 10, 10, 10, 10, 4, 4),
      kernel_(&kernel) {
    auto* top = new FX::FXVerticalFrame(this, FX::LAYOUT_FILL_X, 0, 0, 0, 0, 0, 0, 0, 0);
    tabBook = new FX::FXTabBook(top, this, ID_TABS,
                                FX::PACK_UNIFORM_WIDTH | FX::PACK_UNIFORM_HEIGHT | FX::LAYOUT_FILL_X |
                                    FX::LAYOUT_FIX_HEIGHT,
                                0, 0, 0, 450);

    FX::FXVerticalFrame* tracing = page(tabBook, RS_RTTAB);
    FX::FXMatrix* grid = section(tracing, RSRT_AA);
    row_label(grid, RSRT_AAMETHOD);
    aaMethodCombo = combo(grid, 20, this, ID_AA_METHOD, false);
    row_label(grid, RSRT_AATHRES);
    aaThresholdSpinner = real_spinner(grid, this, ID_AA_THRESHOLD, 1.0);
    row_label(grid, RSRT_FUZZY);
    fuzzyTracingCombo = combo(grid, 20, this, ID_FUZZY_TRACING, false);
    row_label(grid, RSRT_SOFTSHAD);
    softShadowsCombo = combo(grid, 12, this, ID_SOFT_SHADOWS, false);
    grid = section(tracing, RSRT_STOPCRIT);
    row_label(grid, RSRT_SCATBOUNCE, 190);
    scatterBouncesSpinner = spinner(grid, this, ID_SCATTER_BOUNCES, 0, 100);
    row_label(grid, RSRT_DIRACBOUNCE, 190);
    diracBouncesSpinner = spinner(grid, this, ID_DIRAC_BOUNCES, 0, 100);
    row_label(grid, RSRT_BRIGHTTHRES, 190);
    brightnessThresholdSpinner = real_spinner(grid, this, ID_BRIGHTNESS_THRESHOLD, 1.0);
    row_label(grid, RSRT_TRANSLU, 190);
    translucenciesCheck = check(grid, this, ID_TRANSLUCENCIES);

    FX::FXVerticalFrame* gi = page(tabBook, RS_GITAB);
    auto* method = new FX::FXHorizontalFrame(gi, FX::LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    row_label(method, RSGI_METHOD);
    giMethodCombo = combo(method, 42, this, ID_GI_METHOD, false);
    grid = section(gi, RSGI_SHOOT);
    row_label(grid, RSGI_PHOTONS);
    photonsCombo = combo(grid, 20, this, ID_PHOTONS, true);
    row_label(grid, RSGI_SHOOTDEPTH);
    shootingDepthSpinner = spinner(grid, this, ID_SHOOTING_DEPTH, 0, 100);
    // A centred label without a fixed width, unlike row_label, but it still fills one grid cell
    // and so keeps the pairs in step.
    new FX::FXLabel(grid, GetLanguageString(RSGI_SPEC), nullptr, FX::JUSTIFY_CENTER_X | FX::LAYOUT_CENTER_Y);
    specularitiesCheck = check(grid, this, ID_SPECULARITIES);
    row_label(grid, RSGI_MESHDET);
    meshDetailSpinner = real_spinner(grid, this, ID_MESH_DETAIL, 10.0);
    grid = section(gi, RSGI_CAUSTICS);
    row_label(grid, RSGI_CAUMETHOD);
    causticsMethodCombo = combo(grid, 20, this, ID_CAUSTICS_METHOD, false);
    row_label(grid, RSGI_DENSCOUNT);
    // The density count and the gathering depth start at 1, while the other integer spinners allow
    // 0.
    densityCountSpinner = spinner(grid, this, ID_DENSITY_COUNT, 1, 10000);
    grid = section(gi, RSGI_FG);
    row_label(grid, RSGI_RAYS);
    gatheringRaysCombo = combo(grid, 20, this, ID_GATHERING_RAYS, true);
    row_label(grid, RSGI_ACC);
    gatheringAccuracyCombo = combo(grid, 14, this, ID_GATHERING_ACCURACY, true);
    row_label(grid, RSGI_GATHDEPTH);
    gatheringDepthSpinner = spinner(grid, this, ID_GATHERING_DEPTH, 1, 100);
    row_label(grid, RSGI_TRACDEPTH);
    tracingDepthSpinner = spinner(grid, this, ID_TRACING_DEPTH, 0, 100);
    row_label(grid, RSGI_TRANSPAR);
    transparenciesCheck = check(grid, this, ID_TRANSPARENCIES);
    row_label(grid, RSGI_REFLECT);
    reflectionsCheck = check(grid, this, ID_REFLECTIONS);
    row_label(grid, RSGI_REFRACT);
    refractionsCheck = check(grid, this, ID_REFRACTIONS);

    okIcon = NewTickIcon(getApp());
    cancelIcon = NewCrossIcon(getApp());
    buttonFrame = new FX::FXHorizontalFrame(this, FX::LAYOUT_CENTER_X | FX::LAYOUT_FIX_WIDTH | FX::PACK_UNIFORM_WIDTH,
                                            0, 0, 240, 0, 0, 0, 32, 0);
    const FX::FXuint style = FX::BUTTON_NORMAL | FX::ICON_BEFORE_TEXT | FX::LAYOUT_FIX_WIDTH;
    okButton = new FX::FXButton(buttonFrame, GetLanguageString(COM_OK), okIcon, this, ID_OK, style, 0, 0, 100, 0);
    // The message goes to the base dialog's cancel handler, so the edited `values` are dropped
    // without reaching the kernel.
    cancelButton = new FX::FXButton(buttonFrame, GetLanguageString(COM_CANCEL), cancelIcon, this,
                                    FX::FXDialogBox::ID_CANCEL, style, 0, 0, 100, 0);

    // Gives the GI widgets the initial contents of `values`; create() overwrites them with what
    // the modules hold.
    ShowGIValues();
}

// The buttons only borrow their icons, so the dialog deletes them. The widgets are its children
// and are destroyed with it.
dRenderSettings::~dRenderSettings() {
    delete okIcon;
    delete cancelIcon;
}

void dRenderSettings::create() {
    FX::FXDialogBox::create();
    // The modal run creates the dialog again: the modules are read once.
    if (filled) return;
    filled = true;
    ReadRayTracing();
    ReadGIMethod();
    // Taken after both reads, so that it holds the settings as they were before the user touched
    // anything. ApplyRenderSettings gets it next to the edited values; a copy made earlier would
    // lack the GI part.
    opened = values;
}

// Reads the modules into `values` first and then fills the widgets from there. A negative index
// means that no list item fits, and the selection is then not set.
void dRenderSettings::ReadRayTracing() {
    ::ReadRayTracing(*kernel_, values);
    aaMethodCombo->clearItems();
    for (const x::string& item : values.aaMethods) aaMethodCombo->appendItem(item.c_str());
    if (values.aaMethod >= 0) aaMethodCombo->setCurrentItem(values.aaMethod);
    fuzzyTracingCombo->clearItems();
    for (const char* item : fuzzy_level_texts) fuzzyTracingCombo->appendItem(item);
    // A fuzzy setting that matches none of the levels is shown as a word in the field. It is not a
    // list item, so the user can leave it but not pick it again.
    if (values.fuzzyTracing >= 0)
        fuzzyTracingCombo->setCurrentItem(values.fuzzyTracing);
    else if (values.fuzzyCustom)
        fuzzyTracingCombo->setText(GetLanguageString(RS_CUSTOM));
    softShadowsCombo->clearItems();
    for (const x::string& item : values.softShadows) softShadowsCombo->appendItem(item.c_str());
    if (values.softShadow >= 0) softShadowsCombo->setCurrentItem(values.softShadow);
    aaThresholdSpinner->setValue(values.aaThreshold);
    scatterBouncesSpinner->setValue(values.scatterBounces);
    diracBouncesSpinner->setValue(values.diracBounces);
    translucenciesCheck->setCheck(values.translucencies);
    brightnessThresholdSpinner->setValue(values.brightnessThreshold);
}

// The items must exist before one can be selected, and the selection must be made before
// RefreshGIPanel, which takes the method from the combo box and not from `values`.
void dRenderSettings::ReadGIMethod() {
    giMethodCombo->clearItems();
    for (const char* item : gi_method_texts) giMethodCombo->appendItem(item);
    ::ReadGIMethod(*kernel_, values);
    giMethodCombo->setCurrentItem(values.giMethod);
    ShowGIValues();
    RefreshGIPanel();
}

// The counterpart of TakeWidgets for the GI page's spinners and check boxes: a setting added to
// one of them needs its line in the other, or it would be shown and never saved, or the reverse.
void dRenderSettings::ShowGIValues() {
    gatheringDepthSpinner->setValue(values.gatheringDepth);
    tracingDepthSpinner->setValue(values.tracingDepth);
    shootingDepthSpinner->setValue(values.shootingDepth);
    densityCountSpinner->setValue(values.densityCount);
    specularitiesCheck->setCheck(values.specularities);
    meshDetailSpinner->setValue(values.meshDetail);
    transparenciesCheck->setCheck(values.transparencies);
    reflectionsCheck->setCheck(values.reflections);
    refractionsCheck->setCheck(values.refractions);
}

void dRenderSettings::ReadCaustics() {
    // The method selected now has to be in `values` before the free function runs, as that is the
    // only place it can learn it from.
    values.giMethod = giMethodCombo->getCurrentItem();
    ::ReadCaustics(*kernel_, values);
    causticsMethodCombo->clearItems();
    const int m = values.giMethod;
    // Final gathering, on either processor, and path tracing offer the first three caustics texts;
    // the other methods offer the first two. The choice thus cuts the list by position, so the
    // order of caustics_method_texts matters.
    const int offered = m == gi_final_gathering || m == gi_final_gathering_gpu || m == gi_path_tracing ? 3 : 2;
    for (int i = 0; i < offered; ++i) causticsMethodCombo->appendItem(caustics_method_texts[i]);
    causticsMethodCombo->setCurrentItem(values.causticsMethod);
}

// The presets depend on the GI method as well as on the value. Both the photon count and the light
// sampling flag are passed because this one box serves either, see onChgPhotons.
void dRenderSettings::FillPhotonPresets() {
    fill(photonsCombo, PhotonPresets(giMethodCombo->getCurrentItem(), values.photonCount, values.lightSampling));
}

void dRenderSettings::FillCountPresets() {
    fill(gatheringRaysCombo, RayPresets(giMethodCombo->getCurrentItem(), values.gatheringRays));
}

void dRenderSettings::FillRealPresets() {
    fill(gatheringAccuracyCombo, AccuracyPresets(giMethodCombo->getCurrentItem(), values.gatheringAccuracy));
}

// Brings the GI page in line with the selected method: first what is enabled, then the caustics
// list and the presets. It runs when the modules have been read and after each change of the
// method.
void dRenderSettings::RefreshGIPanel() {
    int m = giMethodCombo->getCurrentItem();
    if (m == gi_final_gathering_gpu) {
        FX::FXMessageBox::information(this, FX::MBOX_OK, GetLanguageString(RSGI_NOTAVAIL), "%s",
                                      GetLanguageString(RSGI_GPUNOTAVAIL));
        // Only the local copy changes, so the controls are enabled as for final gathering. The
        // combo box keeps the GPU entry, and the calls at the end of this method, which ask the
        // combo box, work with that entry.
        m = gi_final_gathering;
    }
    // With no item selected the index is -1, and the widgets then keep their present state.
    if (m >= 0 && m < gi_method_count) {
        // A range test on the enumerators: it holds for whatever lies between the two, so a method
        // inserted or moved there changes which controls are enabled.
        const bool photons = m >= gi_photon_indirect && m <= gi_final_gathering;
        const bool gathering = m == gi_final_gathering;
        // True for final gathering as well, since the two methods share the ray, accuracy, depth
        // and check box controls. The density count below is the exception and needs `gathering`
        // itself.
        const bool interreflection = gathering || m == gi_interreflection;
        for (FX::FXWindow* w : {static_cast<FX::FXWindow*>(photonsCombo), static_cast<FX::FXWindow*>(shootingDepthSpinner),
                                static_cast<FX::FXWindow*>(specularitiesCheck),
                                static_cast<FX::FXWindow*>(meshDetailSpinner)})
            set_enabled(w, photons);
        set_enabled(causticsMethodCombo, m == gi_none || gathering || m == gi_interreflection);
        set_enabled(densityCountSpinner, gathering);
        set_enabled(gatheringRaysCombo, interreflection);
        set_enabled(gatheringAccuracyCombo, interreflection);
        for (FX::FXWindow* w : {static_cast<FX::FXWindow*>(gatheringDepthSpinner),
                                static_cast<FX::FXWindow*>(tracingDepthSpinner),
                                static_cast<FX::FXWindow*>(transparenciesCheck),
                                static_cast<FX::FXWindow*>(reflectionsCheck),
                                static_cast<FX::FXWindow*>(refractionsCheck)})
            set_enabled(w, interreflection);
    }
    // These run for any method, including an index outside the range above, because the lists of
    // the previous method must not stay.
    ReadCaustics();
    FillPhotonPresets();
    FillCountPresets();
    FillRealPresets();
}

long dRenderSettings::onCmdGIMethod(FX::FXObject*, FX::FXSelector, void*) {
    RefreshGIPanel();
    return 1;
}

long dRenderSettings::onChgPhotons(FX::FXObject*, FX::FXSelector, void*) {
    // Under interreflection the box holds light sampling choices and no counts: the first item
    // means off, a later one on. Returning here keeps such an item from being parsed as a number
    // and leaves photonCount untouched.
    if (giMethodCombo->getCurrentItem() == gi_interreflection) {
        values.lightSampling = photonsCombo->getCurrentItem() > 0;
        return 1;
    }
    const TypedNumber read =
        ReadTypedCount(photonsCombo->getText().text(), max_photon_count, 10000, values.photonCount);
    // Only these two results rewrite the box, from the count now in `values`. On other results the
    // text is left alone, because this message also arrives while the user types and refilling
    // would replace a half-written number.
    if (read == TypedNumber::reset || read == TypedNumber::refused) FillPhotonPresets();
    return 1;
}

// Works as the photon handler does, with its own limits and without a second meaning of the box.
long dRenderSettings::onChgGatheringRays(FX::FXObject*, FX::FXSelector, void*) {
    const TypedNumber read =
        ReadTypedCount(gatheringRaysCombo->getText().text(), max_gathering_rays, 100, values.gatheringRays);
    if (read == TypedNumber::reset || read == TypedNumber::refused) FillCountPresets();
    return 1;
}

// The same pattern for a real number; the parser takes no limits from here.
long dRenderSettings::onChgGatheringAccuracy(FX::FXObject*, FX::FXSelector, void*) {
    const TypedNumber read = ReadTypedAccuracy(gatheringAccuracyCombo->getText().text(), values.gatheringAccuracy);
    if (read == TypedNumber::reset || read == TypedNumber::refused) FillRealPresets();
    return 1;
}

long dRenderSettings::onCmdAAMethod(FX::FXObject*, FX::FXSelector, void*) {
    values.aaMethod = aaMethodCombo->getCurrentItem();
    // Item 0 needs no threshold, so its spinner is greyed out. The spinner keeps its number, which
    // TakeWidgets reads even while it is disabled.
    set_enabled(aaThresholdSpinner, values.aaMethod != 0);
    return 1;
}

long dRenderSettings::onCmdFuzzyTracing(FX::FXObject*, FX::FXSelector, void*) {
    values.fuzzyTracing = fuzzyTracingCombo->getCurrentItem();
    return 1;
}

long dRenderSettings::onCmdSoftShadows(FX::FXObject*, FX::FXSelector, void*) {
    values.softShadow = softShadowsCombo->getCurrentItem();
    return 1;
}

// The index is stored at once because TakeWidgets does not read this box. The next change of the
// GI method refills the list through ReadCaustics.
long dRenderSettings::onCmdCausticsMethod(FX::FXObject*, FX::FXSelector, void*) {
    values.causticsMethod = causticsMethodCombo->getCurrentItem();
    return 1;
}

// Collects what no handler has stored yet. The anti-aliasing, fuzzy, shadow, caustics and preset
// boxes are left out, since their handlers keep `values` current.
void dRenderSettings::TakeWidgets() {
    values.giMethod = giMethodCombo->getCurrentItem();
    values.aaThreshold = aaThresholdSpinner->getValue();
    values.scatterBounces = scatterBouncesSpinner->getValue();
    values.diracBounces = diracBouncesSpinner->getValue();
    // Compared with TRUE because a FOX check button has a third, undecided state, which counts as
    // off here.
    values.translucencies = translucenciesCheck->getCheck() == TRUE;
    values.brightnessThreshold = brightnessThresholdSpinner->getValue();
    values.shootingDepth = shootingDepthSpinner->getValue();
    values.specularities = specularitiesCheck->getCheck() == TRUE;
    values.meshDetail = meshDetailSpinner->getValue();
    values.densityCount = densityCountSpinner->getValue();
    values.gatheringDepth = gatheringDepthSpinner->getValue();
    values.tracingDepth = tracingDepthSpinner->getValue();
    values.transparencies = transparenciesCheck->getCheck() == TRUE;
    values.reflections = reflectionsCheck->getCheck() == TRUE;
    values.refractions = refractionsCheck->getCheck() == TRUE;
}

long dRenderSettings::onCmdAccept(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    // The three editable boxes are parsed once more, so a number still standing in a field is
    // taken even if no message followed it. The handlers ignore their arguments, which makes
    // passing on those of the OK button harmless.
    onChgPhotons(sender, selector, data);
    onChgGatheringRays(sender, selector, data);
    onChgGatheringAccuracy(sender, selector, data);
    TakeWidgets();
    // Has to follow the reads above, since it passes on whatever `values` holds by now. The base
    // handler comes last because it ends the modal run and closes the dialog.
    ApplyRenderSettings(*kernel_, values, opened);
    return FX::FXDialogBox::onCmdAccept(sender, selector, data);
}
