// The shell's own facilities, present whatever components are registered:
// paths ("plugin:path|join") and event subscriptions ("plugin:event|listen",
// "plugin:event|unlisten").
//
// Events travel one way, from the core to every listener of the page; the
// injected script keeps the page's listeners and hands each delivered event to
// them. The two event operations are the access check's part of a
// subscription: the script registers a listener locally and asks the shell,
// which admits only a well-formed event name from the window "main" showing
// the application's page; a refused subscription is removed again.
#include "facility.h"
#include "facility_args.h"
#include "lib/scope/scope_path.h"

namespace tamsel::shell {

namespace {

void path_facility(FacilityCall call) {
    if (call.operation != "join") {
        refuse_all_operations()(std::move(call));
        return;
    }
    auto parts = join_parts_from_args(call.command, call.args);
    if (!parts) {
        call.resolver->reject(parts.error());
        return;
    }
    resolve_json(*call.resolver, nlohmann::json(join_paths(*parts)));
}

void event_facility(FacilityCall call) {
    if (call.operation != "listen" && call.operation != "unlisten") {
        refuse_all_operations()(std::move(call));
        return;
    }
    auto event = event_name_from_args(call.command, call.args);
    if (!event) {
        call.resolver->reject(event.error());
        return;
    }
    if (call.operation == "unlisten") {
        auto id = listener_id_from_args(call.command, call.args);
        if (!id) {
            call.resolver->reject(id.error());
            return;
        }
    }
    call.resolver->resolve("null");
}

}  // namespace

void add_core_facilities(FacilityRouter& router) {
    router.add("path", path_facility);
    router.add("event", event_facility);
}

}  // namespace tamsel::shell
