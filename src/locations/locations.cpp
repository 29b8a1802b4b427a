#include "locations.h"

#include <filesystem>
#include <system_error>

#include "../platform/code_page.h"
#include "../platform/environment.h"

namespace {

const char kProductFolder[] = "KX_Tolvane";
const char kBridgeFolder[] = "ps_bridge";
const char kLaunchContextName[] = "launch_context.json";
const char kLastResortHome[] = "C:\\";

}  // namespace

std::string JoinPath(const std::string& base, const std::string& relative) {
    return FromFileApiPath(ToFileApiPath(base) / ToFileApiPath(relative));
}

std::string GetHomeDirectory() {
    if (auto profile = GetPresentAbsolutePathValue("USERPROFILE")) {
        return *profile;
    }
    // Windows sets the drive ("C:" or "\\server\share") and the rest apart; only together do
    // they name a folder, so only together can they be judged.
    auto drive = GetPresentEnvironmentValue("HOMEDRIVE");
    auto path = GetPresentEnvironmentValue("HOMEPATH");
    if (drive && path && IsAbsolutePath(*drive + *path)) {
        return *drive + *path;
    }
    return kLastResortHome;
}

std::string GetBridgeDirectory() {
    auto appData = GetPresentAbsolutePathValue("APPDATA");
    const std::string data = appData ? *appData : GetHomeDirectory();
    const std::string bridge = JoinPath(JoinPath(data, kProductFolder), kBridgeFolder);
    std::error_code ignored;
    std::filesystem::create_directories(ToFileApiPath(bridge), ignored);
    return bridge;
}

std::string GetLaunchContextPath() {
    return JoinPath(GetBridgeDirectory(), kLaunchContextName);
}
