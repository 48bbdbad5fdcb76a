#pragma once
// A component that offers its facility to the page but grants no operation
// of it yet.
#include <string>

#include "component.h"

namespace tamsel::shell {

class RefusingComponent : public ShellComponent {
public:
    // `facility` empty: the component offers nothing to the page.
    RefusingComponent(std::string name, std::string facility)
        : name_(std::move(name)), facility_(std::move(facility)) {}
    std::string_view name() const override { return name_; }
    Status init(ComponentEnv& env) override {
        if (facility_.empty()) return ok_status();
        if (!env.facilities.add(facility_, refuse_all_operations())) {
            return fail("the " + facility_ + " facility is registered twice");
        }
        return ok_status();
    }

private:
    std::string name_;
    std::string facility_;
};

}  // namespace tamsel::shell
