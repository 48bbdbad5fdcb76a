/*
 * Routes each command message from the page to its body through one static table. Each row gives a
 * command's name, whether it runs at once or on a worker, and the arguments to check first.
 * dispatch_command finds the row by name, then either runs it on the caller's thread or moves the
 * whole message into a task on the lane that kBackgroundLanes assigns. Before any body runs,
 * read_args checks the presence and type of every listed argument and rejects on the first
 * failure, so bodies read their arguments with at and get without further tests. A std::exception
 * thrown by a body becomes a rejection.
 */
#include "lib/dispatcher.h"

#include <array>
#include <exception>
#include <utility>

#include "config/directories.h"
#include "knowledge_structured/structured_commands.h"
#include "lib/immediate_commands.h"
#include "lib/knowledge_commands.h"
#include "lib/task_lanes.h"
#include "model_manager/download_slot.h"
#include "model_manager/model_download.h"
#include "model_manager/model_status.h"
#include "model_runtime/managed_runtime.h"
#include "model_runtime/runtime_readiness.h"
#include "model_runtime/runtime_start.h"
#include "model_runtime/runtime_stop.h"

namespace tamsel {
namespace {

// Immediate commands run on the dispatching thread before dispatch_command returns; background
// ones run later on a worker lane.
enum class Kind { immediate, background };
// Each type selects one of the readers from command.h, which check the JSON value without keeping
// it.
enum class ArgType { string, string_list, u32 };

// One argument a command needs: its key in the argument object and the type it must have.
struct ArgSpec {
    std::string_view key;
    ArgType type;
};

using Body = void (*)(CommandMessage&);

// One row of the command table; the rows are constexpr, so pointers to them stay valid for the
// whole run, including inside background tasks.
struct CommandEntry {
    std::string_view name;
    Kind kind;
    // Empty for commands that take no arguments, in which case read_args passes at once.
    std::span<const ArgSpec> args;  // in reading order
    // Called only after every key in args has been read successfully; every body here answers
    // through msg.resolver.
    Body body;
};

// Reads every argument in order; the first missing or ill-typed key answers
// the argument error and stops the command.
bool read_args(CommandMessage& msg, std::span<const ArgSpec> args) {
    // The readers' values are thrown away: this pass only proves that each key exists with the
    // right type, and the body reads it again. An empty error string means the reader succeeded,
    // since argument_error texts are never empty. Example: for render_knowledge_pdf_page with page
    // -1, the three strings pass, arg_u32 fails, the page gets the invalid value text and the body
    // never runs.
    for (const ArgSpec& a : args) {
        std::string error;
        switch (a.type) {
            case ArgType::string: {
                auto r = arg_string(msg, a.key);
                if (!r) error = r.error();
                break;
            }
            case ArgType::string_list: {
                auto r = arg_string_list(msg, a.key);
                if (!r) error = r.error();
                break;
            }
            case ArgType::u32: {
                auto r = arg_u32(msg, a.key);
                if (!r) error = r.error();
                break;
            }
        }
        if (!error.empty()) {
            msg.resolver->reject(std::move(error));
            return false;
        }
    }
    return true;
}

// -- bodies -----------------------------------------------------------------

void run_open_feedback_page(CommandMessage& msg) { open_feedback_page(*msg.app, msg.resolver); }

void run_open_external_link(CommandMessage& msg) {
    // at and get cannot fail here, because read_args has already proved that url is a string.
    open_external_link(*msg.app, msg.args.at("url").get<std::string>(), msg.resolver);
}

// Diagnostics never fail, so this answers at once with their JSON text.
void run_get_system_diagnostics(CommandMessage& msg) { msg.resolver->resolve(get_system_diagnostics().to_json()); }

void run_get_managed_runtime_status(CommandMessage& msg) {
    msg.resolver->resolve(model_runtime::get_managed_runtime_status(*msg.app).to_json());
}

void run_get_managed_models(CommandMessage& msg) {
    auto models = model_manager::get_managed_models(*msg.app);
    // The full list runs on the hashing lane and the quick one immediately; both answer the JSON
    // written by model_manager::to_json, or reject with the error text.
    if (models) msg.resolver->resolve(model_manager::to_json(*models));
    else msg.resolver->reject(models.error());
}

void run_get_managed_models_quick(CommandMessage& msg) {
    auto models = model_manager::get_managed_models_quick(*msg.app);
    if (models) msg.resolver->resolve(model_manager::to_json(*models));
    else msg.resolver->reject(models.error());
}

void run_install_managed_model(CommandMessage& msg) {
    auto installed = model_manager::install_managed_model(*msg.app, msg.args.at("modelId").get<std::string>());
    // Success carries no value, so the page receives JSON null.
    if (installed) msg.resolver->resolve("null");
    else msg.resolver->reject(installed.error());
}

void run_cancel_managed_model(CommandMessage& msg) {
    auto cancelled = model_manager::cancel_managed_model(msg.args.at("modelId").get<std::string>());
    // The boolean result becomes the JSON literal true or false; an error result is rejected with
    // its text.
    if (cancelled) msg.resolver->resolve(*cancelled ? "true" : "false");
    else msg.resolver->reject(cancelled.error());
}

// For results whose value serialises itself with to_json, as the runtime commands' results do.
template <class T>
void answer(CommandMessage& msg, Result<T> result) {
    if (result) msg.resolver->resolve(result->to_json());
    else msg.resolver->reject(result.error());
}

void run_start_managed_runtime(CommandMessage& msg) {
    answer(msg, model_runtime::start_managed_runtime(*msg.app, msg.args.at("modelId").get<std::string>()));
}

void run_stop_managed_runtime(CommandMessage& msg) { answer(msg, model_runtime::stop_managed_runtime(*msg.app)); }

void run_wait_managed_runtime_ready(CommandMessage& msg) {
    answer(msg, model_runtime::wait_managed_runtime_ready(*msg.app));
}

// The knowledge commands answer their JSON value compactly, or their message.
template <class T>
void answer_json(CommandMessage& msg, Result<T> result) {
    // ordered_json keeps the value's keys in insertion order; the replace handler turns bytes that
    // are not valid UTF-8 into replacement characters instead of throwing.
    if (!result) return msg.resolver->reject(result.error());
    msg.resolver->resolve(nlohmann::ordered_json(std::move(*result))
                              .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// Only for keys that read_args has checked as strings; for any other key at or get would throw,
// and run_command would turn that into a rejection.
std::string text_arg(const CommandMessage& msg, const char* key) { return msg.args.at(key).get<std::string>(); }

void run_import_docx_for_knowledge(CommandMessage& msg) {
    answer_json(msg,
                knowledge_commands::import_docx_for_knowledge(*msg.app, text_arg(msg, "path"), text_arg(msg, "sourceId")));
}

void run_verify_knowledge_original_sha(CommandMessage& msg) {
    answer_json(msg, knowledge_commands::verify_knowledge_original_sha(
                         *msg.app, text_arg(msg, "path"), text_arg(msg, "sourceId"), text_arg(msg, "expectedSha256")));
}

void run_bind_knowledge_source_folder(CommandMessage& msg) {
    answer_json(msg, knowledge_commands::bind_knowledge_source_folder(*msg.app, text_arg(msg, "sourceId"),
                                                                      text_arg(msg, "folderPath")));
}

void run_list_registered_docx_for_knowledge(CommandMessage& msg) {
    answer_json(msg, knowledge_commands::list_registered_docx_for_knowledge(*msg.app, text_arg(msg, "sourceId"),
                                                                            text_arg(msg, "folderPath")));
}

void run_recover_registered_docx_for_knowledge(CommandMessage& msg) {
    answer_json(msg, knowledge_commands::recover_registered_docx_for_knowledge(*msg.app, text_arg(msg, "sourceId"),
                                                                               text_arg(msg, "folderPath")));
}

// The structured commands answer JSON text they have serialised themselves.
void answer_text(CommandMessage& msg, Result<std::string> result) {
    if (!result) return msg.resolver->reject(result.error());
    msg.resolver->resolve(std::move(*result));
}

// Used only for keys that read_args has checked as lists of strings.
std::vector<std::string> list_arg(const CommandMessage& msg, const char* key) {
    return msg.args.at(key).get<std::vector<std::string>>();
}

void run_extract_structured_for_knowledge(CommandMessage& msg) {
    answer_text(msg, knowledge_structured::extract_structured_for_knowledge(*msg.app, resolve_resource_dir(),
                                                                             text_arg(msg, "path"),
                                                                             text_arg(msg, "sourceId")));
}

void run_render_knowledge_pdf_page(CommandMessage& msg) {
    // arg_u32 has already checked the page number's range, so get with std::uint32_t receives a
    // value that fits.
    answer_text(msg, knowledge_structured::render_knowledge_pdf_page(
                         *msg.app, resolve_resource_dir(), text_arg(msg, "path"), text_arg(msg, "sourceId"),
                         text_arg(msg, "expectedSha256"), msg.args.at("page").get<std::uint32_t>()));
}

void run_recover_registered_structured_for_knowledge(CommandMessage& msg) {
    // The four arguments are the ones kRecoverStructured checks, in the same order.
    answer_text(msg, knowledge_structured::recover_registered_structured_for_knowledge(
                         *msg.app, text_arg(msg, "sourceId"), text_arg(msg, "folderPath"),
                         list_arg(msg, "failedPaths"), list_arg(msg, "failedDirectories")));
}

// -- the table --------------------------------------------------------------

constexpr ArgSpec kUrl[] = {{"url", ArgType::string}};
// Commands with the same arguments share one spec array; the order in an array is the order
// read_args checks, so it decides which error the page sees when several keys are bad.
constexpr ArgSpec kPathSource[] = {{"path", ArgType::string}, {"sourceId", ArgType::string}};
constexpr ArgSpec kPathSourceSha[] = {
    {"path", ArgType::string}, {"sourceId", ArgType::string}, {"expectedSha256", ArgType::string}};
constexpr ArgSpec kRecoverStructured[] = {{"sourceId", ArgType::string},
                                          {"folderPath", ArgType::string},
                                          {"failedPaths", ArgType::string_list},
                                          {"failedDirectories", ArgType::string_list}};
constexpr ArgSpec kSourceFolder[] = {{"sourceId", ArgType::string}, {"folderPath", ArgType::string}};
constexpr ArgSpec kModelId[] = {{"modelId", ArgType::string}};
constexpr ArgSpec kPdfPage[] = {{"path", ArgType::string},
                                {"sourceId", ArgType::string},
                                {"expectedSha256", ArgType::string},
                                {"page", ArgType::u32}};

// The size must equal the number of rows: one row too many fails to compile, and one too few
// leaves a row with an empty name and a null body. Each background row needs a lane in
// kBackgroundLanes, which the static_assert below checks.
constexpr std::array<CommandEntry, 19> kCommands{{
    {"open_feedback_page", Kind::immediate, {}, run_open_feedback_page},
    {"open_external_link", Kind::immediate, kUrl, run_open_external_link},
    {"get_system_diagnostics", Kind::immediate, {}, run_get_system_diagnostics},
    {"import_docx_for_knowledge", Kind::background, kPathSource, run_import_docx_for_knowledge},
    {"verify_knowledge_original_sha", Kind::background, kPathSourceSha, run_verify_knowledge_original_sha},
    {"recover_registered_structured_for_knowledge", Kind::background, kRecoverStructured,
     run_recover_registered_structured_for_knowledge},
    {"list_registered_docx_for_knowledge", Kind::background, kSourceFolder, run_list_registered_docx_for_knowledge},
    {"recover_registered_docx_for_knowledge", Kind::background, kSourceFolder,
     run_recover_registered_docx_for_knowledge},
    {"bind_knowledge_source_folder", Kind::background, kSourceFolder, run_bind_knowledge_source_folder},
    {"stop_managed_runtime", Kind::background, {}, run_stop_managed_runtime},
    {"wait_managed_runtime_ready", Kind::background, {}, run_wait_managed_runtime_ready},
    {"start_managed_runtime", Kind::background, kModelId, run_start_managed_runtime},
    {"get_managed_runtime_status", Kind::immediate, {}, run_get_managed_runtime_status},
    {"cancel_managed_model", Kind::immediate, kModelId, run_cancel_managed_model},
    {"install_managed_model", Kind::background, kModelId, run_install_managed_model},
    {"get_managed_models_quick", Kind::immediate, {}, run_get_managed_models_quick},
    {"get_managed_models", Kind::background, {}, run_get_managed_models},
    {"render_knowledge_pdf_page", Kind::background, kPdfPage, run_render_knowledge_pdf_page},
    {"extract_structured_for_knowledge", Kind::background, kPathSource, run_extract_structured_for_knowledge},
}};

// Built at compile time from kCommands, in table order, so command_names can hand out a span over
// static storage.
constexpr std::array<std::string_view, 19> kNames = [] {
    std::array<std::string_view, 19> names{};
    for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
    return names;
}();

// The worker lane of each background command: what it may wait for.
constexpr std::pair<std::string_view, TaskLane> kBackgroundLanes[] = {
    {"import_docx_for_knowledge", TaskLane::knowledge},
    {"verify_knowledge_original_sha", TaskLane::knowledge},
    {"recover_registered_structured_for_knowledge", TaskLane::knowledge},
    {"list_registered_docx_for_knowledge", TaskLane::knowledge},
    {"recover_registered_docx_for_knowledge", TaskLane::knowledge},
    {"bind_knowledge_source_folder", TaskLane::knowledge},
    {"stop_managed_runtime", TaskLane::runtime},
    {"wait_managed_runtime_ready", TaskLane::readiness},
    {"start_managed_runtime", TaskLane::runtime},
    {"install_managed_model", TaskLane::download},
    {"get_managed_models", TaskLane::hashing},
    {"render_knowledge_pdf_page", TaskLane::preview},
    {"extract_structured_for_knowledge", TaskLane::extraction},
};

// Linear scan that answers a pointer into the constexpr lane table; null for an immediate command
// and for any name not in that table.
constexpr const TaskLane* lane_of(std::string_view name) {
    for (const auto& [command, lane] : kBackgroundLanes)
        if (command == name) return &lane;
    return nullptr;
}

// Fails the build if a background row lacks a lane or an immediate row has one, so lane_of never
// answers null for a background entry in dispatch_command.
static_assert([] {
    for (const CommandEntry& c : kCommands)
        if ((c.kind == Kind::background) != (lane_of(c.name) != nullptr)) return false;
    return true;
}(), "every background command, and only those, has a worker lane");

// The lengths of the shortest names (open_feedback_page, open_external_link) and of the longest
// (recover_registered_structured_for_knowledge); a command added outside this range is never found
// until these bounds change.
constexpr std::size_t kShortestName = 18;
constexpr std::size_t kLongestName = 43;

const CommandEntry* find_command(std::string_view name) {
    // Length test first: a 5- or 60-character name is turned away without comparing any strings.
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    for (const CommandEntry& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

void run_command(const CommandEntry& entry, CommandMessage& msg) {
    // Nothing the page sends may end the process: a body that throws answers
    // with the exception's text instead.
    try {
        // When read_args returns false it has already rejected, so this path also answers exactly
        // once.
        if (read_args(msg, entry.args)) entry.body(msg);
    } catch (const std::exception& e) {
        msg.resolver->reject(std::string("Errore interno: ") + e.what());
    }
}

}  // namespace

// The span covers kNames, which lives for the whole program, so callers may keep it.
std::span<const std::string_view> command_names() { return kNames; }

bool dispatch_command(CommandMessage msg) {
    // For an unknown name this returns false without calling the resolver, which leaves the answer
    // to the caller.
    const CommandEntry* entry = find_command(msg.name);
    if (!entry) return false;
    if (entry->kind == Kind::immediate) {
        // Runs on the calling thread; by the time this returns, the answer has been given, or for
        // the two open commands has been arranged.
        run_command(*entry, msg);
    } else {
        // Taken out before the lambda's capture moves msg into the task.
        AppHandle* app = msg.app;
        // The task owns the message and its resolver until it ends; entry points into the static
        // table, so it outlives the task.
        app->spawn(*lane_of(entry->name), [entry, msg = std::move(msg)]() mutable { run_command(*entry, msg); });
    }
    return true;
}

}  // namespace tamsel
