/*
 * Offers the page a "process" facility whose every operation is refused.
 */
#include "component_placeholder.h"

namespace tamsel::shell {

std::unique_ptr<ShellComponent> make_process_launching_component() {
    return std::make_unique<RefusingComponent>("process", "process");
}

}  // namespace tamsel::shell
