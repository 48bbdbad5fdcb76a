#pragma once
// The desktop shell: GTK 3 window, WebKitGTK 4.1 view, the page's scheme, the
// message channel and the shell's facilities. This header is free of GTK and
// WebKit types so that the code that assembles the application stays
// platform-neutral.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "lib/app_handle.h"
#include "lib/command.h"
#include "lib/run_event.h"
#include "util/result.h"

namespace tamsel::shell {

// The shell's components, initialised in the order they are registered.
enum class Component { dialog, file_system, scope_persistence, http, os_info, process_launching };

// The one handler of the application's commands: true when it took the
// message (and answers through its resolver), false for a name it does not know.
using CommandHandler = std::function<bool(CommandMessage)>;
using RunCallback = std::function<void(AppHandle&, const RunEvent&)>;

class App;

class Builder {
public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;

    // Registers shared state looked up by type. A second value of the same
    // type is a programming error that stops start-up.
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        if (!state().manage<T>(std::move(value))) duplicate_state(typeid(T).name());
        return *this;
    }
    Builder& component(Component c);
    // Replaces the default handler, which handles no command.
    Builder& invoke_handler(CommandHandler handler);

    // Creates the event loop, the window's context and the components. The
    // error is a description of what failed.
    Result<std::unique_ptr<App>> build(AppContext context) &&;

private:
    SharedState& state();
    [[noreturn]] static void duplicate_state(const char* type);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class App {
public:
    virtual ~App() = default;
    // Runs the event loop until the application ends, then ends the process.
    [[noreturn]] virtual void run(RunCallback on_event) = 0;
};

}  // namespace tamsel::shell
