#include "component_placeholder.h"

namespace tamsel::shell {

std::unique_ptr<ShellComponent> make_dialog_component() {
    return std::make_unique<RefusingComponent>("dialog", "dialog");
}

}  // namespace tamsel::shell
