#include "component_placeholder.h"

namespace tamsel::shell {

std::unique_ptr<ShellComponent> make_os_info_component() {
    return std::make_unique<RefusingComponent>("os", "os");
}

}  // namespace tamsel::shell
