#include <flow/HostSystem.h>

namespace Flow {

std::filesystem::path ProgramFolderPath(const std::string& name) {
    const std::string program = Host::ProgramPath();
    // Without it the folder would read as the root, and a package there is not ours.
    if (program.empty()) {
        return {};
    }
    // The host gives the path in UTF-8, which on Windows is not the narrow strings' code page.
    const std::filesystem::path folder = Host::PathFromUtf8(program).parent_path();
    std::filesystem::path canonical = (folder / name).lexically_normal();
    std::error_code error;
    if (std::filesystem::is_directory(canonical, error) && canonical.has_filename()) {
        return canonical / "";
    }
    return canonical;
}

} // namespace Flow
