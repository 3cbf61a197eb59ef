// The OBS module: its name, description and locale, and the Halvory filter
// it registers (adapters/obs/ObsFilter.h).
extern "C" {
#include <obs/obs-module.h>
}

#include "adapters/obs/ObsFilter.h"
#include "effect/ControlTable.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("halvory", "en-US")

MODULE_EXPORT const char* obs_module_name(void) { return halvory::kEffectName; }

MODULE_EXPORT const char* obs_module_description(void) { return halvory::kEffectSummary; }

bool obs_module_load(void) {
    static const obs_source_info info = halvory::obs::FilterInfo();
    obs_register_source(&info);
    return true;
}
