#pragma once
// Owning handles for GLib, GObject and WebKit references.
#include <memory>
#include <utility>

#include <glib-object.h>
#include <glib.h>

namespace tamsel::shell {

struct GObjectUnref {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns (a "transfer full" return).
template <class T>
GObjectPtr<T> adopt(T* p) {
    return GObjectPtr<T>(p);
}
// Adds a reference of its own to an object owned elsewhere.
template <class T>
GObjectPtr<T> retain(T* p) {
    return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GErrorFree {
    void operator()(GError* e) const {
        if (e) g_error_free(e);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
    void operator()(GBytes* b) const {
        if (b) g_bytes_unref(b);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GUriUnref {
    void operator()(GUri* u) const {
        if (u) g_uri_unref(u);
    }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

// Collects a GError out-parameter: `g_call(..., err.out())`.
class ErrorSlot {
public:
    GError** out() { return &error_; }
    explicit operator bool() const { return error_ != nullptr; }
    const char* message() const { return error_ ? error_->message : ""; }
    ~ErrorSlot() { GErrorFree{}(error_); }

private:
    GError* error_ = nullptr;
};

}  // namespace tamsel::shell
