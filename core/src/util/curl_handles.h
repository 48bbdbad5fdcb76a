#pragma once
// libcurl's process-wide set-up, done once for every user of the library in
// this process, and owning handles for libcurl's objects.
#include <curl/curl.h>

#include <memory>

namespace tamsel {

// curl_global_init, once per process, before the first handle is made.
void curl_global_init_once();

struct CurlEasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* h) const { curl_slist_free_all(h); }
};

using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistDeleter>;

}  // namespace tamsel
