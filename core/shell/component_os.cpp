// The OS-information component. The page reads its OS facts synchronously
// from the shell's injected script; the three granted operations answer the
// same facts through the channel: "plugin:os|platform", "arch" and "version".
// The host name is not offered to the page.
#include "component.h"
#include "os_facts.h"

namespace tamsel::shell {

namespace {

class OsInfoComponent final : public ShellComponent {
public:
    std::string_view name() const override { return "os"; }

    Status init(ComponentEnv& env) override {
        auto facts = std::make_shared<const OsFacts>(collect_os_facts());
        bool added = env.facilities.add("os", [facts](FacilityCall call) {
            const std::string* value = nullptr;
            if (call.operation == "platform") value = &facts->platform;
            else if (call.operation == "arch") value = &facts->arch;
            else if (call.operation == "version") value = &facts->version;
            if (!value) {
                refuse_all_operations()(std::move(call));
                return;
            }
            resolve_json(*call.resolver, nlohmann::json(*value));
        });
        if (!added) return fail("the os facility is registered twice");
        return ok_status();
    }
};

}  // namespace

std::unique_ptr<ShellComponent> make_os_info_component() { return std::make_unique<OsInfoComponent>(); }

}  // namespace tamsel::shell
