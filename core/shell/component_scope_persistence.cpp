// The scope-persistence component: restores the granted-folder scope from its
// state file in the data directory and rewrites that file after every grant.
// It starts right after the file-system component, whose scope it keeps, and
// before the window exists; it offers nothing to the page.
#include <memory>

#include "component.h"
#include "lib/scope/granted_scope.h"
#include "lib/scope/scope_state_file.h"

namespace tamsel::shell {

namespace {

class ScopePersistenceComponent final : public ShellComponent {
public:
    std::string_view name() const override { return "scope persistence"; }

    Status init(ComponentEnv& env) override {
        SharedState& state = env.app.state();
        GrantedScope* scope = state.try_get<GrantedScope>();
        if (!scope) return fail("the file system component must be initialised first");
        // The shared state holds the scope for the whole process; this handle
        // shares it without owning it twice.
        std::shared_ptr<GrantedScope> shared(std::shared_ptr<GrantedScope>{}, scope);
        auto persistence = ScopePersistence::start(std::move(shared), env.app.dirs().data);
        // Kept alive for the process: the scope holds only a weak reference to it.
        if (!state.manage<ScopePersistence>(std::move(persistence))) return fail("scope persistence started twice");
        return ok_status();
    }
};

}  // namespace

std::unique_ptr<ShellComponent> make_scope_persistence_component() {
    return std::make_unique<ScopePersistenceComponent>();
}

}  // namespace tamsel::shell
