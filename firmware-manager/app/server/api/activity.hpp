// Moved to app/server/activity/; kept until the job engine includes it from there.
#pragma once

#include "app/server/activity/activity.hpp"
