#include "component_placeholder.h"

namespace tamsel::shell {

std::unique_ptr<ShellComponent> make_file_system_component() {
    return std::make_unique<RefusingComponent>("file system", "fs");
}

}  // namespace tamsel::shell
