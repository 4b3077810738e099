/*
 * Compares each pair of files once and words a refusal from the roles and shown names of the first
 * pair that is one file on disk.
 */
#include <flow/HostSystem.h>
#include <flow/ToolFiles.h>

namespace Flow {

std::string SameFileRefusal(std::span<const NamedFile> files) {
    for (std::size_t first = 0; first < files.size(); ++first) {
        for (std::size_t second = first + 1; second < files.size(); ++second) {
            if (Host::SameFile(files[first].path, files[second].path)) {
                const NamedFile& one = files[first];
                const NamedFile& other = files[second];
                return "The " + one.role + " " + one.shown + " is the same file as the " +
                       other.role + " " + other.shown + ".";
            }
        }
    }
    // Reached too by paths not yet created, which SameFile calls different.
    return {};
}

} // namespace Flow
