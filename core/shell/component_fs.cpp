// The file-system component: the page's directory listing and whole-file text
// reading, inside the file-system facility scope (the application's five
// directories and the granted folders, less WebKit's own data and the
// scope-persistence state file). It owns the granted-folder scope, which
// starts empty here and is shared by type with the rest of the application:
// the folder dialog adds to it, scope persistence restores and keeps it, and
// the core's knowledge commands test their paths against it.
#include <memory>

#include "component.h"
#include "facility_args.h"
#include "lib/scope/fs_facility.h"
#include "lib/scope/fs_scope.h"
#include "lib/scope/granted_scope.h"
#include "lib/scope/scope_state_file.h"
#include "website_data.h"

namespace tamsel::shell {

namespace {

// The entries as the page reads them, each with its keys in this order.
std::string entries_to_json(const std::vector<DirEntry>& entries) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : entries) {
        nlohmann::ordered_json entry;
        entry["name"] = e.name;
        entry["isDirectory"] = e.is_directory;
        entry["isFile"] = e.is_file;
        entry["isSymlink"] = e.is_symlink;
        out.push_back(std::move(entry));
    }
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Text files read at once share this many bytes (two files at the read
// limit); a further read waits until an earlier text has reached the page.
constexpr std::size_t kTextReadBudget = 2 * kMaxTextFileBytes;

// Reads off the main thread and answers through the resolver. A text goes to
// the page as a string, holding its share of the budget until it is there.
void run_read(FacilityCall call, std::shared_ptr<const FsScope> scope, std::shared_ptr<ByteBudget> budget) {
    auto path = fs_path_from_args(call.command, call.args);
    if (!path) {
        call.resolver->reject(path.error());
        return;
    }
    auto resolver = call.resolver;
    bool listing = call.operation == "read_dir";
    const TaskLane lane = listing ? TaskLane::general : TaskLane::file_read;
    call.app->spawn(lane, [resolver, scope, budget, listing, path = std::move(*path)] {
        if (listing) {
            auto entries = read_dir(*scope, path);
            if (entries) resolver->resolve(entries_to_json(*entries));
            else resolver->reject(entries.error());
        } else {
            auto read = read_text_file(*scope, path, *budget);
            if (!read) {
                resolver->reject(read.error());
                return;
            }
            auto lease = std::make_shared<ByteBudget::Lease>(std::move(read->lease));
            resolver->resolve_string(std::move(read->text), std::move(lease));
        }
    });
}

class FileSystemComponent final : public ShellComponent {
public:
    std::string_view name() const override { return "file system"; }

    Status init(ComponentEnv& env) override {
        auto granted = std::make_shared<GrantedScope>();
        if (!env.app.state().manage<GrantedScope>(granted)) return fail("the granted-folder scope exists already");

        const AppDirs& dirs = env.app.dirs();
        FsScopeConfig config;
        config.dirs = dirs;
        config.denied_folders = {website_data_dir(dirs), website_cache_dir(dirs)};
        config.denied_files = {dirs.data / std::string(kScopeStateFileName)};
        auto scope = std::make_shared<const FsScope>(config, granted);
        auto budget = std::make_shared<ByteBudget>(kTextReadBudget);

        bool added = env.facilities.add("fs", [scope, budget](FacilityCall call) {
            if (call.operation == "read_dir" || call.operation == "read_text_file") {
                run_read(std::move(call), scope, budget);
                return;
            }
            refuse_all_operations()(std::move(call));
        });
        if (!added) return fail("the fs facility is registered twice");
        return ok_status();
    }
};

}  // namespace

std::unique_ptr<ShellComponent> make_file_system_component() { return std::make_unique<FileSystemComponent>(); }

}  // namespace tamsel::shell
