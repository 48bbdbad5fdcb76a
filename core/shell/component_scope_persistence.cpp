#include "component_placeholder.h"

namespace tamsel::shell {

std::unique_ptr<ShellComponent> make_scope_persistence_component() {
    return std::make_unique<RefusingComponent>("scope persistence", "");
}

}  // namespace tamsel::shell
