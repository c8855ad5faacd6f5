// A /tmp of its own for a test binary whose processes run under the PAM test wrapper. The wrapper
// keys its folders /tmp/pam.<one character>, so processes of tests run side by side, or folders a
// killed run left, would take or delete each other's.
#pragma once

namespace fm::testing {

// Moves this process into a mount namespace of its own with an empty tmpfs on /tmp, which the
// programs it starts share and which goes with the last of them. Call before anything is made
// under /tmp and before any thread starts. When it cannot (the process is not privileged in its
// user namespace), it says why on standard error and the tests run in the shared /tmp.
bool usePrivateTmp();

}  // namespace fm::testing
