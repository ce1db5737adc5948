// "Sun & Sky Wizard" (Settings > Sun and Sky): page one places the sun for a city,
// a time zone, a date and a time (Next computes where it stands, Skip leaves an
// existing sun alone); page two edits the background or sky with a swatch (the
// colour, the bitmap, or the physical sky for the sun of page one). Finish creates or
// updates the scene's "sun" light, stores the location in the global settings when
// the sun page was passed with Next, and always writes the sky; Cancel writes
// nothing. The computations are in sun_sky.h.
#pragma once

#include "Interface/scene/sun_sky/sun_sky.h"

#include <fx.h>

namespace Oxel {
class Kernel;
}

class dSunSkySettings : public FX::FXWizard {
    FXDECLARE(dSunSkySettings)
public:
    enum {
        ID_LOCATION = FX::FXWizard::ID_LAST,
        ID_ZONE,
        ID_YEAR,
        ID_MONTH,
        ID_DAY,
        ID_HOUR,
        ID_MINUTE,
        ID_SECOND,
        ID_SKIP_SUN,
        ID_SKY_TYPE,
        ID_INTENSITY_DIAL,
        ID_INTENSITY_TEXT,
        ID_TURBIDITY_DIAL,
        ID_TURBIDITY_TEXT,
        ID_MAP_COLOR,
        ID_LAST
    };

    dSunSkySettings(FX::FXWindow* owner, Oxel::Kernel& kernel);
    ~dSunSkySettings() override;
    FX::FXuint execute(FX::FXuint placement = FX::PLACEMENT_CURSOR) override;

    // The city list (never empty) and the combos' items.
    void FillLocationList();
    // The remembered values into the combos, the city's zone winning.
    void ShowStoredValues();
    // Next (checkOnly) and Finish: the sun for the remembered values; an error
    // shows its box over the wizard and answers false.
    bool ComputeSun(bool checkOnly);

    void ReadSkySettings();
    void RefreshSkyPage(bool reset);
    void SetIntensity(float v);
    void ShowIntensityText(float v);
    void ShowTurbidityText(float v);
    void ShowPhysicalSkyPreview();
    bool PickSkyColor();
    bool PickSkyBitmap();
    bool ApplySky();

    long onCmdFinish(FX::FXObject*, FX::FXSelector, void*);
    long onCmdNext(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSkipSun(FX::FXObject*, FX::FXSelector, void*);
    long onCmdLocation(FX::FXObject*, FX::FXSelector, void*);
    long onCmdSkyType(FX::FXObject*, FX::FXSelector, void*);
    long onChgIntensityDial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdIntensityDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgIntensityText(FX::FXObject*, FX::FXSelector, void*);
    long onChgTurbidityDial(FX::FXObject*, FX::FXSelector, void*);
    long onCmdTurbidityDial(FX::FXObject*, FX::FXSelector, void*);
    long onChgTurbidityText(FX::FXObject*, FX::FXSelector, void*);
    long onCmdMapColor(FX::FXObject*, FX::FXSelector, void*);

    FX::FXComboBox* locationCombo = nullptr;
    FX::FXComboBox* zoneCombo = nullptr;
    FX::FXComboBox* yearCombo = nullptr;
    FX::FXComboBox* monthCombo = nullptr;
    FX::FXComboBox* dayCombo = nullptr;
    FX::FXComboBox* hourCombo = nullptr;
    FX::FXComboBox* minuteCombo = nullptr;
    FX::FXComboBox* secondCombo = nullptr;
    FX::FXComboBox* skyTypeCombo = nullptr;
    FX::FXIcon* swatchIcon = nullptr;  // 192 x 48
    FX::FXDial* intensityDial = nullptr;
    FX::FXTextField* intensityText = nullptr;
    FX::FXDial* turbidityDial = nullptr;
    FX::FXTextField* turbidityText = nullptr;
    FX::FXButton* mapColorButton = nullptr;
    FX::FXIcon* sideImage = nullptr;
    SkyPage sky;
    bool sunStepTaken = false;

protected:
    dSunSkySettings() = default;

private:
    // The swatch as the page's last operation asked.
    void ShowSwatch();
    Oxel::Kernel* kernel_ = nullptr;
    SunStepResult lastSunStep = SunStepResult::computed;
};
