// The module loader and the fake host the effect sees: add_param keeps a
// copy of each registration, utils->copy copies whole worlds.
#include "host/Plugin.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/Version.h"
#include "host/HostError.h"

namespace halvory::host {
namespace {

// What effect_ref points at while the effect runs a command.
struct HostSession {
    // AddParam reads this to decide whether a registration is welcome, so SetUpEffect sets it just
    // before the parameter command and clears it right after.
    ControlModel* registering = nullptr;  // set during parameter set-up only
};

// Returned when the effect calls add_param outside parameter set-up.
constexpr PF_Err kRefused = PF_Err_INTERNAL_STRUCT_DAMAGED;

// The session travels through effect_ref, so no global state is needed. The index is ignored, and
// the control is added to the model the session points at.
PF_Err AddParam(PF_ProgPtr effect_ref, int32_t /*index*/, PF_ParamDef* def) {
    auto* session = static_cast<HostSession*>(effect_ref);
    if (session == nullptr || session->registering == nullptr || def == nullptr) return kRefused;
    AddRegisteredControl(*session->registering, *def);
    return PF_Err_NONE;
}

// The rectangles are ignored: the copy covers the area both worlds share, from the top left
// corner. Null worlds or null data are refused.
PF_Err CopyWorld(PF_ProgPtr /*effect_ref*/, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* /*src_rect*/,
                 PF_Rect* /*dst_rect*/) {
    if (src == nullptr || dst == nullptr || src->data == nullptr || dst->data == nullptr) return kRefused;
    // Worlds on the same pixels need no copy, and memcpy must not be given overlapping memory.
    if (src->data == dst->data) return PF_Err_NONE;
    const int32_t width = std::min(src->width, dst->width);
    const int32_t height = std::min(src->height, dst->height);
    if (width <= 0 || height <= 0) return PF_Err_NONE;
    const auto* from = reinterpret_cast<const uint8_t*>(src->data);
    auto* to = reinterpret_cast<uint8_t*>(dst->data);
    for (int32_t y = 0; y < height; ++y) {
        // Goes row by row because the two worlds may have different rowbytes; 4 bytes per pixel
        // are copied and row padding is left alone.
        std::memcpy(to + static_cast<ptrdiff_t>(y) * dst->rowbytes, from + static_cast<ptrdiff_t>(y) * src->rowbytes,
                    static_cast<size_t>(width) * 4);
    }
    return PF_Err_NONE;
}

PF_UtilCallbacks g_utilCallbacks{CopyWorld};

// The result points at session, so the session must outlive every command sent with it. Fields not
// set here are zero.
PF_InData MakeInData(HostSession& session) {
    PF_InData in_data;
    std::memset(&in_data, 0, sizeof in_data);
    in_data.inter.add_param = AddParam;
    in_data.utils = &g_utilCallbacks;
    in_data.effect_ref = &session;
    return in_data;
}

}  // namespace

// Unloading invalidates effectMain and whatever else points into the module, so the Plugin has to
// live until the last command is done.
void ModuleCloser::operator()(void* module) const {
    if (module != nullptr) dlclose(module);
}

std::string DefaultPluginPath() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without a readable link the bare name is returned, which LoadPlugin then looks for in the
    // current directory.
    if (error || executable.empty()) return "Halvory.so";
    return (executable.parent_path() / "Halvory.so").string();
}

// Throws if the module cannot be loaded or set up; the half-built Plugin is then destroyed, which
// closes the module.
Plugin LoadPlugin(const std::string& path) {
    Plugin plugin;
    plugin.path = path;
    struct stat info;
    // Checked ahead of dlopen so that a missing or unreachable file is reported with the system's
    // own reason.
    if (stat(path.c_str(), &info) != 0) {
        ThrowFailure("cannot open the effect module " + path + ": " + std::strerror(errno));
    }
    // A bare file name would send dlopen searching the library path.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a render;
    // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    plugin.module.reset(dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!plugin.module) {
        const char* reason = dlerror();
        ThrowFailure("cannot load the effect module " + path + ": " + (reason ? reason : "unknown error"));
    }
    plugin.effectMain = reinterpret_cast<PF_EffectMainFunc>(dlsym(plugin.module.get(), "EffectMain"));
    if (plugin.effectMain == nullptr) {
        ThrowFailure("the effect module " + path + " has no EffectMain entry point");
    }
    SetUpEffect(plugin);
    return plugin;
}

// Sends global set-up and then parameter set-up with the same in_data and out_data, filling the
// name, version and controls of a Plugin whose effectMain and path are set.
void SetUpEffect(Plugin& plugin) {
    const std::string& path = plugin.path;
    HostSession session;
    PF_InData in_data = MakeInData(session);
    PF_OutData out_data;
    std::memset(&out_data, 0, sizeof out_data);
    PF_Err err = plugin.effectMain(PF_Cmd_GLOBAL_SETUP, &in_data, &out_data, nullptr, nullptr, nullptr);
    if (err != PF_Err_NONE) {
        ThrowFailure("the effect module " + path + " refused global set-up (code " + std::to_string(err) + ")");
    }
    // The effect may have filled the whole array, so the last byte is forced to zero before the
    // name is read as a C string.
    out_data.name[PF_MAX_EFFECT_NAME_LEN - 1] = '\0';
    plugin.name = out_data.name;
    plugin.versionWord = out_data.my_version;

    session.registering = &plugin.controls;
    // Cleared so that the check below sees the count from parameter set-up and nothing left by
    // global set-up.
    out_data.num_params = 0;
    err = plugin.effectMain(PF_Cmd_PARAMS_SETUP, &in_data, &out_data, nullptr, nullptr, nullptr);
    session.registering = nullptr;
    if (err != PF_Err_NONE) {
        ThrowFailure("the effect module " + path + " refused parameter set-up (code " + std::to_string(err) + ")");
    }
    const size_t registered = plugin.controls.controls.size();
    // The reported count includes the input layer, which is parameter 0 and is not registered
    // through add_param: 12 registered controls must come with num_params 13.
    if (out_data.num_params < 1 || static_cast<size_t>(out_data.num_params) != registered + 1) {
        ThrowFailure("the effect module " + path + " registered " + std::to_string(registered) +
                     " controls but reports " + std::to_string(out_data.num_params) + " parameters");
    }
}

std::string VersionText(uint32_t versionWord) {
    const VersionParts v = UnpackVersion(versionWord);
    return std::to_string(v.version) + "." + std::to_string(v.subversion) + "." + std::to_string(v.fix) +
           " (build " + std::to_string(v.build) + ")";
}

// values must have at least one entry, since slot 0 is overwritten with the input layer on each
// call. The session here has no model, so add_param is refused during a render.
PF_Err SendRender(const Plugin& plugin, ControlValues& values, const PF_LayerDef& input, PF_LayerDef& output,
                  int32_t currentTime, uint32_t timeScale) {
    HostSession session;
    PF_InData in_data = MakeInData(session);
    in_data.current_time = currentTime;
    in_data.time_scale = timeScale;
    PF_OutData out_data;
    std::memset(&out_data, 0, sizeof out_data);

    values[0].u.ld = input;
    // The effect takes an array of pointers; these point into values, so what the effect writes to
    // a parameter stays there after the call.
    std::vector<PF_ParamDef*> params(values.size());
    for (size_t k = 0; k < values.size(); ++k) params[k] = &values[k];
    return plugin.effectMain(PF_Cmd_RENDER, &in_data, &out_data, params.data(), &output, nullptr);
}

}  // namespace halvory::host
