/*
 * Maps each Component value to the factory of its component.
 */
#include "component.h"

namespace tamsel::shell {

std::unique_ptr<ShellComponent> make_component(Component which) {
    switch (which) {
        case Component::dialog: return make_dialog_component();
        case Component::file_system: return make_file_system_component();
        case Component::scope_persistence: return make_scope_persistence_component();
        case Component::http: return make_http_component();
        case Component::os_info: return make_os_info_component();
        case Component::process_launching: return make_process_launching_component();
    }
    // A value outside the enumerators falls past the switch and yields null.
    return nullptr;
}

}  // namespace tamsel::shell
