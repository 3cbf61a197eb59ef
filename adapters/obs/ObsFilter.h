// The Halvory filter as OBS sees it: its id and the callbacks OBS calls.
#pragma once

extern "C" {
#include <obs/obs.h>
}

namespace halvory::obs {

constexpr const char* kFilterId = "halvory_filter";

// The filter's registration record.
obs_source_info FilterInfo();

}  // namespace halvory::obs
