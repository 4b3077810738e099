// How the protocol's calls keep the cause of their last failure for the front ends.
#pragma once

#include <cooler/Cooler.h>

namespace Cooler::Internal {

// Starts a public call afresh.
void ClearFailure();
// Records `failure` as this thread's last and returns false, for `return Fail({...});`.
bool Fail(const Failure& failure);
// Adds the upload frame to the failure just recorded.
void PlaceFailureInUpload(int frame, int frames);

} // namespace Cooler::Internal
