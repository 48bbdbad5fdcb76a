#pragma once
// The permission set compiled into the application: which calls the page may
// make through the command channel.
//
// Only the window "main" showing the application's own page (the top frame
// of the shell's page origin) may call anything at all. From it:
//  - the application's nineteen commands (command_names() of the dispatcher)
//    go to dispatch_command; they need no grant;
//  - a shell facility operation, named "plugin:<facility>|<operation>", runs
//    only when it stands in the grant table below, and then within the scope
//    the table names for it;
//  - anything else is refused before anything runs.
//
// The grant table holds only what the page uses: the folder dialog, directory
// listing and whole-file text reading, path joining, event subscription and
// its end, the four operations of the HTTP facility (fetch: test and send,
// answering the request's id; head: the response head; read: the next body
// chunk; cancel, at any stage), and the OS facts. Every
// other operation of the shell (writing, creating, removing, renaming or
// copying files, creating directories, starting processes or opening
// addresses, window and web-view operations, the host name...) is refused.
// The table is constant data: it does not change while the application runs.
#include <span>
#include <string_view>

namespace tamsel {

inline constexpr std::string_view kMainWindowLabel = "main";

// The bound that a granted operation runs within.
enum class GrantScope {
    none,         // no scope (the operation touches no file and no address)
    file_system,  // the file-system facility scope with the granted-folder scope (fs_scope.h)
    http,         // the HTTP scope: plain http to 127.0.0.1 or localhost (loopback_http.h)
};

struct GrantedOperation {
    std::string_view name;       // "plugin:fs|read_dir"
    std::string_view facility;   // "fs"
    std::string_view operation;  // "read_dir"
    GrantScope scope;
};

// The grant table, ordered by name.
std::span<const GrantedOperation> granted_operations();

// The granted operation called `name`, or nullptr.
const GrantedOperation* find_granted_operation(std::string_view name);

// Who is calling: the label of the window whose view sent the message, and
// whether the sending frame is the top frame showing the application's own
// page (the shell's page origin; never a remote address or another frame).
struct CallOrigin {
    std::string_view window_label;
    bool own_page = false;
};

enum class AccessKind {
    app_command,         // hand to dispatch_command
    facility_operation,  // run the granted operation (`operation` is set)
    refused_origin,      // not the window "main" with its own page: refuse, run nothing
    not_allowed,         // a facility operation outside the grant table: the shell's refusal
    not_found,           // neither a command nor a facility operation: the shell's not-found error
};

struct AccessDecision {
    AccessKind kind;
    const GrantedOperation* operation = nullptr;
};

// The access test of one call, made before anything runs. Names are matched
// whole, byte for byte and case-sensitively.
AccessDecision check_access(const CallOrigin& origin, std::string_view name);

}  // namespace tamsel
