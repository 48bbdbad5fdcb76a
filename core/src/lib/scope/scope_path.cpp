/*
 * Turns absolute path texts into the forms that the scopes compare. normalize_absolute_path and
 * join_paths work on text alone: they split a path into components, fold them through a stack with
 * push_component and rebuild the result with from_stack. resolve_scope_path instead walks a queue
 * of pending components, checks each new prefix with lstat and puts a symbolic link's target back
 * at the front of the queue, so links resolve in the kernel's order. Once a prefix does not exist,
 * the remaining components are kept as text.
 */
#include "lib/scope/scope_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace tamsel {
namespace {

// Each link followed counts once toward this bound, so a loop such as a -> b -> a fails after 40
// replacements instead of running forever.
constexpr int kMaxLinks = 40;

// Empty components are skipped, so "//a///b/" gives {"a", "b"}; the views point into `path`, which
// must outlive the result.
std::vector<std::string_view> split_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// For example, {"a", "b"} gives "/a/b" when absolute and "a/b" otherwise; an empty stack gives "/"
// or ".".
std::string from_stack(const std::vector<std::string>& stack, bool absolute) {
    std::string out;
    for (const auto& c : stack) {
        if (!out.empty() || absolute) out += '/';
        out += c;
    }
    if (out.empty()) return absolute ? "/" : ".";
    return out;
}

// Applies one lexical component to the stack of an absolute or relative path.
void push_component(std::vector<std::string>& stack, std::string_view c, bool absolute) {
    if (c == ".") return;
    // A ".." on an empty stack, or after a kept "..", is kept only in a relative path, so
    // "../../x" stays as it is while "/../x" becomes "/x".
    if (c == "..") {
        if (!stack.empty() && stack.back() != "..") stack.pop_back();
        else if (!absolute) stack.emplace_back("..");
        return;
    }
    stack.emplace_back(c);
}

}  // namespace

Result<std::string> normalize_absolute_path(std::string_view path) {
    if (path.empty()) return fail("empty path");
    if (path.find('\0') != std::string_view::npos) return fail("path holds a NUL byte");
    if (path.front() != '/') return fail("relative path");
    std::vector<std::string> stack;
    for (std::string_view c : split_components(path)) push_component(stack, c, true);
    return from_stack(stack, true);
}

Result<std::string> resolve_scope_path(std::string_view path) {
    // Checked as normalize_absolute_path does, but ".." is not applied
    // lexically here: like the kernel, it applies to what the components
    // before it resolved to, so "/granted/link/../x" with link -> /elsewhere/dir
    // is /elsewhere/x, not /granted/x.
    if (path.empty()) return fail("empty path");
    if (path.find('\0') != std::string_view::npos) return fail("path holds a NUL byte");
    if (path.front() != '/') return fail("relative path");
    std::deque<std::string> pending;
    for (std::string_view c : split_components(path)) pending.emplace_back(c);

    std::vector<std::string> done;  // resolved components: no link among them
    int links = 0;
    bool missing = false;           // once a component is missing the rest is lexical
    while (!pending.empty()) {
        std::string c = std::move(pending.front());
        pending.pop_front();
        if (c == "." ) continue;
        if (c == "..") {
            if (!done.empty()) done.pop_back();
            continue;
        }
        if (missing) {
            done.push_back(std::move(c));
            continue;
        }
        // The root alone is "/", so no second slash is added: with `done` empty and c "etc" the
        // candidate is "/etc".
        std::string candidate = from_stack(done, true);
        if (candidate.size() > 1) candidate += '/';
        candidate += c;
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) {
            int err = errno;
            // Only these two errors mean that the existing prefix has ended; any other error, such
            // as a refused permission, fails the whole resolution.
            if (err == ENOENT || err == ENOTDIR) {
                missing = true;
                done.push_back(std::move(c));
                continue;
            }
            return fail(std::string("cannot examine ") + candidate + ": " + std::strerror(err));
        }
        if (!S_ISLNK(st.st_mode)) {
            done.push_back(std::move(c));
            continue;
        }
        if (++links > kMaxLinks) return fail("too many symbolic links in " + std::string(path));
        // The buffer is one byte longer than the reported length (256 when the length is not
        // reported), so a read that fills it completely shows that the target may be cut off, and
        // the buffer is doubled.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        for (;;) {
            ssize_t n = ::readlink(candidate.c_str(), target.data(), target.size());
            if (n < 0) return fail(std::string("cannot read link ") + candidate + ": " + std::strerror(errno));
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            target.resize(target.size() * 2);
        }
        if (target.empty()) return fail("empty symbolic link " + candidate);
        // A relative target is relative to the link's directory, which is what `done` holds. Its
        // components go in front of the rest, so "/a/l/x" with l -> "b/c" continues as "/a/b/c/x".
        if (target.front() == '/') done.clear();
        auto parts = split_components(target);
        for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.emplace_front(*it);
    }
    return from_stack(done, true);
}

std::string join_paths(const std::vector<std::string>& parts) {
    std::vector<std::string> stack;
    bool absolute = false;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (part.front() == '/') {
            stack.clear();
            absolute = true;
        }
        for (std::string_view c : split_components(part)) push_component(stack, c, absolute);
    }
    return from_stack(stack, absolute);
}

}  // namespace tamsel
