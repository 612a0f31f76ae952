/*
 * Picks the resource folder by trying, in order, a non-empty environment value, a share/lumaroam
 * folder one level above the executable's folder, and the source tree's resources folder; the
 * first that qualifies wins, else the result is empty. ResourceFolder gathers the real inputs and
 * hands them to FindResourceFolder, which can then be tested with any inputs.
 */
#include "base/ResourceFolder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
bool IsFolder(const fs::path& path) {
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code error;
    return fs::is_directory(path, error);
}
}  // namespace

std::string FindResourceFolder(const char* environmentValue, const std::string& executablePath,
                               const std::string& sourceResources) {
    if (environmentValue != nullptr && environmentValue[0] != '\0')
        return environmentValue;
    if (!executablePath.empty()) {
        // For /opt/app/bin/prog this is /opt/app/bin/../share/lumaroam, which lexically_normal
        // below turns into /opt/app/share/lumaroam.
        const fs::path installed = fs::path(executablePath).parent_path() / ".." / "share" / "lumaroam";
        if (IsFolder(installed))
            return installed.lexically_normal().string();
    }
    if (!sourceResources.empty() && IsFolder(sourceResources))
        return sourceResources;
    return {};
}

std::string ResourceFolder() {
    std::error_code error;
    // /proc/self/exe is the Linux link to the running binary; when it cannot be read, an empty
    // path is passed and the executable step is skipped.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    return FindResourceFolder(std::getenv("LUMAROAM_RESOURCES"), error ? std::string() : executable.string(),
                              LR_SOURCE_RESOURCES);
}
