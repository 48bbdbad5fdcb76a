/*
 * Keeps one handler per facility name and routes each page call to it, rejecting calls with no
 * handler. An exception thrown by the handler becomes a rejection of that same call.
 */
#include "facility.h"

#include <exception>

#include "channel_protocol.h"

namespace tamsel::shell {

bool FacilityRouter::add(std::string facility, FacilityHandler handler) {
    return handlers_.emplace(std::move(facility), std::move(handler)).second;
}

void FacilityRouter::route(FacilityCall call) const {
    auto it = handlers_.find(call.facility);
    // An empty facility or operation is refused even if a handler is registered under the empty
    // name.
    if (call.facility.empty() || call.operation.empty() || it == handlers_.end()) {
        call.resolver->reject(not_allowed_error(call.command));
        return;
    }
    // Copied before the call is moved into the handler, so that a throw can still be answered.
    auto resolver = call.resolver;
    std::string command = call.command;
    try {
        it->second(std::move(call));
    } catch (const std::exception& e) {
        resolver->reject(command + " failed: " + e.what());
    } catch (...) {
        resolver->reject(command + " failed");
    }
}

FacilityHandler refuse_all_operations() {
    return [](FacilityCall call) { call.resolver->reject(not_allowed_error(call.command)); };
}

void resolve_json(Resolver& resolver, const nlohmann::json& value) {
    resolver.resolve(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace tamsel::shell
