/*
 * Runs one HTTPS GET on a libcurl multi handle in a polling loop. Between rounds the loop checks a
 * stop token and a stall clock. Transfer owns both handles. libcurl calls its header and write
 * callbacks, which pass the final head and the body chunks to the StreamReceiver. A callback that
 * fails records the error in failure_ and returns a short count so libcurl aborts. After the loop,
 * the outcome is decided in order: cancellation, then a recorded failure, then libcurl's result
 * code.
 */
#include "model_manager/https_stream.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "util/curl_handles.h"

namespace tamsel::model_manager {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
// Receive buffer size asked of libcurl; it bounds the bytes handed to each write callback.
constexpr long kReceiveBuffer = 256 * 1024;

// Only ASCII letters in `text` are lowered, so `prefix` must already be lowercase.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string stall_text(std::chrono::milliseconds limit) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    // Shows at least 1 s: a 500 ms limit gives 0 whole seconds, shown as 1.
    return "Download interrotto: nessun dato ricevuto dal server per " + std::to_string(std::max<long long>(seconds, 1)) +
           " s";
}

class Transfer {
public:
    Transfer(std::stop_token cancel, StreamReceiver& receiver) : cancel_(std::move(cancel)), receiver_(receiver) {}

    Status run(const std::string& url, const StreamOptions& options) {
        // Global init must come before the handles are created.
        curl_global_init_once();
        easy_.reset(curl_easy_init());
        multi_.reset(curl_multi_init());
        if (!easy_ || !multi_) return fail("Impossibile inizializzare il client HTTP");
        // Options are set before the first cancellation check, so a failed setup is reported even
        // when a stop is already pending.
        if (auto s = configure(url, options); !s) return s;
        if (cancel_.stop_requested()) return fail(std::string(kCancelledByUser));

        if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK)
            return fail("Impossibile inizializzare il client HTTP");
        // Detach is declared only after a successful add, and it is destroyed when run returns,
        // before the handles it names are freed with the Transfer.
        struct Detach {
            CURLM* multi;
            CURL* easy;
            ~Detach() { curl_multi_remove_handle(multi, easy); }
        } detach{multi_.get(), easy_.get()};
        // A cancellation wakes the wait below at once.
        std::stop_callback wake(cancel_, [multi = multi_.get()] { curl_multi_wakeup(multi); });

        // Poll slice is a quarter of the stall limit, clamped to 10 to 1000 ms. A 60 s limit gives
        // 15000, cut to 1000; a 20 ms limit gives 5, raised to 10.
        const int poll_ms = static_cast<int>(std::clamp<long long>(options.stall_limit.count() / 4, 10, 1000));
        for (;;) {
            if (cancel_.stop_requested()) return fail(std::string(kCancelledByUser));
            int running = 0;
            CURLMcode mc = curl_multi_perform(multi_.get(), &running);
            if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
            // A failure recorded by a callback ends the loop even while libcurl still counts the
            // transfer as running.
            if (failure_ || running == 0) break;
            if (stalled(options.stall_limit)) return fail(stall_text(options.stall_limit));
            // Sleeps until there is socket activity, a curl_multi_wakeup call or the timeout.
            curl_multi_poll(multi_.get(), nullptr, 0, poll_ms, nullptr);
        }
        // Cancellation wins over any recorded failure, such as the write error the callbacks
        // caused by aborting.
        if (cancel_.stop_requested()) return fail(std::string(kCancelledByUser));
        if (failure_) return std::move(*failure_);

        CURLcode code = CURLE_OK;
        int queued = 0;
        // Drains every queued message; the result of the last DONE message is the one kept.
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued))
            if (msg->msg == CURLMSG_DONE) code = msg->data.result;
        // The error buffer text is preferred when libcurl filled it, and the generic text for the
        // code is used otherwise.
        if (code != CURLE_OK) return fail(error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code)));
        // The transfer finished without an accepted final head, so no body ever reached the
        // receiver.
        if (!head_seen_) return fail("Risposta download inattesa");
        return ok_status();
    }

private:
    Status configure(const std::string& url, const StreamOptions& options) {
        CURL* c = easy_.get();
        // Cleared so that an empty buffer later means libcurl wrote no detail.
        error_[0] = '\0';
        // Each setting stops the chain on its first failure. Turning off content decoding keeps
        // the body byte for byte as sent, so its digest can match. FAILONERROR makes status 400
        // and above a client error, so on_head never sees them. NOSIGNAL keeps libcurl off signals
        // in a worker thread.
        bool ok = curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                                   static_cast<long>(options.connect_timeout.count())) == CURLE_OK &&
                  // Proxies named by the environment are not used.
                  curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBuffer) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::header_callback) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_HEADERDATA, this) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::write_callback) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEDATA, this) == CURLE_OK;
        // A custom CA file is set only when one is named; otherwise libcurl keeps its default
        // trust store.
        if (ok && !options.ca_file.empty())
            ok = curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str()) == CURLE_OK;
        if (!ok) return fail("Impossibile inizializzare il client HTTP");
        return ok_status();
    }

    // No byte for `limit` once the connection stands (the wait for the head
    // included) is a stall.
    bool stalled(std::chrono::milliseconds limit) {
        // The stall clock starts only once the TLS handshake time is known. Before that, a slow
        // connection falls under the connect timeout instead.
        if (!last_activity_) {
            curl_off_t connected = 0;
            if (curl_easy_getinfo(easy_.get(), CURLINFO_APPCONNECT_TIME_T, &connected) == CURLE_OK && connected > 0)
                last_activity_ = Clock::now();
            return false;
        }
        return Clock::now() - *last_activity_ >= limit;
    }

    std::size_t abort_with(Error error) {
        failure_ = std::move(error);
        // Returning less than the size given makes libcurl end the transfer with a write error;
        // the loop then finds failure_.
        return 0;  // the client ends the transfer with a write error
    }

    std::size_t on_header(std::string_view line) {
        if (cancel_.stop_requested()) return abort_with(fail(std::string(kCancelledByUser)));
        last_activity_ = Clock::now();
        // Header lines after the accepted head are trailers and are only counted.
        if (head_seen_) return line.size();  // trailers
        // A status line starts a new response in a redirect chain, so the Location flag is reset.
        if (starts_with_nocase(line, "http/")) {
            location_ = false;
        } else if (starts_with_nocase(line, "location:")) {
            location_ = true;
        } else if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
            if (status < 200) return line.size();                          // interim response
            // A 3xx with Location is followed by libcurl. A 3xx without Location falls through and
            // is taken as final.
            if (status >= 300 && status < 400 && location_) return line.size();  // followed
            if (status >= 400 && status < 600) return line.size();         // failed by the client
            head_seen_ = true;
            curl_off_t length = -1;
            // Stays -1 when the response has no Content-Length, which leaves total empty.
            curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            std::optional<std::uint64_t> total;
            if (length >= 0) total = static_cast<std::uint64_t>(length);
            // A receiver failure, such as a wrong status or too little space, aborts before any
            // body is read.
            if (auto s = receiver_.on_head(status, total); !s) return abort_with(std::move(s).take_error());
        }
        return line.size();
    }

    std::size_t on_body(const char* data, std::size_t size) {
        if (cancel_.stop_requested()) return abort_with(fail(std::string(kCancelledByUser)));
        last_activity_ = Clock::now();
        // Body bytes that arrive before an accepted head fail the download.
        if (!head_seen_) return abort_with(fail("Risposta download inattesa"));
        if (auto s = receiver_.on_chunk(data, size); !s) return abort_with(std::move(s).take_error());
        return size;
    }

    static std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self) {
        // libcurl passes size * count bytes; the callback must return that count to go on.
        return static_cast<Transfer*>(self)->on_header(std::string_view(data, size * count));
    }
    static std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self) {
        return static_cast<Transfer*>(self)->on_body(data, size * count);
    }

    std::stop_token cancel_;
    StreamReceiver& receiver_;
    CurlMultiPtr multi_;
    CurlEasyPtr easy_;
    // Filled by libcurl through CURLOPT_ERRORBUFFER, set in configure.
    char error_[CURL_ERROR_SIZE];
    std::optional<Error> failure_;
    // Empty until the TLS connection stands. After that, each header line or body chunk resets it.
    std::optional<Clock::time_point> last_activity_;
    bool location_ = false;
    bool head_seen_ = false;
};

}  // namespace

Status https_stream(const std::string& url, const StreamOptions& options, std::stop_token cancel,
                    StreamReceiver& receiver) {
    Transfer transfer(std::move(cancel), receiver);
    return transfer.run(url, options);
}

}  // namespace tamsel::model_manager
