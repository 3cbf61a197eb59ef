// Hosting the effect module: loading it, the two set-up commands, the
// host callbacks it calls back into, and rendering one frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/HostRecords.h"
#include "hosting/Controls.h"

namespace halvory::hosting {

struct ModuleCloser {
    void operator()(void* module) const;
};

struct Plugin {
    std::string path;
    std::unique_ptr<void, ModuleCloser> module;
    PF_EffectMainFunc effectMain = nullptr;
    std::string name;          // as the effect reports it at global set-up
    uint32_t versionWord = 0;  // the effect's packed version
    ControlModel controls;     // exactly what the effect registered
};

// Halvory.so in the folder of the running executable.
std::string DefaultPluginPath();
// The file `name` in the folder of the running program (the bare name when it cannot be told).
std::string BesideCommand(const std::string& name);

// Opens the module, finds EffectMain, sends global set-up and parameter
// set-up and keeps the registered controls. Any failure throws a HostError
// naming the module.
Plugin LoadPlugin(const std::string& path);

// Global set-up and parameter set-up of plugin.effectMain, keeping the
// registered controls; for a module already in hand (linked in, not loaded).
void SetUpEffect(Plugin& plugin);

// "1.0.0 (build 1)" from the effect's version word.
std::string VersionText(uint32_t versionWord);

// Renders one frame through the plugin's render command: `values` are the
// controls (index 0 is overwritten with the input world), `output` has the
// input's size. The frame's time is currentTime / timeScale seconds. Returns
// the effect's result code.
PF_Err SendRender(const Plugin& plugin, ControlValues& values, const PF_LayerDef& input, PF_LayerDef& output,
                  int32_t currentTime, uint32_t timeScale);

}  // namespace halvory::hosting
