// The module loader: opens the effect module and sets it up through the
// recording host.
#include "hosting/Plugin.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/Version.h"
#include "core/HostError.h"
#include "hosting/RecordingHost.h"

namespace halvory::hosting {

// effectMain points into the module, so nothing may call it after this runs.
void ModuleCloser::operator()(void* module) const {
    if (module != nullptr) dlclose(module);
}

// The link resolves to the running program whatever the working directory is: from
// /opt/bin/halvory, Halvory.so becomes /opt/bin/Halvory.so. The error_code overload keeps an
// unreadable link from throwing.
std::string BesideCommand(const std::string& name) {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty()) return name;
    return (executable.parent_path() / name).string();
}

std::string DefaultPluginPath() { return BesideCommand("Halvory.so"); }

Plugin LoadPlugin(const std::string& path) {
    Plugin plugin;
    plugin.path = path;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        ThrowFailure("cannot open the effect module " + path + ": " + std::strerror(errno));
    }
    // A bare file name would send dlopen searching the library path.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves the module's functions here, so a missing one fails the load and not a
    // later render.
    plugin.module.reset(dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!plugin.module) {
        const char* reason = dlerror();
        ThrowFailure("cannot load the effect module " + path + ": " + (reason ? reason : "unknown error"));
    }
    plugin.effectMain = reinterpret_cast<PF_EffectMainFunc>(dlsym(plugin.module.get(), "EffectMain"));
    if (plugin.effectMain == nullptr) {
        ThrowFailure("the effect module " + path + " has no EffectMain entry point");
    }
    // The module is already owned by plugin, so a throw from here closes it.
    SetUpEffect(plugin);
    return plugin;
}

// Expects plugin.controls to be empty, as records are appended and the total is then compared with
// the effect's count. A loaded module must stay open throughout, because the records' text
// pointers lead into it until AddRegisteredControl copies the texts.
void SetUpEffect(Plugin& plugin) {
    const std::string& path = plugin.path;
    const Registration registration = RecordSetUp(plugin.effectMain);
    if (registration.result != PF_Err_NONE) {
        const char* step = registration.refusedCommand == PF_Cmd_GLOBAL_SETUP ? "global" : "parameter";
        ThrowFailure("the effect module " + path + " refused " + step + " set-up (code " +
                     std::to_string(registration.result) + ")");
    }
    plugin.name = registration.name;
    plugin.versionWord = registration.versionWord;
    for (const PF_ParamDef& record : registration.records) AddRegisteredControl(plugin.controls, record);
    const size_t registered = plugin.controls.controls.size();
    // The effect counts the input layer too: 3 controls must come with a report of 4. Testing for
    // less than 1 first keeps a negative count from being cast to a huge size_t.
    if (registration.reportedParams < 1 || static_cast<size_t>(registration.reportedParams) != registered + 1) {
        ThrowFailure("the effect module " + path + " registered " + std::to_string(registered) +
                     " controls but reports " + std::to_string(registration.reportedParams) + " parameters");
    }
}

std::string VersionText(uint32_t versionWord) {
    const VersionParts v = UnpackVersion(versionWord);
    return std::to_string(v.version) + "." + std::to_string(v.subversion) + "." + std::to_string(v.fix) +
           " (build " + std::to_string(v.build) + ")";
}

// values needs its input slot even when the effect has no controls. The call names no utils or
// effectRef, so the effect gets the default copy callback and a null effect_ref.
PF_Err SendRender(const Plugin& plugin, ControlValues& values, const PF_LayerDef& input, PF_LayerDef& output,
                  int32_t currentTime, uint32_t timeScale) {
    values[0].u.ld = input;
    return SendRender(plugin.effectMain, values, output, RenderCall{currentTime, timeScale});
}

}  // namespace halvory::hosting
