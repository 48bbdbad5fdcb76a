#pragma once
// The one ordered queue to the main thread. Every function posted here runs
// on the GTK main thread, in the order of posting, also when posted from the
// main thread itself (it never runs inline).
#include <memory>
#include <type_traits>
#include <utility>

#include <glib.h>

namespace tamsel::shell {

namespace detail {
void attach_main_source(GSourceFunc fn, gpointer data, GDestroyNotify destroy);
}

template <class F>
void post_to_main(F&& fn) {
    using Fn = std::decay_t<F>;
    auto* boxed = new Fn(std::forward<F>(fn));
    detail::attach_main_source(
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace tamsel::shell
