// The Sun & Sky Wizard's window.
#include "Interface/scene/sun_sky/sun_sky_wizard.h"

#include "Interface/materials/bitmap_selection.h"
#include "Interface/common/c_numbers.h"
#include "Interface/scene/sun_sky/city_locations.h"
#include "Interface/widgets/fit_texts.h"
#include "Interface/widgets/focus_combo_box.h"
#include "Interface/widgets/icons.h"
#include "Interface/common/language.h"
#include "engine/kernel/kernel.h"
#include "engine/scene/globalsettings.h"
#include "engine/scene/scene.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// Runs the two-page wizard, carrying values between its widgets, the remembered globals and its
// own SkyPage, `sky`. The constructor fills the combos, then shows what the scene holds. Next
// copies page one's combos into the globals and tries the sun without touching the scene; Finish
// places the sun and stores the location if Next was ever pressed, then writes the sky. Handlers
// on page two change `sky` and leave a drawing request in its swatch, which ShowSwatch carries out
// and clears.
FXDEFMAP(dSunSkySettings) dSunSkySettingsMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, FX::FXDialogBox::ID_ACCEPT, dSunSkySettings::onCmdFinish),
    FXMAPFUNC(FX::SEL_COMMAND, FX::FXWizard::ID_NEXT, dSunSkySettings::onCmdNext),
    FXMAPFUNC(FX::SEL_COMMAND, dSunSkySettings::ID_SKIP_SUN, dSunSkySettings::onCmdSkipSun),
    FXMAPFUNC(FX::SEL_COMMAND, dSunSkySettings::ID_SKY_TYPE, dSunSkySettings::onCmdSkyType),
    FXMAPFUNC(FX::SEL_COMMAND, dSunSkySettings::ID_LOCATION, dSunSkySettings::onCmdLocation),
    FXMAPFUNC(FX::SEL_CHANGED, dSunSkySettings::ID_INTENSITY_DIAL, dSunSkySettings::onChgIntensityDial),
    FXMAPFUNC(FX::SEL_COMMAND, dSunSkySettings::ID_INTENSITY_DIAL, dSunSkySettings::onCmdIntensityDial),
    FXMAPFUNC(FX::SEL_CHANGED, dSunSkySettings::ID_TURBIDITY_DIAL, dSunSkySettings::onChgTurbidityDial),
    FXMAPFUNC(FX::SEL_COMMAND, dSunSkySettings::ID_TURBIDITY_DIAL, dSunSkySettings::onCmdTurbidityDial),
    FXMAPFUNC(FX::SEL_CHANGED, dSunSkySettings::ID_INTENSITY_TEXT, dSunSkySettings::onChgIntensityText),
    FXMAPFUNC(FX::SEL_CHANGED, dSunSkySettings::ID_TURBIDITY_TEXT, dSunSkySettings::onChgTurbidityText),
    FXMAPFUNC(FX::SEL_COMMAND, dSunSkySettings::ID_INTENSITY_TEXT, dSunSkySettings::onChgIntensityText),
    FXMAPFUNC(FX::SEL_COMMAND, dSunSkySettings::ID_TURBIDITY_TEXT, dSunSkySettings::onChgTurbidityText),
    FXMAPFUNC(FX::SEL_COMMAND, dSunSkySettings::ID_MAP_COLOR, dSunSkySettings::onCmdMapColor),
};

// Messages without an entry in the map go on to FXWizard. The zone, date and time combos have
// none: their positions are read when Next is pressed. The entries for ID_ACCEPT and ID_NEXT
// replace the base handlers, so onCmdFinish and onCmdNext call those themselves to close the
// window or turn the page.
FXIMPLEMENT(dSunSkySettings, FX::FXWizard, dSunSkySettingsMap, ARRAYNUMBER(dSunSkySettingsMap))

namespace {

constexpr int side_width = 57, side_height = 310;

// BMP numbers are stored low byte first: 310 (0x136) goes out as 36 01. The shift binds tighter
// than the mask, so no brackets are needed.
void put16(std::vector<unsigned char>& b, unsigned v) {
    b.push_back(v & 0xFF), b.push_back(v >> 8 & 0xFF);
}
// The low half goes first, to keep the same byte order over four bytes.
void put32(std::vector<unsigned char>& b, unsigned v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// The side picture, a 24-bit BMP: a sky darkening upwards over a green strip, with
// the sun low in it.
std::vector<unsigned char> side_picture() {
    // BMP rows are padded to a multiple of four bytes: 57 pixels take 171 bytes, rounded up to
    // 172. The 54 bytes in front are the two headers, so the size is 54 + 172 * 310 = 53374.
    const unsigned row = (side_width * 3 + 3) & ~3u, size = 54 + row * side_height;
    std::vector<unsigned char> b;
    b.reserve(size);
    b.push_back('B'), b.push_back('M');
    // The rest of the 14-byte file header: the whole size, a reserved zero and the offset of the
    // pixels.
    put32(b, size), put32(b, 0), put32(b, 54);
    // The 40-byte info header starts here: its own size, width, height, one plane, 24 bits a
    // pixel. A positive height means the rows run from the bottom up, which the loop below
    // follows.
    put32(b, 40), put32(b, side_width), put32(b, side_height), put16(b, 1), put16(b, 24);
    // No compression, the size of the pixel data, the resolution both ways and two zero palette
    // counts.
    put32(b, 0), put32(b, row * side_height), put32(b, 2835), put32(b, 2835), put32(b, 0), put32(b, 0);
    for (int y = 0; y < side_height; ++y) {  // bottom row first
        for (int x = 0; x < side_width; ++x) {
            // t runs from 0 at the bottom to almost 1 at the top, taking the sky from (210, 230,
            // 250) down towards (60, 110, 200).
            const float t = float(y) / float(side_height);
            int r = int(60 + 150 * (1 - t)), g = int(110 + 120 * (1 - t)), bl = int(200 + 50 * (1 - t));
            // The lowest 40 rows are the ground, its green falling from 140 to 101 upwards.
            if (y < 40) r = 60, g = 140 - y, bl = 50;
            const float dx = float(x - 28), dy = float(y - 90);
            // A disc of radius 10 around column 28, the middle of the 57. It is tested last so
            // that it covers the sky; its lowest row lies well above the green strip.
            if (dx * dx + dy * dy < 100) r = 255, g = 230, bl = 120;
            // The format wants blue, green, red.
            b.push_back((unsigned char)bl), b.push_back((unsigned char)g), b.push_back((unsigned char)r);
        }
        // Fills the row up to its padded length, here one byte; without it each row would start
        // one byte off the last.
        for (unsigned p = side_width * 3; p < row; ++p) b.push_back(0);
    }
    return b;
}

// An item's position is the month minus 1, as sunMonthIndex expects, so the order matters. These
// names don't go through GetLanguageString.
const char* const month_names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// A combo with the numbers first to last.
void fill_numbers(FX::FXComboBox* combo, int first, int last) {
    combo->clearItems();
    // Both ends are included and a number's position is n - first: in the year combo 2007 stands
    // at 57, the offset that sun_sky.cpp adds back.
    for (int n = first; n <= last; ++n) combo->appendItem(std::to_string(n).c_str());
}

// A remembered value outside a combo's items shows the nearest item.
void select(FX::FXComboBox* combo, int index) {
    // An empty combo would give std::clamp an upper bound of -1, below its lower one, which is
    // undefined.
    if (combo->getNumItems() == 0) return;
    // FALSE keeps the combo from sending its command, so filling the page doesn't run the
    // handlers.
    combo->setCurrentItem(std::clamp(index, 0, combo->getNumItems() - 1), FALSE);
}

// Fixed labels are all 60 pixels wide, so the fields after them line up from row to row.
FX::FXLabel* label(FX::FXComposite* row, int entry, bool fixed) {
    return new FX::FXLabel(row, GetLanguageString(entry), nullptr,
                           FX::LAYOUT_CENTER_Y | (fixed ? FX::LAYOUT_FIX_WIDTH : 0), 0, 0, fixed ? 60 : 0);
}

// COMBOBOX_STATIC rules out typing, so what is read back from a combo is a position in its list
// and needs no parsing.
FX::FXComboBox* combo(FX::FXComposite* row, FX::FXObject* target, FX::FXSelector id, int columns) {
    auto* box = new dComboBox(row, columns, target, id, FX::COMBOBOX_STATIC | FX::FRAME_SUNKEN | FX::FRAME_THICK);
    box->setNumVisible(8);
    return box;
}

FX::FXHorizontalFrame* row_frame(FX::FXComposite* parent) {
    return new FX::FXHorizontalFrame(parent, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
}

}  // namespace

// Widgets made with new belong to their parent window, which deletes them; the two icons don't and
// are freed in the destructor.
dSunSkySettings::dSunSkySettings(FX::FXWindow* owner, Oxel::Kernel& kernel)
    : FX::FXWizard(owner, GetLanguageString(SSW_TITLE), nullptr, FX::DECOR_TITLE, 0, 0, 0, 0, 10, 10, 10, 10, 10,
                   10),
      kernel_(&kernel) {
    // The icon decodes the bytes in its constructor, so this buffer may go when the constructor
    // ends.
    const std::vector<unsigned char> picture = side_picture();
    sideImage = new FX::FXBMPIcon(getApp(), picture.data());
    // IMAGE_KEEP holds on to the pixels on the client's side, since the swatch is refilled and
    // rendered again and again. The size matches what PhysicalSkyPreview returns.
    swatchIcon = new FX::FXIcon(getApp(), nullptr, 0, FX::IMAGE_OPAQUE | FX::IMAGE_KEEP, 192, 48);
    setImage(sideImage);

    // Page one: the place, the date and the time.
    auto* page = new FX::FXVerticalFrame(getContainer(), FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0,
                                         0, 4, 4);
    auto* group = new FX::FXGroupBox(page, GetLanguageString(SSW_ADJSUN),
                                     FX::FRAME_GROOVE | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4,
                                     4, 30);
    FX::FXHorizontalFrame* row = row_frame(group);
    label(row, SSW_LOCATION, false);
    locationCombo = combo(row, this, ID_LOCATION, 24);
    label(row, SSW_ZONE, false);
    zoneCombo = combo(row, this, ID_ZONE, 6);
    row = row_frame(group);
    label(row, SSW_YEAR, true);
    yearCombo = combo(row, this, ID_YEAR, 6);
    label(row, SSW_MONTH, true);
    monthCombo = combo(row, this, ID_MONTH, 10);
    label(row, SSW_DAY, true);
    dayCombo = combo(row, this, ID_DAY, 8);
    row = row_frame(group);
    label(row, SSW_HOUR, true);
    hourCombo = combo(row, this, ID_HOUR, 6);
    label(row, SSW_MINUTE, true);
    minuteCombo = combo(row, this, ID_MINUTE, 10);
    label(row, SSW_SECOND, true);
    secondCombo = combo(row, this, ID_SECOND, 8);
    // Sends its own id instead of ID_NEXT, so the page turns without the combos being read.
    new FX::FXButton(page, GetLanguageString(SSW_SKIP), nullptr, this, ID_SKIP_SUN,
                     FX::BUTTON_NORMAL | FX::LAYOUT_RIGHT | FX::LAYOUT_BOTTOM | FX::LAYOUT_FIX_WIDTH |
                         FX::LAYOUT_FIX_HEIGHT,
                     0, 0, 180, 24, 2, 2, 2, 2);

    // Page two: the sky.
    page = new FX::FXVerticalFrame(getContainer(), FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 0, 0, 0, 0, 4,
                                   4);
    group = new FX::FXGroupBox(page, GetLanguageString(SSW_ADJSKY),
                               FX::FRAME_GROOVE | FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y, 0, 0, 0, 0, 4, 4, 4, 4, 4,
                               30);
    row = row_frame(group);
    label(row, SSW_SKYTYPE, true);
    skyTypeCombo = combo(row, this, ID_SKY_TYPE, 32);
    // Types 0 to 8 make nine items, which then show without scrolling.
    skyTypeCombo->setNumVisible(9);
    row = row_frame(group);
    const FX::FXuint dial = FX::DIAL_HORIZONTAL | FX::DIAL_HAS_NOTCH | FX::FRAME_SUNKEN | FX::FRAME_THICK |
                            FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT | FX::LAYOUT_CENTER_Y;
    const FX::FXuint text = FX::TEXTFIELD_NORMAL | FX::FRAME_SUNKEN | FX::FRAME_THICK | FX::LAYOUT_CENTER_Y;
    label(row, SSW_INTENSITY, true);
    intensityDial = new FX::FXDial(row, this, ID_INTENSITY_DIAL, dial, 0, 0, 100, 14, 0, 0, 0, 0);
    // Dials count in hundredths: 0 to 1000 is an intensity from 0 to 10. The handlers multiply by
    // 0.01 and DialPosition by 100.
    intensityDial->setRange(0, 1000);
    // One full turn of the dial moves the value by 1.2.
    intensityDial->setRevolutionIncrement(120);
    intensityText = new FX::FXTextField(row, 4, this, ID_INTENSITY_TEXT, text, 0, 0, 0, 0, 2, 2, 2, 2);
    label(row, SSW_TURBIDITY, true);
    turbidityDial = new FX::FXDial(row, this, ID_TURBIDITY_DIAL, dial, 0, 0, 100, 14, 0, 0, 0, 0);
    // 0 to 50 in hundredths.
    turbidityDial->setRange(0, 5000);
    turbidityDial->setRevolutionIncrement(120);
    turbidityText = new FX::FXTextField(row, 4, this, ID_TURBIDITY_TEXT, text, 0, 0, 0, 0, 2, 2, 2, 2);
    row = row_frame(group);
    label(row, SSW_MAPCOLOR, true);
    mapColorButton = new FX::FXButton(row, "", swatchIcon, this, ID_MAP_COLOR,
                                      FX::BUTTON_TOOLBAR | FX::ICON_BELOW_TEXT | FX::FRAME_SUNKEN |
                                          FX::LAYOUT_FIX_WIDTH | FX::LAYOUT_FIX_HEIGHT,
                                      0, 0, 196, 52, 0, 0, 0, 0);

    // The order counts: the city list must be there before LoadStoredLocation searches it for the
    // nearest city, and ShowStoredValues needs both the filled combos and the loaded values.
    FillLocationList();
    ReadSkySettings();
    LoadStoredLocation(*kernel_);
    ShowStoredValues();
    // Until Next is pressed, Finish leaves the sun light and the stored location alone.
    sunStepTaken = false;
}

// FOX widgets only point to the icons they show and never delete them.
dSunSkySettings::~dSunSkySettings() {
    delete sideImage;
    delete swatchIcon;
}

FX::FXuint dSunSkySettings::execute(FX::FXuint placement) {
    // The window and its fonts must exist before texts are measured, and the fields get their
    // width before the window is fitted around them.
    create();
    // The fields hold any value their dials reach: an intensity up to 10, a
    // turbidity up to 50, each with three decimals.
    intensityText->setNumColumns(ColumnsForText(intensityText, "10.000", intensityText->getNumColumns()));
    turbidityText->setNumColumns(ColumnsForText(turbidityText, "50.000", turbidityText->getNumColumns()));
    FitWindowToTexts(this);
    return FX::FXWizard::execute(placement);
}

void dSunSkySettings::FillLocationList() {
    EnsureCityLocations();
    locationCombo->clearItems();
    // Items go in list order, because the position picked is used directly as the index into
    // cityLocations.
    for (std::size_t i = 0; i < cityLocations.size(); ++i) locationCombo->appendItem(cityLocations[i].name.c_str());
    zoneCombo->clearItems();
    // The zones in use on the earth reach +14 hours (a city there shows its own zone,
    // which the solar position then refuses, saying so, rather than the nearest one).
    for (int zone = -12; zone <= 14; ++zone) {
        char item[8];
        // The sign is written apart from the digits to keep two of them: -5 gives "GT-05" and 0
        // gives "GT+00" at position 12. The longest text takes five characters and the closing
        // zero.
        std::snprintf(item, sizeof item, "GT%c%02d", zone < 0 ? '-' : '+', std::abs(zone));
        zoneCombo->appendItem(item);
    }
    fill_numbers(yearCombo, 1950, 2050);
    monthCombo->clearItems();
    for (const char* month : month_names) monthCombo->appendItem(month);
    // The combo offers 31 days in every month; a date such as 31 February is caught later by
    // IsRememberedDateValid.
    fill_numbers(dayCombo, 1, 31);
    fill_numbers(hourCombo, 0, 23);
    fill_numbers(minuteCombo, 0, 59);
    fill_numbers(secondCombo, 0, 59);
}

// Where a city was found, its own zone takes the place of the one loaded from the scene: Athens
// with zone 2 selects position 14. Other values outside their combo only look clamped; the globals
// keep them until Next reads the combos back.
void dSunSkySettings::ShowStoredValues() {
    if (sunCityIndex >= 0 && std::size_t(sunCityIndex) < cityLocations.size())
        sunZoneIndex = cityLocations[std::size_t(sunCityIndex)].zone + 12;
    if (sunCityIndex >= 0) select(locationCombo, sunCityIndex);
    select(zoneCombo, sunZoneIndex);
    select(yearCombo, sunYearIndex);
    select(monthCombo, sunMonthIndex);
    select(dayCombo, sunDayIndex);
    select(hourCombo, sunHour);
    select(minuteCombo, sunMinute);
    select(secondCombo, sunSecond);
}

bool dSunSkySettings::ComputeSun(bool checkOnly) {
    // Starts from the present direction.
    x::vec3 direction = sky.sunDirection;
    // The result is kept in lastSunStep because false alone doesn't tell a refused input from a
    // missing module, and onCmdFinish treats the two differently.
    lastSunStep = ComputeSunStep(*kernel_, checkOnly, direction);
    switch (lastSunStep) {
    case SunStepResult::computed:
        sky.sunDirection = direction;
        return true;
    case SunStepResult::refused_input:
        // The text goes in as an argument of "%s", so a percent sign in a translation isn't taken
        // for a format.
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                GetLanguageString(SSW_ERRSUN));
        return false;
    case SunStepResult::no_module:
        // The position itself was computed and only the light failed, so the sky page still
        // follows the new sun.
        sky.sunDirection = direction;
        FX::FXMessageBox::error(this, FX::MBOX_OK, GetLanguageString(SIMPLE_ERROR), "%s",
                                GetLanguageString(ERROR_MODNOTEXISTS));
        return false;
    }
    return false;
}

// --- the sky page ---

void dSunSkySettings::ReadSkySettings() {
    Oxel::Scene* scene = kernel_->ActiveScene().get();
    const Oxel::GlobalSettings* settings = scene ? scene->GetGlobalSettings() : nullptr;
    skyTypeCombo->clearItems();
    // Without settings the type combo stays empty, which the other methods read as type -1.
    if (!settings) return;
    Oxel::GlobalSettings& editable = const_cast<Oxel::GlobalSettings&>(*settings);
    const Oxel::ValueList choices = editable.GetParameterChoices(x::string("Background Type"), nullptr);
    // An item's position serves as the type code, so the choices have to come in the order of the
    // codes.
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (choices[i].get_type() == x::value_type::string) skyTypeCombo->appendItem(choices[i].get_string().c_str());
    sky.Read(*settings);
    if (sky.skyType >= 0 && sky.skyType < skyTypeCombo->getNumItems()) skyTypeCombo->setCurrentItem(sky.skyType, FALSE);
    else sky.skyType = -1;
    RefreshSkyPage(true);
}

// Carries out the drawing request left in sky.swatch. Clearing it at the end means a second call
// without a new request draws nothing.
void dSunSkySettings::ShowSwatch() {
    switch (sky.swatch.kind) {
    case SkySwatch::unchanged:
        return;
    case SkySwatch::color:
        FillIconWithColor(swatchIcon, sky.swatch.rgb);
        break;
    case SkySwatch::bitmap:
        FillIconFromBitmapTexture(swatchIcon, sky.skyBitmap, sky.swatch.scale);
        break;
    case SkySwatch::physical_sky: {
        Oxel::Scene* scene = kernel_->ActiveScene().get();
        // Stands in for the scene's settings when no scene is active; the preview takes only the
        // gammas from them.
        const Oxel::GlobalSettings defaults;
        const x::image<x::rgb8> preview =
            PhysicalSkyPreview(sky, scene ? *scene->GetGlobalSettings() : defaults);
        // The preview is computed without the intensity, which comes in here as the gain.
        FillIconFromRgbBitmap(swatchIcon, preview, sky.swatch.scale);
        break;
    }
    }
    sky.swatch.kind = SkySwatch::unchanged;
    // While the constructor runs the icon has no id yet and can't be rendered; its pixels are
    // filled all the same and go out when it is created.
    if (swatchIcon->id()) swatchIcon->render();
    mapColorButton->update();
}

// With `reset` the dials and fields are set from the page. Without it they are left alone, so a
// text being typed isn't rewritten under the cursor.
void dSunSkySettings::RefreshSkyPage(bool reset) {
    if (reset) ShowIntensityText(sky.skyIntensity);
    // The combo decides the type, replacing whatever Read or a handler put there.
    sky.skyType = skyTypeCombo->getNumItems() > 0 ? skyTypeCombo->getCurrentItem() : -1;
    // The physical sky's swatch is its preview, drawn once below.
    const float shown = sky.Refresh();
    if (sky.skyType == 8 && reset) turbidityText->setText(FormatNumberC("%.3f", sky.skyTurbidity).c_str());
    ShowSwatch();
    // Only the physical sky uses turbidity.
    if (sky.skyType == 8) {
        turbidityDial->enable();
        turbidityText->enable();
    } else {
        turbidityDial->disable();
        turbidityText->disable();
    }
    if (reset) {
        // The dial stops at its end while the text shows the full value: 12.5 puts the dial at
        // 1000 and the field at "12.500".
        intensityDial->setValue(DialPosition(shown, 1000), FALSE);
        ShowIntensityText(shown);
        turbidityDial->setValue(DialPosition(sky.skyTurbidity, 5000), FALSE);
        ShowTurbidityText(sky.skyTurbidity);
    }
}

// Leaves the dial and the text alone; callers update whichever of them the user isn't handling.
void dSunSkySettings::SetIntensity(float v) {
    sky.SetIntensity(v);
    ShowSwatch();
}

void dSunSkySettings::ShowIntensityText(float v) { intensityText->setText(FormatNumberC("%.3f", v).c_str()); }

void dSunSkySettings::ShowTurbidityText(float v) {
    turbidityText->setText(FormatNumberC("%.3f", v).c_str());
    // A new turbidity changes the look of the physical sky only, so other types skip the costly
    // preview.
    if (sky.skyType == 8) ShowPhysicalSkyPreview();
}

void dSunSkySettings::ShowPhysicalSkyPreview() {
    // Places the request by hand instead of calling Refresh, so nothing else on the page changes.
    sky.swatch.kind = SkySwatch::physical_sky;
    sky.swatch.scale = sky.skyIntensity;
    ShowSwatch();
}

bool dSunSkySettings::PickSkyColor() {
    auto byte = [](float v) { return FX::FXuint(!(v > 0) ? 0 : v >= 255 ? 255 : int(v)); };
    // The dialog gets the colour as seen, intensity included. Brighter values are cut: intensity 2
    // with a channel at 1 makes 510 and shows as 255.
    const float k = sky.skyIntensity * 255.0f;
    FX::FXColorDialog dialog(this, GetLanguageString(SSW_SELCOLOR));
    dialog.setRGBA(FXRGBA(byte(k * sky.skyColor[0]), byte(k * sky.skyColor[1]), byte(k * sky.skyColor[2]), 255));
    // Cancelling leaves the colour, the intensity and the swatch as they were.
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return false;
    const FX::FXColor chosen = dialog.getRGBA();
    const float rgb[3] = {FXREDVAL(chosen) / 255.0f, FXGREENVAL(chosen) / 255.0f, FXBLUEVAL(chosen) / 255.0f};
    const float v = sky.PickColor(rgb);
    // The pick also sets the intensity, at most 1: (255, 128, 0) gives v = 1, the dial at 100 and
    // the field at "1.000".
    intensityDial->setValue(DialPosition(v, 1000), FALSE);
    ShowIntensityText(v);
    ShowSwatch();
    return true;
}

bool dSunSkySettings::PickSkyBitmap() {
    dBitmapSelection dialog(this);
    if (!dialog.execute(FX::PLACEMENT_CURSOR)) return false;
    // Only the images change; the intensity, its dial and its text stay.
    sky.PickBitmap(dialog.GetSelectedBitmap());
    ShowSwatch();
    return true;
}

bool dSunSkySettings::ApplySky() {
    Oxel::Scene* scene = kernel_->ActiveScene().get();
    if (!scene) return false;
    // Read from the combo once more, so that what is stored is the type on show; an empty combo
    // gives -1 and Apply then keeps the scene's type.
    sky.skyType = skyTypeCombo->getNumItems() > 0 ? skyTypeCombo->getCurrentItem() : -1;
    sky.Apply(*scene->EditGlobalSettings());
    return true;
}

// --- handlers ---

long dSunSkySettings::onCmdNext(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    // Positions are stored as they are; the offsets (zone + 12, year - 1950, month and day - 1)
    // are built into how the combos were filled.
    sunCityIndex = locationCombo->getCurrentItem();
    sunZoneIndex = zoneCombo->getCurrentItem();
    sunYearIndex = yearCombo->getCurrentItem();
    sunMonthIndex = monthCombo->getCurrentItem();
    sunDayIndex = dayCombo->getCurrentItem();
    sunHour = hourCombo->getCurrentItem();
    sunMinute = minuteCombo->getCurrentItem();
    sunSecond = secondCombo->getCurrentItem();
    // An error shows its box; the wizard moves on all the same.
    ComputeSun(true);
    // Set even after an error, so Finish computes again and can still refuse the input.
    sunStepTaken = true;
    // Comes after ComputeSun, because the physical sky's preview is drawn from the direction it
    // has just set.
    RefreshSkyPage(true);
    return FX::FXWizard::onCmdNext(sender, selector, data);
}

long dSunSkySettings::onCmdSkipSun(FX::FXObject* sender, FX::FXSelector, void* data) {
    RefreshSkyPage(true);
    // Calls the base handler directly, with the selector of a real Next, so this class's onCmdNext
    // and its sun computation don't run.
    return FX::FXWizard::onCmdNext(sender, FXSEL(FX::SEL_COMMAND, FX::FXWizard::ID_NEXT), data);
}

long dSunSkySettings::onCmdFinish(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    // A date that is no day of the calendar, or an input the solar position refuses,
    // stores nothing: the wizard stays open over its error box.
    if (sunStepTaken) {
        // Next only checked the sun; here the light is really placed. Answering 1 without calling
        // the base leaves the window open. A missing module doesn't stop the way: its box is
        // shown, then location and sky are still stored.
        if (!ComputeSun(false) && lastSunStep == SunStepResult::refused_input) return 1;
        StoreLocation(*kernel_);
    }
    // Has to follow ComputeSun, since Apply also writes sky.sunDirection to the scene.
    ApplySky();
    return FX::FXWizard::onCmdAccept(sender, selector, data);
}

long dSunSkySettings::onCmdLocation(FX::FXObject*, FX::FXSelector, void*) {
    sunCityIndex = locationCombo->getCurrentItem();
    if (sunCityIndex < 0 || std::size_t(sunCityIndex) >= cityLocations.size()) return 0;
    // Picking a city brings its zone along: zone 2 selects "GT+02" at position 14. The user may
    // still choose another zone afterwards, and Next takes whatever the combo then shows.
    sunZoneIndex = cityLocations[std::size_t(sunCityIndex)].zone + 12;
    select(zoneCombo, sunZoneIndex);
    return 1;
}

long dSunSkySettings::onCmdSkyType(FX::FXObject*, FX::FXSelector, void*) {
    // An intensity of 0, left by a black colour for example, would make the newly chosen type
    // black too.
    if (sky.skyIntensity == 0) sky.skyIntensity = 1;
    RefreshSkyPage(true);
    return 1;
}

long dSunSkySettings::onChgIntensityDial(FX::FXObject*, FX::FXSelector, void*) {
    // While the dial turns only the number follows; the page and the swatch wait for the command
    // on release.
    ShowIntensityText(float(intensityDial->getValue()) * 0.01f);
    return 1;
}

long dSunSkySettings::onCmdIntensityDial(FX::FXObject*, FX::FXSelector, void*) {
    // Dial 250 is an intensity of 2.5.
    const float v = float(intensityDial->getValue()) * 0.01f;
    ShowIntensityText(v);
    SetIntensity(v);
    return 1;
}

// A number field takes its text while it is typed only when the whole text is a
// number; on Enter or when the field is left a text that is none gives way to the
// value in force.
long dSunSkySettings::onChgIntensityText(FX::FXObject*, FX::FXSelector selector, void*) {
    // Serves both typing (SEL_CHANGED) and Enter or leaving the field (SEL_COMMAND); the selector
    // tells them apart.
    double typed = 0;
    if (!ReadWholeNumberC(intensityText->getText().text(), typed)) {
        if (FXSELTYPE(selector) == FX::SEL_COMMAND) ShowIntensityText(sky.skyIntensity);
        return 1;
    }
    const float v = float(typed);
    // The dial follows quietly, and the text isn't written back, as that would disturb the typing.
    // The intensity may pass the dial's end: 25 is kept as 25 with the dial at 1000.
    intensityDial->setValue(DialPosition(v, 1000), FALSE);
    SetIntensity(v);
    return 1;
}

long dSunSkySettings::onChgTurbidityDial(FX::FXObject*, FX::FXSelector, void*) {
    // Unlike the intensity, the turbidity is taken over while the dial is still turning.
    sky.skyTurbidity = float(turbidityDial->getValue()) * 0.01f;
    // Written directly, because ShowTurbidityText would compute a whole preview at every step of
    // the dial.
    turbidityText->setText(FormatNumberC("%.3f", sky.skyTurbidity).c_str());
    return 1;
}

long dSunSkySettings::onCmdTurbidityDial(FX::FXObject* sender, FX::FXSelector selector, void* data) {
    onChgTurbidityDial(sender, selector, data);
    // The dial has come to rest, so the preview is drawn now; `false` leaves the dial and the text
    // alone.
    RefreshSkyPage(false);
    return 1;
}

long dSunSkySettings::onChgTurbidityText(FX::FXObject*, FX::FXSelector selector, void*) {
    double typed = 0;
    if (!ReadWholeNumberC(turbidityText->getText().text(), typed)) {
        // Puts back the turbidity in force, which the unreadable text never changed.
        if (FXSELTYPE(selector) == FX::SEL_COMMAND) turbidityText->setText(FormatNumberC("%.3f", sky.skyTurbidity).c_str());
        return 1;
    }
    sky.skyTurbidity = float(typed);
    turbidityDial->setValue(DialPosition(sky.skyTurbidity, 5000), FALSE);
    // `false` keeps the text as typed; a reset would turn "3" into "3.000" in the middle of the
    // entry.
    RefreshSkyPage(false);
    return 1;
}

// What the button opens depends on the type: a colour dialog, a bitmap picker, or nothing for the
// physical sky and an empty combo, which answer 0 as not handled.
long dSunSkySettings::onCmdMapColor(FX::FXObject*, FX::FXSelector, void*) {
    const int type = skyTypeCombo->getNumItems() > 0 ? skyTypeCombo->getCurrentItem() : -1;
    if (type == 0 || type == 4) {
        PickSkyColor();
        return 1;
    }
    if ((type >= 1 && type <= 3) || (type >= 5 && type <= 7)) {
        // The picker's swatches need no pyramids.
        const bool mip = kernel_->GetMipMapping();
        kernel_->SetMipMapping(false);
        PickSkyBitmap();
        kernel_->SetMipMapping(mip);
        return 1;
    }
    return 0;
}
