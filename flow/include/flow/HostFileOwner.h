// Windows only: whose a file is, for the recording's rule that another user's file is refused
// (OutputFile::Create). Implemented in HostWindows.cpp.
#pragma once

namespace Host {

// Whether the owner `sid` (a PSID) is this process's user, or the owner that this process gives
// the objects it creates: an elevated administrator's new files belong to the Administrators
// group rather than to the user. False for any other, and when the process's token cannot be read.
bool IsThisUsersSid(void* sid);

} // namespace Host
