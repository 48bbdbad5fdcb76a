/*
 * Runs curl_global_init exactly once per process through std::call_once.
 */
#include "util/curl_handles.h"

#include <mutex>

namespace tamsel {

void curl_global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace tamsel
