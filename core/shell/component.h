#pragma once
// The shell's components: each lives in its own file (component_<name>.cpp),
// is created by its factory and initialised once, in registration order, when
// the application is built. A component reaches the page through the
// facility router and the rest of the application through the handle.
#include <functional>
#include <memory>
#include <string_view>

#include <gtk/gtk.h>

#include "config/app_context.h"
#include "facility.h"
#include "lib/app_handle.h"
#include "tamsel/shell.h"
#include "util/result.h"

namespace tamsel::shell {

struct ComponentEnv {
    const AppContext& context;
    AppHandle& app;
    FacilityRouter& facilities;
    // True when the process was started with --automation: test seams may act.
    bool automation = false;
    // The main window once it exists (created when the event loop starts), else null.
    std::function<GtkWindow*()> main_window;
};

class ShellComponent {
public:
    virtual ~ShellComponent() = default;
    virtual std::string_view name() const = 0;
    // The error is an English description of what failed.
    virtual Status init(ComponentEnv& env) = 0;
};

std::unique_ptr<ShellComponent> make_dialog_component();
std::unique_ptr<ShellComponent> make_file_system_component();
std::unique_ptr<ShellComponent> make_scope_persistence_component();
std::unique_ptr<ShellComponent> make_http_component();
std::unique_ptr<ShellComponent> make_os_info_component();
std::unique_ptr<ShellComponent> make_process_launching_component();

std::unique_ptr<ShellComponent> make_component(Component which);

}  // namespace tamsel::shell
