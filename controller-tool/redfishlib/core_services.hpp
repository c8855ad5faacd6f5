// The real services of the per-host run: session store and manager, credential decoding, session
// resolution, authentication strategies, probes and command state.
#pragma once

#include <memory>

#include "redfishlib/host_services.hpp"
#include "redfishlib/internal/sessionstore/session_store.hpp"

namespace morvarest {

// The built-in commands and services over `store`, shared by every host job of the process (may be
// null: no stored sessions).
HostServices CoreHostServices(std::shared_ptr<sessionstore::SessionStore> store);

// The process's session store (keyring when usable, else encrypted files), logging to the
// process logger.
std::shared_ptr<sessionstore::SessionStore> NewProcessSessionStore();

}  // namespace morvarest
