// Halvory's properties panel in OBS, built from the control table like every
// other panel of the effect: sliders in the controls' own units and range,
// colour pickers, lists with the popups' texts, checkboxes, in the effect's
// groups, each with its help line as the tooltip. Controls the render never
// reads are left out, since they cannot change the picture.
//
// A control's setting key is its name as `halvory params` lists it and
// `--set` takes it ("Max Objects"), so the same names work over
// obs-websocket. Texts come from the module's locale (data/locale), keyed
// by control index; the table's own texts stand in for missing ones.
#pragma once

#include <array>
#include <string>

extern "C" {
#include <obs/obs-module.h>
}

#include "adapters/obs/PanelTexts.h"
#include "core/HostRecords.h"
#include "effect/ControlTable.h"

namespace halvory::obs {

// The table's defaults into `settings`.
void SetDefaults(obs_data_t* settings);

// The panel; `restart` is the "Restart tracking" button's handler.
obs_properties_t* MakeProperties(obs_property_clicked_t restart, void* data);

// The controls' values from `settings` into the parameter records (index k
// is control k), each kept within its control's range.
using ParamRecords = std::array<PF_ParamDef, kParamCount>;
void ReadSettings(obs_data_t* settings, ParamRecords& params);

// The records the effect registers, holding its defaults.
ParamRecords RegisteredParams();

// A colour as OBS stores it (0xAABBGGRR) and back.
long long ObsColour(PF_Pixel pixel);
PF_Pixel PixelOf(long long obsColour);

}  // namespace halvory::obs
