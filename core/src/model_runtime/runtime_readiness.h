#pragma once
// The readiness wait: polls the managed server until it serves a model under
// exactly the alias it was launched with.
#include <string>

#include "lib/app_handle.h"
#include "util/result.h"

namespace tamsel::model_runtime {

struct RuntimeReadiness {
    std::string status;    // "ready"
    std::string endpoint;  // the managed endpoint
    std::string model_id;  // the served model's id, trimmed: the alias

    std::string to_json() const;  // compact, keys in their order
};

// "503 Service Unavailable"; a status without a standard phrase as its number alone.
std::string http_status_text(int status);

// The model id that a "/v1/models" body names first, trimmed of white space;
// nothing when the body is not JSON or has no usable first id.
std::optional<std::string> first_model_id(const std::string& body);

Result<RuntimeReadiness> wait_managed_runtime_ready(AppHandle& app);

}  // namespace tamsel::model_runtime
