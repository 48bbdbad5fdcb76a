/*
 * Supplies the default process launcher: the system's launcher, unless a handle overrides it.
 */
#include "lib/app_handle.h"

#include "process/system_launcher.h"

namespace tamsel {

ProcessLauncher& AppHandle::processes() { return system_launcher(); }

}  // namespace tamsel
