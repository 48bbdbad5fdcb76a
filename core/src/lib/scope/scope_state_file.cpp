/*
 * Stores the granted scope's two pattern lists as a small JSON file and reads them back strictly.
 * read_scope_state reads at most kMaxScopeStateBytes, parses with a callback that refuses
 * duplicate keys and deep nesting, and checks every text with PathPattern::parse.
 * write_scope_state writes a complete new file beside the old one and renames it over it.
 * ScopePersistence ties both to one GrantedScope: start forbids the file, restores and rewrites
 * it, then registers a listener that calls write_now after each grant.
 */
#include "lib/scope/scope_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/unique_fd.h"
#include "util/utf8.h"

namespace tamsel {
namespace {

constexpr std::string_view kFormat = "tamsel-scope-state";
constexpr int kVersion = 1;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

Result<std::string> read_bounded(const std::filesystem::path& file) {
    // O_NOFOLLOW refuses a symbolic link as the last component; O_NONBLOCK keeps the open from
    // waiting on a FIFO, which the regular-file check then refuses.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fail(errno_text("cannot open " + file.string()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(errno_text("cannot examine " + file.string()));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file: " + file.string());
    // The size is checked here and again while reading, since the file may grow between fstat and
    // the reads.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxScopeStateBytes) return fail("state file too large");
    std::string bytes;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text("cannot read " + file.string()));
        }
        if (n == 0) break;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxScopeStateBytes) return fail("state file too large");
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Each text is parsed only to check it; the texts themselves, not the parsed patterns, are
// returned.
Result<std::vector<std::string>> string_list(const nlohmann::json& v, const char* key) {
    if (!v.is_array()) return fail(std::string(key) + " is not a list");
    std::vector<std::string> out;
    for (const auto& e : v) {
        if (!e.is_string()) return fail(std::string(key) + " holds a value that is not a string");
        auto text = e.get<std::string>();
        if (auto p = PathPattern::parse(text); !p) return fail(key + std::string(": ") + p.error());
        out.push_back(std::move(text));
    }
    return out;
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text("cannot write the state file"));
        }
        // A short write leaves the rest of `data` for the next pass of the loop.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return ok_status();
}

}  // namespace

Result<ScopeSnapshot> read_scope_state(const std::filesystem::path& file) {
    auto bytes = read_bounded(file);
    if (!bytes) return std::move(bytes).take_error();

    // Duplicate keys are refused at any depth; the depth itself is bounded.
    std::vector<std::set<std::string>> keys;
    bool duplicate = false, too_deep = false;
    // `keys` holds one set per open object, so one key may appear in different objects but not
    // twice within one; the flags are checked after the parse, before any other check.
    auto cb = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (depth > 8) too_deep = true;
        if (event == E::object_start) keys.emplace_back();
        else if (event == E::object_end && !keys.empty()) keys.pop_back();
        else if (event == E::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
            duplicate = true;
        return !(duplicate || too_deep);
    };
    nlohmann::json doc = nlohmann::json::parse(*bytes, cb, /*allow_exceptions=*/false);
    if (duplicate) return fail("state file holds a duplicate key");
    if (too_deep) return fail("state file nested too deeply");
    if (doc.is_discarded() || !doc.is_object()) return fail("state file is not a JSON object");
    // The size check together with the four contains checks refuses both missing and extra keys.
    if (doc.size() != 4 || !doc.contains("format") || !doc.contains("version") || !doc.contains("allowed") ||
        !doc.contains("forbidden"))
        return fail("state file has other keys than expected");
    if (doc["format"] != kFormat) return fail("state file of another format");
    if (!doc["version"].is_number_integer() || doc["version"].get<std::int64_t>() != kVersion)
        return fail("state file of another version");
    auto allowed = string_list(doc["allowed"], "allowed");
    if (!allowed) return std::move(allowed).take_error();
    auto forbidden = string_list(doc["forbidden"], "forbidden");
    if (!forbidden) return std::move(forbidden).take_error();
    return ScopeSnapshot{std::move(*allowed), std::move(*forbidden)};
}

Status write_scope_state(const std::filesystem::path& file, const ScopeSnapshot& state) {
    // JSON holds text: a pattern whose bytes are not valid UTF-8 is left out
    // rather than written as a lossy copy that would mean another path. Only
    // a forbidden pattern can be such (grants are refused), and those are the
    // application's own files, forbidden again at every start.
    auto as_text = [](const std::vector<std::string>& patterns) {
        // ordered_json keeps insertion order, so the keys appear as format, version, allowed,
        // forbidden.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& p : patterns)
            if (is_valid_utf8(p)) list.push_back(p);
        return list;
    };
    nlohmann::ordered_json doc;
    doc["format"] = kFormat;
    doc["version"] = kVersion;
    doc["allowed"] = as_text(state.allowed);
    doc["forbidden"] = as_text(state.forbidden);
    std::string text = doc.dump();
    text += '\n';

    const std::filesystem::path dir = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());

    // mkostemp replaces the six X in `tmp` in place, so `tmp` then names the created file for
    // unlink and rename.
    std::string tmp = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) return fail(errno_text("cannot create a temporary file in " + dir.string()));
    // Every failure after the temporary file exists removes it, so a failed write leaves the old
    // state file as the only one.
    auto discard = [&](Status s) {
        ::unlink(tmp.c_str());
        return s;
    };
    if (::fchmod(fd.get(), 0600) != 0) return discard(fail(errno_text("cannot set the state file's mode")));
    if (auto s = write_all(fd.get(), text); !s) return discard(std::move(s));
    // Flushed before the rename, so the name never points at a file whose data has not reached the
    // disk.
    if (::fsync(fd.get()) != 0) return discard(fail(errno_text("cannot flush the state file")));
    // Closed through release so that UniqueFd does not close it a second time, and an error from
    // close is reported.
    if (::close(fd.release()) != 0) return discard(fail(errno_text("cannot close the state file")));
    if (::rename(tmp.c_str(), file.c_str()) != 0) return discard(fail(errno_text("cannot replace " + file.string())));
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() >= 0) ::fsync(dfd.get());  // best effort: the rename is done either way
    return ok_status();
}

ScopePersistence::ScopePersistence(std::shared_ptr<GrantedScope> scope, std::filesystem::path file)
    : scope_(std::move(scope)), file_(std::move(file)) {}

std::shared_ptr<ScopePersistence> ScopePersistence::start(std::shared_ptr<GrantedScope> scope,
                                                          const std::filesystem::path& data_dir) {
    // The constructor is private, which is why the object is created with new here.
    std::shared_ptr<ScopePersistence> self(
        new ScopePersistence(std::move(scope), data_dir / std::string(kScopeStateFileName)));
    (void)self->scope_->forbid_file(self->file_);

    std::error_code ec;
    // symlink_status counts a symbolic link at that name as present; reading it then fails
    // (O_NOFOLLOW), and the rewrite's rename replaces the link itself.
    if (std::filesystem::symlink_status(self->file_, ec).type() != std::filesystem::file_type::not_found) {
        if (auto state = read_scope_state(self->file_))
            (void)self->scope_->add_patterns(state->allowed, state->forbidden);
        (void)self->write_now();
    }

    std::weak_ptr<ScopePersistence> weak = self;
    // The scope keeps the listener for its whole life, so it holds only a weak reference; once
    // this object is gone, the listener does nothing.
    self->scope_->add_listener([weak](ScopeChange change) {
        if (change != ScopeChange::allowed) return;
        if (auto p = weak.lock()) (void)p->write_now();
    });
    return self;
}

Status ScopePersistence::write_now() {
    // The snapshot is taken under the lock, so of two writes the later one always sees every grant
    // made before the earlier one.
    std::lock_guard lock(write_mutex_);
    return write_scope_state(file_, scope_->snapshot());
}

}  // namespace tamsel
