#pragma once
// The shell's facility operations: page messages named
// "plugin:<facility>|<operation>". Each component registers the handler of
// its facility; a facility without a handler, or an operation its handler
// does not grant, is refused with the shell's "not allowed" error.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"
#include "lib/command.h"

namespace tamsel::shell {

struct FacilityCall {
    std::string command;    // the whole name, "plugin:fs|read_dir"
    std::string facility;   // "fs"
    std::string operation;  // "read_dir"
    nlohmann::json args;
    AppHandle* app = nullptr;
    std::shared_ptr<Resolver> resolver;  // answers exactly once
};

// Takes the call and answers it through its resolver, now or later.
using FacilityHandler = std::function<void(FacilityCall)>;

class FacilityRouter {
public:
    // False when the facility has a handler already.
    bool add(std::string facility, FacilityHandler handler);
    // Hands the call to its facility's handler, or refuses it.
    void route(FacilityCall call) const;

private:
    std::map<std::string, FacilityHandler, std::less<>> handlers_;
};

// A handler that refuses every operation of its facility.
FacilityHandler refuse_all_operations();

// Registers the shell's own facilities, "path" and "event".
void add_core_facilities(FacilityRouter& router);

// Answers `value` as compact JSON (text that is not valid UTF-8 is replaced).
void resolve_json(Resolver& resolver, const nlohmann::json& value);

}  // namespace tamsel::shell
