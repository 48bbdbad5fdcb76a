#include "component_placeholder.h"

namespace tamsel::shell {

std::unique_ptr<ShellComponent> make_http_component() {
    return std::make_unique<RefusingComponent>("http", "http");
}

}  // namespace tamsel::shell
