/*
 * Applies a camera, resolution, preset, thread and network choice to a kernel before a render, and
 * shows the dialog that collects these choices. The dialog packs its fields into a
 * RenderSelection, and ApplyRenderSelection checks and applies them step by step, loading a preset
 * through LoadSettingsPreset and building a threaded ray tracer when one is needed. What was there
 * before is kept in file-level variables: ReleaseSettingsPreset puts the saved settings back,
 * while DropThreadedSetup restores the tracer list. The last choices are file-level too, so they
 * outlive a dialog and fill the next one.
 */
#include "Interface/render/camera_selection.h"

#include "Interface/common/app_state.h"
#include "Interface/widgets/focus_combo_box.h"
#include "Interface/common/language.h"
#include "Modeller/XMLModeller/xml_modeller.h"
#include "core/kinds/render/camera.h"
#include "core/kinds/io/modeller.h"
#include "core/kinds/render/ray_tracer.h"
#include "engine/registry/process.h"
#include "engine/scene/scene.h"
#include "engine/system/platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

// Filled by the first dialog that finds it empty and reused afterwards. Entry 0 is the custom
// entry, which stands for no preset file, so real presets start at index 1.
x::array<SettingsPreset> settingsPresets;
// The settings to put back after a render. An empty handle means there is nothing to restore.
x::iconnector<Oxel::RenderSettings> savedRenderSettings;
unsigned lastPresetIndex = 0;
// A placeholder until the first dialog replaces it with the entry in the user's language. It does
// not begin with a digit, so scan_unsigned reads it as no thread count given.
x::string lastThreadsText = "## Custom Settings ##";
x::string lastNetworkText = "## Custom Settings ##";

namespace {

const char* const threaded_name = "Threaded Ray Tracer";
const unsigned default_port = 6200;

// The kernel's ray tracer list and active tracer as the last threaded set-up found
// them, which the dialog's Apply puts back: the copies belong to a render.
bool threaded_built = false;
// Meaningful only while threaded_built is true; ApplyRenderSelection clears all three at its start
// and DropThreadedSetup clears them once used.
x::array<Oxel::Handle> tracers_before;
Oxel::Handle active_before;

bool first_dialog = true;

// A 24 x 24 button picture drawn in one colour on a transparent ground: a tick or
// a cross.
FX::FXIcon* button_icon(FX::FXApp* app, bool tick) {
    // The key colour: with IMAGE_ALPHACOLOR, pixels of exactly this value are left transparent, so
    // the picture's own colour must differ from it.
    const FX::FXColor clear = FXRGB(255, 0, 255);
    const FX::FXColor colour = tick ? FXRGB(30, 150, 40) : FXRGB(200, 40, 30);
    auto* icon = new FX::FXIcon(app, nullptr, clear, FX::IMAGE_OWNED | FX::IMAGE_KEEP | FX::IMAGE_ALPHACOLOR, 24, 24);
    FX::FXColor* pixels = icon->getData();
    // Distance from a point to the segment a-b.
    auto near_segment = [](float x, float y, float ax, float ay, float bx, float by) {
        const float dx = bx - ax, dy = by - ay;
        // The point is projected onto the line through a and b, 0 being a and 1 being b. Clamping
        // keeps the nearest point on the segment, which gives the strokes round ends. The two ends
        // must differ, or the division is by zero.
        float t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
        t = std::clamp(t, 0.0f, 1.0f);
        const float px = ax + t * dx - x, py = ay + t * dy - y;
        return std::sqrt(px * px + py * py) <= 1.8f;
    };
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            // Distances are measured from the pixel's centre, hence the half: pixel 4 spans 4 to 5
            // and is tested at 4.5.
            const float fx = x + 0.5f, fy = y + 0.5f;
            const bool on = tick ? near_segment(fx, fy, 4, 13, 9, 19) || near_segment(fx, fy, 9, 19, 20, 5)
                                 : near_segment(fx, fy, 5, 5, 19, 19) || near_segment(fx, fy, 19, 5, 5, 19);
            pixels[y * 24 + x] = on ? colour : clear;
        }
    return icon;
}

bool begins_with(const x::string& text, const char* prefix) {
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The unsigned number a text begins with, after blanks; false without digits. A
// number too large for 32 bits reads as the largest.
bool scan_unsigned(const char* text, unsigned long long& value) {
    while (*text == ' ' || *text == '\t') ++text;
    if (*text == '+') ++text;
    // A minus sign stops here too, so "-5" counts as no number and value keeps what it held. Text
    // after the digits is ignored: "8 threads" reads as 8.
    if (*text < '0' || *text > '9') return false;
    value = 0;
    // Capping at 2^40 on each digit keeps the next multiplication by ten far inside 64 bits,
    // however long the digit string. The result can therefore exceed 32 bits, and callers cut it
    // down before narrowing it to unsigned.
    for (; *text >= '0' && *text <= '9'; ++text) value = std::min<unsigned long long>(value * 10 + (*text - '0'), 1ull << 40);
    return true;
}

// The stem of a path: after the last '/' or '\', up to the last '.' after it.
x::string file_stem(const x::string& path) {
    const char* text = path.c_str();
    const char* slash = std::max(std::strrchr(text, '/'), std::strrchr(text, '\\'));
    const char* name = slash ? slash + 1 : text;
    // The dot is looked for in the name alone, so one in a folder does not count: "/a.b/scene"
    // gives "scene", and "/a.b/scene.v2.xml" gives "scene.v2".
    const char* dot = std::strrchr(name, '.');
    return dot ? x::string(std::string(name, dot).c_str()) : x::string(name);
}

bool is_threaded(const Oxel::Object& tracer) { return tracer.GetModuleName() == threaded_name; }

}  // namespace

void ReleaseSettingsPreset() {
    // Emptying the handle after the restore makes a second call do nothing, so later changes to
    // the settings are not overwritten by an old snapshot.
    if (savedRenderSettings.empty()) return;
    GlobalKernel.SetRenderSettings(*savedRenderSettings);
    savedRenderSettings = x::iconnector<Oxel::RenderSettings>();
}

// --- presets ---

void dCameraSelection::ReadPresetFile(Oxel::Kernel& kernel, x::array<SettingsPreset>& list, const x::string& folder,
                                      std::int32_t source) {
    Oxel::CXMLModeller* modeller = nullptr;
    for (const Oxel::Handle& handle : kernel.GetList(Oxel::Kernel::modellers))
        if (!handle.empty() && handle->GetModuleName() == "XML Modeller") {
            // The search ends at the first modeller of that name. If the cast fails, the pointer
            // stays null and no presets are read.
            modeller = dynamic_cast<Oxel::CXMLModeller*>(handle.get());
            break;
        }
    if (!modeller) return;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return;
    // FNM_PERIOD keeps hidden files out, since "*" then does not match a leading dot. The patterns
    // are case-sensitive, so "A.XML" is not listed either.
    while (const dirent* entry = ::readdir(directory)) {
        // Render settings saved through File > Save Scene are ".qzx" files.
        if (::fnmatch("*.xml", entry->d_name, FNM_PERIOD) != 0 && ::fnmatch("*.qzx", entry->d_name, FNM_PERIOD) != 0)
            continue;
        const x::string path = folder + "/" + entry->d_name;
        struct stat info;
        // stat follows symbolic links, so a link to a regular file is accepted, while a broken
        // link or a folder named like a preset is passed over.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        x::string label, name;
        int type = 0;
        // The root element decides, not the extension: a scene stored in the same folder has
        // another type and stays out of the list.
        if (!modeller->PeekRoot(path, label, name, type) || type != Oxel::type_render_settings) continue;
        SettingsPreset preset;
        // A name that is empty or merely repeats the label would not tell presets apart, so the
        // file's stem stands in: "fast.xml" is then listed as "fast".
        preset.name = !name.empty() && !(name == label) ? name : file_stem(path);
        preset.source = source;
        preset.path = path;
        list.push_back(preset);
    }
    ::closedir(directory);
}

x::array<SettingsPreset> dCameraSelection::ScanSettingsPresets(Oxel::Kernel& kernel, const x::string& programFolder) {
    x::array<SettingsPreset> found;
    ReadPresetFile(kernel, found, programFolder + "/RenderSettings", 2);
    std::vector<SettingsPreset> sorted(found.begin(), found.end());
    // Names compare by bytes, so "Zebra" comes before "apple"; presets of equal name keep the
    // order they were read in. The sort runs before the custom entry is added, which keeps that
    // entry at index 0.
    std::stable_sort(sorted.begin(), sorted.end(), [](const SettingsPreset& a, const SettingsPreset& b) {
        return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    x::array<SettingsPreset> list;
    SettingsPreset custom;
    custom.name = GetLanguageEntry(RENDER_CUSTOM);
    list.push_back(custom);
    for (const SettingsPreset& preset : sorted) list.push_back(preset);
    return list;
}

x::iconnector<Oxel::RenderSettings> dCameraSelection::LoadSettingsPreset(Oxel::Kernel& kernel, bool& ok,
                                                                         SettingsPreset& preset, bool keep) {
    ok = true;
    const std::size_t i = lastPresetIndex;
    // No preset is chosen, or the index lies past the list, so no file is loaded. With keep the
    // current settings still come back as a snapshot, because the caller is about to change the
    // ray tracer; without it an empty handle tells ReleaseSettingsPreset to do nothing.
    if (i == 0 || i >= settingsPresets.size()) return keep ? kernel.GetRenderSettings() : x::iconnector<Oxel::RenderSettings>();
    // Taken before the load, which replaces the kernel's settings; the filters below and the later
    // restore both depend on it.
    x::iconnector<Oxel::RenderSettings> snapshot = kernel.GetRenderSettings();
    preset = settingsPresets[i];
    if (kernel.LoadRenderSettings(preset.path, nullptr)) {
        // A preset never changes the kernel's filters (its tone mapping above all).
        kernel.GetList(Oxel::Kernel::filters) = snapshot->filters;
        kernel.SetActive(Oxel::Kernel::filters, snapshot->activeFilter);
        return snapshot;
    }
    ok = false;
    return keep ? kernel.GetRenderSettings() : x::iconnector<Oxel::RenderSettings>();
}

// --- the items ---

x::array<x::string> dCameraSelection::ThreadItems(unsigned processors) {
    if (processors < 1) processors = 1;
    x::array<x::string> items;
    items.push_back(GetLanguageEntry(RENDER_CUSTOM));
    // Powers of two below the processor count, then the count itself, so it appears once even when
    // it is a power of two: 6 gives 1, 2, 4, 6 and 8 gives 1, 2, 4, 8. A count of 0 is treated as
    // 1.
    for (unsigned n = 1; n < processors; n *= 2) items.push_back(x::string(std::to_string(n).c_str()));
    items.push_back(x::string(std::to_string(processors).c_str()));
    return items;
}

x::array<x::string> dCameraSelection::NetworkItems() {
    x::array<x::string> items;
    items.push_back(GetLanguageEntry(RENDER_CUSTOM));
    items.push_back(GetLanguageEntry(RENDER_NONET));
    // ApplyRenderSelection recognises the choice by the language entry at its start and skips
    // exactly one character after it, so the single blank here and in the client item is part of
    // the format.
    items.push_back(GetLanguageEntry(RENDER_SERVER) + " " + std::to_string(default_port).c_str());
    items.push_back(GetLanguageEntry(RENDER_CLIENT) + " 127.0.0.1:" + std::to_string(default_port).c_str());
    return items;
}

x::array<x::string> dCameraSelection::ResolutionItems(Oxel::Object& camera) {
    x::array<x::string> items;
    Oxel::ValueList choices = camera.GetParameterChoicesByPath(x::string("Resolution"), nullptr);
    for (x::any& choice : choices) {
        // Choices may be references to values; they are resolved before the type test, and those
        // that are not strings are left out.
        choice.dereference();
        if (choice.get_type() == x::value_type::string) items.push_back(choice.get_string());
    }
    return items;
}

unsigned dCameraSelection::MaxThreadCount() { return static_cast<unsigned>(::GetMaxRenderThreads()); }

// --- applying ---

int dCameraSelection::ApplyRenderSelection(Oxel::Kernel& kernel, const RenderSelection& selection) {
    // Forgetting the previous record first means that a return before the threaded build leaves
    // DropThreadedSetup with nothing to put back.
    threaded_built = false;
    tracers_before = x::array<Oxel::Handle>();
    active_before = Oxel::Handle();
    x::Log& log = kernel.GetLog();
    x::iconnector<Oxel::Scene> scene = kernel.ActiveScene();
    if (scene.empty()) {
        log.write("Warning: Active scene is null\n");
        return ERROR_NOSCENE;
    }
    // An empty camera list in the dialog arrives as -1 and is refused here, before the index is
    // cast to an unsigned type.
    if (selection.camera < 0 || static_cast<std::size_t>(selection.camera) >= scene->cameras.size())
        return ERROR_WRONGCAM;
    // From here on the scene is changed: if the resolution is refused just below, the chosen
    // camera stays the active one.
    scene->activeCamera = scene->cameras[static_cast<std::size_t>(selection.camera)];
    Oxel::Object* camera = scene->EditCamera(static_cast<std::size_t>(selection.camera));
    if (!camera || !camera->SetParameterByPath(x::string("Resolution"), x::any(selection.resolution), nullptr))
        return ERROR_WRONGRES;

    // Threads: a leading number; more than a render can use is cut to the limit
    // (each thread is a whole copy of the tracer).
    unsigned long long number = 0;
    // Text without a leading number, such as the custom entry, means that threads are not chosen.
    // "0" and "1" do count as chosen and lead to the plain, unthreaded tracer unless a network
    // mode is set.
    const bool threadsGiven = scan_unsigned(selection.threads.c_str(), number);
    unsigned threads = threadsGiven ? static_cast<unsigned>(std::min<unsigned long long>(number, 0xffffffffu)) : 0;
    if (threadsGiven && threads > MaxThreadCount()) {
        log.write("Warning: ").write(threads).write(" threads asked for - using the limit of ")
            .write(MaxThreadCount()).write(" threads.\n");
        threads = MaxThreadCount();
    }

    // Network: the server's port must name a port; the client's host is the
    // threaded tracer's to check.
    using Networking = Oxel::Kernel::ThreadedSetup;
    // This value stays when the text matches no known entry, or names a server without a valid
    // port; the network then counts as not chosen.
    Networking::Networking networking = Networking::unchanged;
    unsigned port = 0;
    x::string host;
    const x::string& t = selection.network;
    const x::string server = GetLanguageEntry(RENDER_SERVER), client = GetLanguageEntry(RENDER_CLIENT);
    if (begins_with(t, server.c_str())) {
        // The length test comes first, so that the text is not read past its end when nothing
        // follows the entry. If the entry has 6 bytes, "6200" is read from offset 7.
        if (t.length() > server.length() + 1 && scan_unsigned(t.c_str() + server.length() + 1, number)) {
            if (number >= 1 && number <= 65535) {
                networking = Networking::server;
                port = static_cast<unsigned>(number);
            } else {
                log.write("Warning: Port ").write(static_cast<unsigned>(std::min<unsigned long long>(number, 0xffffffffu)))
                    .write(" is outside 1 to 65535 - the network choice is ignored.\n");
            }
        }
    } else if (begins_with(t, client.c_str())) {
        networking = Networking::client;
        if (t.length() > client.length() + 1) host = x::string(t.c_str() + client.length() + 1);
    } else if (t == GetLanguageEntry(RENDER_NONET)) {
        networking = Networking::none;
    }
    const bool networkChosen = networking != Networking::unchanged;
    lastNetworkText = networkChosen ? t : GetLanguageEntry(RENDER_CUSTOM);

    // Must be set before LoadSettingsPreset, which reads the index from this variable and not from
    // a parameter. A negative choice becomes 0, the custom entry.
    lastPresetIndex = static_cast<unsigned>(std::max(selection.preset, 0));
    bool loaded = true;
    SettingsPreset preset;
    // The previous snapshot goes without being put back.
    savedRenderSettings = LoadSettingsPreset(kernel, loaded, preset, threadsGiven || networkChosen);
    if (!loaded) return ERROR_WRONGSET;
    lastThreadsText = threadsGiven ? selection.threads : GetLanguageEntry(RENDER_CUSTOM);
    // With neither threads nor network chosen, the active tracer is left as it is, including one
    // the preset has just brought in.
    if (!threadsGiven && !networkChosen) return 0;

    x::iconnector<Oxel::RayTracer> base;
    Oxel::Handle active = kernel.GetActive(Oxel::Kernel::ray_tracers);
    if (active.empty()) {
        log.write("Warning: Active ray tracer is null\n");
        return ERROR_RTNOTFOUND;
    }
    // A threaded tracer must not serve as the base of another one, so when it is active the first
    // other ray tracer in the list is taken instead. If the list holds none, the render cannot be
    // set up.
    if (is_threaded(*active)) {
        for (const Oxel::Handle& tracer : kernel.GetList(Oxel::Kernel::ray_tracers))
            if (!tracer.empty() && dynamic_cast<Oxel::RayTracer*>(tracer.get()) && !is_threaded(*tracer)) {
                base = x::iconnector<Oxel::RayTracer>::from_block(tracer.block());
                break;
            }
        if (base.empty()) return ERROR_RTNOTFOUND;
    } else {
        base = x::iconnector<Oxel::RayTracer>::from_block(active.block());
    }
    // One thread needs no copies. Activating the base also switches away from a threaded tracer
    // that was active until now.
    if (threads < 2 && !networkChosen) {
        kernel.SetActiveRayTracer(base);
        return 0;
    }
    // A pass count of 0 marks a tracer that cannot share its work among threads. A chosen network
    // mode skips this fallback and goes on to the threaded set-up.
    if (base->GetPassCount() == 0 && !networkChosen) {
        log.write("Warning: Multithreading is not supported by ").write(base->GetModuleName().c_str())
            .write(" - switching to single thread.\n");
        kernel.SetActiveRayTracer(base);
        return 0;
    }
    Oxel::Kernel::ThreadedSetup setup;
    setup.base = base;
    // A network choice without a thread count arrives here with 0 threads and runs with 1.
    setup.threads = static_cast<int>(std::max(threads, 1u));
    setup.networking = networking;
    setup.port = static_cast<int>(port);
    setup.host = host;
    setup.irradiance = 4;
    setup.overrideLine = "Warning: Overriding irradiance precomputation in multithreading mode.\n";
    setup.unchangedLine = "custom networking\n";
    // Recorded before the build, and after any preset was loaded, so DropThreadedSetup returns to
    // the preset's tracers and not to those of the earlier settings.
    tracers_before = kernel.GetList(Oxel::Kernel::ray_tracers);
    active_before = kernel.GetActive(Oxel::Kernel::ray_tracers);
    const bool missing = kernel.BuildThreadedRayTracer(setup) == Oxel::Kernel::threaded_module_missing;
    // Stays false when the module is missing, so DropThreadedSetup then leaves the kernel alone.
    threaded_built = !missing;
    return missing ? ERROR_MTNOTFOUND : 0;
}

void dCameraSelection::DropThreadedSetup(Oxel::Kernel& kernel) {
    // The record is moved into locals and cleared before anything else, so it is used at most once
    // and its handles are let go even when nothing was built.
    const bool built = threaded_built;
    const x::array<Oxel::Handle> before = tracers_before;
    const Oxel::Handle active = active_before;
    threaded_built = false;
    tracers_before = x::array<Oxel::Handle>();
    active_before = Oxel::Handle();
    if (!built) return;
    // The list goes back before the active tracer is set, so that the tracer is already in the
    // kernel's list when it becomes active.
    kernel.GetList(Oxel::Kernel::ray_tracers) = before;
    if (!active.empty()) kernel.SetActiveRayTracer(x::iconnector<Oxel::RayTracer>::from_block(active.block()));
}

// --- the dialog ---

FXDEFMAP(dCameraSelection) dCameraSelectionMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dCameraSelection::ID_CAMERA, dCameraSelection::onCmdCamera),
    FXMAPFUNC(FX::SEL_COMMAND, dCameraSelection::ID_BACKGROUND, dCameraSelection::onCmdBackground),
    FXMAPFUNC(FX::SEL_COMMAND, dCameraSelection::ID_APPLY, dCameraSelection::onCmdApply),
    FXMAPFUNC(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT, dCameraSelection::onCmdAccept),
};

// Messages the map does not name, such as Cancel, go on to FXDialogBox. OK is mapped here so that
// onCmdAccept can check the resolution before the dialog closes.
FXIMPLEMENT(dCameraSelection, FX::FXDialogBox, dCameraSelectionMap, ARRAYNUMBER(dCameraSelectionMap))

dCameraSelection::dCameraSelection(FX::FXWindow* owner)
    : FX::FXDialogBox(owner, GetLanguageString(RENDER_TITLE), FX::DECOR_TITLE | FX::DECOR_BORDER | FX::DECOR_CLOSE | FX::DECOR_MENU,
                      0, 0, 0, 0, 10, 10, 10, 10, 4, 4) {
    if (first_dialog) {
        // Done here because the language entry is looked up at run time; later dialogs skip this
        // and show the choices last applied.
        lastThreadsText = GetLanguageEntry(RENDER_CUSTOM);
        lastNetworkText = GetLanguageEntry(RENDER_CUSTOM);
        first_dialog = false;
    }
    // The matrix fills row by row in two columns, so children must be created in the order label,
    // field. The empty label before the check box keeps it in the second column.
    gridMatrix = new FX::FXMatrix(this, 2, FX::MATRIX_BY_COLUMNS | FX::LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 16, 4, 4, 16);
    const FX::FXuint label = FX::LAYOUT_CENTER_Y | FX::LAYOUT_FILL_COLUMN;
    const FX::FXuint combo = FX::COMBOBOX_NORMAL | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_Y | FX::LAYOUT_FILL_COLUMN |
                             FX::FRAME_SUNKEN | FX::FRAME_THICK;
    struct Row {
        int entry;
        // Points at the dialog's member, so the loop below can store the new combo box in it.
        FX::FXComboBox** combo;
        FX::FXSelector id;
        bool editable;
        int visible;
    };
    const Row rows[] = {{RENDER_CAM, &cameraCombo, ID_CAMERA, false, 8},
                        {RENDER_RES, &resolutionCombo, ID_RESOLUTION, true, 8},
                        {RENDER_SET, &settingsCombo, ID_SETTINGS, false, 8},
                        {RENDER_THRD, &threadsCombo, ID_THREADS, true, 4},
                        {RENDER_NET, &networkCombo, ID_NETWORK, true, 4}};
    for (const Row& row : rows) {
        new FX::FXLabel(gridMatrix, GetLanguageString(row.entry), nullptr, label, 0, 0, 0, 0, 2, 2, 2, 2);
        *row.combo = new dComboBox(gridMatrix, 32, this, row.id,
                                        combo | (row.editable ? 0 : FX::COMBOBOX_STATIC), 0, 0, 270, 0, 2, 2, 2, 2);
        (*row.combo)->setNumVisible(row.visible);
    }
    new FX::FXLabel(gridMatrix, "", nullptr, label);
    backgroundCheck = new FX::FXCheckButton(gridMatrix, GetLanguageString(RENDER_BACK), this, ID_BACKGROUND,
                                            FX::CHECKBUTTON_NORMAL | FX::JUSTIFY_LEFT | FX::LAYOUT_FIX_WIDTH, 0, 0, 270,
                                            0, 2, 2, 2, 2);
    backgroundCheck->setCheck(Oxel::GetRenderPriority() < 0);

    // The buttons only point at these icons; the dialog owns them and deletes them in its
    // destructor.
    okIcon = button_icon(getApp(), true);
    cancelIcon = button_icon(getApp(), false);
    buttonFrame = new FX::FXHorizontalFrame(this, FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_CENTER_X, 0, 0, 340, 0, 4, 4, 32, 4,
                                            4, 16);
    const FX::FXuint button = FX::BUTTON_NORMAL | FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_X |
                              FX::ICON_BEFORE_TEXT;
    new FX::FXButton(buttonFrame, GetLanguageString(COM_APPLY), nullptr, this, ID_APPLY, button, 0, 0, 100, 32, 2, 2, 2,
                     2);
    okButton = new FX::FXButton(buttonFrame, GetLanguageString(COM_OK), okIcon, this, FX::FXDialogBox::ID_ACCEPT,
                                button | FX::BUTTON_INITIAL | FX::BUTTON_DEFAULT, 0, 0, 100, 32, 2, 2, 2, 2);
    cancelButton = new FX::FXButton(buttonFrame, GetLanguageString(COM_CANCEL), cancelIcon, this,
                                    FX::FXDialogBox::ID_CANCEL, button, 0, 0, 100, 32, 2, 2, 2, 2);

    x::iconnector<Oxel::Scene> scene = GlobalKernel.ActiveScene();
    // The combo boxes stay empty in this case, and CurrentSelection reports camera -1 and preset
    // 0.
    if (scene.empty()) {
        GlobalKernel.GetLog().write("Warning: Active scene is null\n");
        return;
    }
    for (std::size_t i = 0; i < scene->cameras.size(); ++i) {
        // An unnamed camera by its module's name, as the tree shows it: a blank
        // entry would say nothing.
        cameraCombo->appendItem(scene->cameras[i].empty() ? "" : scene->cameras[i]->GetName().c_str());
        // The second test matters when both handles are empty: they could compare equal although
        // no camera is active.
        if (scene->cameras[i] == scene->activeCamera && !scene->activeCamera.empty())
            cameraCombo->setCurrentItem(static_cast<FX::FXint>(i));
    }
    if (!scene->activeCamera.empty()) {
        for (const x::string& item : ResolutionItems(*scene->activeCamera)) resolutionCombo->appendItem(item.c_str());
        x::any resolution;
        if (scene->activeCamera->GetParameterByPath(x::string("Resolution"), resolution, nullptr) &&
            (resolution.dereference(), resolution.get_type() == x::value_type::string))
            resolutionCombo->setText(resolution.get_string().c_str());
    }
    // Scanning once keeps lastPresetIndex pointing at the same preset from one dialog to the next.
    if (settingsPresets.empty()) settingsPresets = ScanSettingsPresets(GlobalKernel, programFolder);
    for (const SettingsPreset& preset : settingsPresets) settingsCombo->appendItem(preset.name.c_str());
    if (lastPresetIndex < settingsPresets.size()) settingsCombo->setCurrentItem(static_cast<FX::FXint>(lastPresetIndex));
    // These are suggestions: the field is editable, and a larger number typed in is cut to the
    // limit by ApplyRenderSelection.
    for (const x::string& item : ThreadItems(static_cast<unsigned>(::GetProcessorCount())))
        threadsCombo->appendItem(item.c_str());
    threadsCombo->setText(lastThreadsText.c_str());
    for (const x::string& item : NetworkItems()) networkCombo->appendItem(item.c_str());
    networkCombo->setText(lastNetworkText.c_str());
}

dCameraSelection::~dCameraSelection() {
    delete okIcon;
    delete cancelIcon;
}

RenderSelection dCameraSelection::CurrentSelection() const {
    RenderSelection selection;
    selection.camera = cameraCombo->getNumItems() > 0 ? cameraCombo->getCurrentItem() : -1;
    selection.resolution = resolutionCombo->getText().text();
    selection.preset = settingsCombo->getNumItems() > 0 ? settingsCombo->getCurrentItem() : 0;
    selection.threads = threadsCombo->getText().text();
    selection.network = networkCombo->getText().text();
    return selection;
}

bool dCameraSelection::ApplySelection() {
    const int error = ApplyRenderSelection(GlobalKernel, CurrentSelection());
    if (error == 0) return true;
    // Error codes double as language entries, with 0 kept for success. The text is passed through
    // "%s" so that a percent sign in a translation is not read as a format.
    FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s", GetLanguageString(error));
    return false;
}

long dCameraSelection::onCmdCamera(FX::FXObject*, FX::FXSelector, void*) {
    x::iconnector<Oxel::Scene>* scene = GlobalKernel.GetActiveSceneHandle();
    const FX::FXint i = cameraCombo->getCurrentItem();
    if (i < 0 || static_cast<std::size_t>(i) >= (*scene)->cameras.size()) return 0;
    x::any resolution;
    Oxel::Object* camera = (*scene)->EditCamera(static_cast<std::size_t>(i));
    // Returning 0 leaves the resolution text as it was; it is replaced only when the camera yields
    // a string.
    if (!camera || !camera->GetParameterByPath(x::string("Resolution"), resolution, nullptr)) return 0;
    resolution.dereference();
    if (resolution.get_type() != x::value_type::string) return 0;
    resolutionCombo->setText(resolution.get_string().c_str());
    return 1;
}

bool dCameraSelection::ResolutionAccepted() const {
    x::iconnector<Oxel::Scene> scene = GlobalKernel.ActiveScene();
    const FX::FXint i = cameraCombo->getNumItems() > 0 ? cameraCombo->getCurrentItem() : -1;
    if (scene.empty() || i < 0 || static_cast<std::size_t>(i) >= scene->cameras.size() ||
        scene->cameras[static_cast<std::size_t>(i)].empty())
        return true;  // no camera to try it on: the start says what is wrong
    // Tried on a copy: the scene's camera changes only when the render starts.
    const Oxel::Handle trial = scene->cameras[static_cast<std::size_t>(i)]->Clone();
    // A camera that cannot be cloned counts as a refusal. The clone is dropped on return, whatever
    // the outcome.
    return !trial.empty() &&
           trial->SetParameterByPath(x::string("Resolution"), x::any(x::string(resolutionCombo->getText().text())),
                                     nullptr);
}

long dCameraSelection::onCmdAccept(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    if (ResolutionAccepted()) return FX::FXDialogBox::onCmdAccept(sender, selector, data);
    // A resolution the camera refuses keeps the dialog open, its text selected for
    // the next try.
    FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s", GetLanguageString(ERROR_WRONGRES));
    // The first child of a FOX combo box is its text field; the cast guards against another kind
    // of widget.
    if (auto* field = dynamic_cast<FX::FXTextField*>(resolutionCombo->getFirst())) {
        field->setFocus();
        field->selectAll();
    }
    return 1;
}

long dCameraSelection::onCmdBackground(FX::FXObject*, FX::FXSelector, void*) {
    // Any negative priority shows as ticked when the dialog is built, so -2 and 0 match the two
    // states of the box. It takes effect at once, even if the dialog is then cancelled.
    Oxel::SetRenderPriority(backgroundCheck->getCheck() ? -2 : 0);
    return 1;
}

long dCameraSelection::onCmdApply(FX::FXObject*, FX::FXSelector, void*) {
    // Anything but Yes, including closing the question, leaves the kernel untouched.
    if (FX::FXMessageBox::question(this, FX::MBOX_YES_NO, GetLanguageString(RENDER_APPLY), "%s",
                                   GetLanguageString(RENDER_APPINFO)) != FX::MBOX_CLICKED_YES)
        return 1;
    if (!ApplySelection()) return 1;
    // The settings are applied for good: nothing is handed back after the next
    // render. The per-thread copies are a render's own: they leave the kernel
    // again, and the thread and network choices stay in the dialog (each render
    // makes its copies anew and hands them back when it ends).
    DropThreadedSetup(GlobalKernel);
    // With the snapshot gone, ReleaseSettingsPreset finds nothing to restore and the loaded preset
    // stays in the kernel.
    savedRenderSettings = x::iconnector<Oxel::RenderSettings>();
    settingsCombo->setCurrentItem(0);
    settingsCombo->setText(GetLanguageString(RENDER_CUSTOM));
    // Back to the custom entry, so that the next render does not load the preset file again over
    // changes made since.
    lastPresetIndex = 0;
    return 1;
}
