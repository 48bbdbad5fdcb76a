// The HTTP component: the page's requests to the model servers on the
// loopback address ("plugin:http|fetch", "read", "cancel"), made by the core's
// HTTP client on background threads and answered on the main thread through
// the page's resolvers. The client refuses every URL outside the HTTP scope
// (plain http to 127.0.0.1 or localhost) before anything is sent.
#include <memory>

#include "component.h"
#include "fetch_answer.h"
#include "util/loopback_http.h"

namespace tamsel::shell {

namespace {

void fetch(HttpFacility& http, FacilityCall call) {
    auto request = http_request_from_args(call.command, call.args);
    if (!request) {
        call.resolver->reject(request.error());
        return;
    }
    auto answer = std::make_shared<FetchAnswer>(call.resolver);
    HttpRequestId id = http.fetch(std::move(*request), [answer](Result<HttpHead> head) {
        answer->set_head(std::move(head));
    });
    if (id != 0) answer->set_id(id);
}

void read(HttpFacility& http, FacilityCall call) {
    auto id = http_request_id_from_args(call.command, call.args);
    if (!id) {
        call.resolver->reject(id.error());
        return;
    }
    http.read(*id, [resolver = call.resolver](Result<HttpBodyRead> read) {
        if (read) resolve_json(*resolver, http_read_to_json(*read));
        else resolver->reject(read.error());
    });
}

void cancel(HttpFacility& http, FacilityCall call) {
    auto id = http_request_id_from_args(call.command, call.args);
    if (!id) {
        call.resolver->reject(id.error());
        return;
    }
    http.cancel(*id);
    call.resolver->resolve("null");
}

class HttpComponent final : public ShellComponent {
public:
    std::string_view name() const override { return "http"; }

    Status init(ComponentEnv& env) override {
        // Each transfer on a thread of its own; a thread that cannot be
        // started fails the request instead of leaving it unanswered.
        auto http = std::make_shared<HttpFacility>();
        bool added = env.facilities.add("http", [http](FacilityCall call) {
            if (call.operation == "fetch") fetch(*http, std::move(call));
            else if (call.operation == "read") read(*http, std::move(call));
            else if (call.operation == "cancel") cancel(*http, std::move(call));
            else refuse_all_operations()(std::move(call));
        });
        if (!added) return fail("the http facility is registered twice");
        return ok_status();
    }
};

}  // namespace

std::unique_ptr<ShellComponent> make_http_component() { return std::make_unique<HttpComponent>(); }

}  // namespace tamsel::shell
