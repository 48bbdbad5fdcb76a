// The HTTP component: the page's requests to the model servers on the
// loopback address, made by the core's HTTP client on background threads and
// answered on the main thread through the page's resolvers:
//   "plugin:http|fetch"  tests and sends the request, answers {rid} at once;
//   "plugin:http|head"   answers the response head once it has arrived;
//   "plugin:http|read"   answers the next body bytes;
//   "plugin:http|cancel" ends the request at any stage, before the head too.
// The client refuses every URL outside the HTTP scope (plain http to
// 127.0.0.1 or localhost) before anything is sent.
#include <memory>

#include "component.h"
#include "util/loopback_http.h"

namespace tamsel::shell {

namespace {

void fetch(HttpFacility& http, FacilityCall call) {
    auto request = http_request_from_args(call.command, call.args);
    if (!request) {
        call.resolver->reject(request.error());
        return;
    }
    auto id = http.start(std::move(*request));
    if (!id) {
        call.resolver->reject(id.error());
        return;
    }
    resolve_json(*call.resolver, nlohmann::json{{"rid", *id}});
}

// Answers a head or read with its JSON form, or its error text.
template <class T, class ToJson>
auto answer_with(std::shared_ptr<Resolver> resolver, ToJson to_json) {
    return [resolver = std::move(resolver), to_json](Result<T> result) {
        if (result) resolve_json(*resolver, to_json(*result));
        else resolver->reject(result.error());
    };
}

// "head", "read" and "cancel" name their request by its id.
void on_request(HttpFacility& http, FacilityCall call) {
    auto id = http_request_id_from_args(call.command, call.args);
    if (!id) {
        call.resolver->reject(id.error());
        return;
    }
    if (call.operation == "head") {
        http.head(*id, answer_with<HttpHead>(call.resolver, http_head_to_json));
    } else if (call.operation == "read") {
        http.read(*id, answer_with<HttpBodyRead>(call.resolver, http_read_to_json));
    } else {
        http.cancel(*id);
        call.resolver->resolve("null");
    }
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
            else if (call.operation == "head" || call.operation == "read" || call.operation == "cancel")
                on_request(*http, std::move(call));
            else refuse_all_operations()(std::move(call));
        });
        if (!added) return fail("the http facility is registered twice");
        return ok_status();
    }
};

}  // namespace

std::unique_ptr<ShellComponent> make_http_component() { return std::make_unique<HttpComponent>(); }

}  // namespace tamsel::shell
