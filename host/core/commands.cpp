// handle_invoke: the host's six commands (table, exact matching,
// argument order with the shell's argument errors, answer encoding).
#include <new>
#include <string>

#include "app.h"
#include "args.h"
#include "router.h"
#include "shell.h"
#include "splash.h"
#include "vorl_db.h"

namespace quorvel {
namespace {

template <class T>
Answer to_answer(Outcome<T>&& outcome) {
  if (!outcome.ok()) return Answer::failure(outcome.error());
  if constexpr (std::is_same_v<T, Unit>)
    return Answer::success(nullptr);
  else
    return Answer::success(json(std::move(outcome.value())));
}

enum class Cmd { open, close, query, execute, batch, close_splash, none };

Cmd match(const std::string& name) {
  if (name == "vorl_db_open") return Cmd::open;
  if (name == "vorl_db_close") return Cmd::close;
  if (name == "vorl_db_query") return Cmd::query;
  if (name == "vorl_db_execute") return Cmd::execute;
  if (name == "vorl_db_batch") return Cmd::batch;
  if (name == "close_splashscreen") return Cmd::close_splash;
  return Cmd::none;
}

// One story-file command on its lane (off the main thread): argument errors, then the
// operation, answered as handle_invoke would have answered it inline.
Answer run_file_command(VorlDbState& state, Cmd cmd, const std::string& name, const std::string& path,
                        json& args) {
  if (cmd == Cmd::open) return to_answer(vorl_db_open(state, path));
  if (cmd == Cmd::close) return to_answer(vorl_db_close(state, path));
  if (cmd == Cmd::batch) {
    // {statements: [{sql, params, rows?}, ...]}: every entry's arguments are checked before
    // any runs; an entry with rows: true is a read and answers its rows.
    // Read in place, each entry's parameters moved out, never copied: a long paste's save
    // is one batch of tens of megabytes.
    const auto found = args.is_object() ? args.find("statements") : args.end();
    if (!args.is_object() || found == args.end() || !found->is_array())
      return Answer::failure(take_json_list(args, "statements", name).error);
    std::vector<BatchStatement> statements;
    statements.reserve(found->size());
    for (json& entry : *found) {
      auto sql = take_string(entry, "sql", name);
      if (!sql.ok()) return Answer::failure(sql.error);
      auto list = entry.is_object() ? entry.find("params") : entry.end();
      if (list == entry.end() || !list->is_array()) return Answer::failure(take_json_list(entry, "params", name).error);
      std::vector<json> params = std::move(list->get_ref<json::array_t&>());
      bool rows = false;
      if (auto it = entry.find("rows"); it != entry.end() && !it->is_null()) {
        if (!it->is_boolean()) return Answer::failure(wrong_type_error("rows", name, *it, "a boolean"));
        rows = it->get<bool>();
      }
      statements.push_back({std::move(*sql.value), std::move(params), rows});
    }
    auto answer = vorl_db_batch_text(state, path, statements);
    return answer.ok() ? Answer::success_raw(std::move(answer.value())) : Answer::failure(answer.error());
  }
  auto sql = take_string(args, "sql", name);
  if (!sql.ok()) return Answer::failure(sql.error);
  auto params = take_json_list(args, "params", name);
  if (!params.ok()) return Answer::failure(params.error);
  if (cmd == Cmd::query) {
    auto rows = vorl_db_query_text(state, path, *sql.value, *params.value);
    return rows.ok() ? Answer::success_raw(std::move(rows.value())) : Answer::failure(rows.error());
  }
  return to_answer(vorl_db_execute(state, path, *sql.value, *params.value));
}

}  // namespace

bool handle_invoke(App& app, Request& req, const Responder& respond) {
  const Cmd cmd = match(req.cmd);
  if (cmd == Cmd::none) return false;
  const std::string& name = req.cmd;
  const json& args = req.args;

  if (cmd == Cmd::close_splash) {
    close_splashscreen(app);
    respond(Answer::success(nullptr));
    return true;
  }

  auto state = app.state().get<VorlDbState>();
  if (!state) {
    respond(Answer::failure(StateRegistry::not_managed<VorlDbState>("state", name)));
    return true;
  }
  auto path = take_string(args, "path", name);
  if (!path.ok()) {
    respond(Answer::failure(path.error));
    return true;
  }
  // Each path's commands run on its own lane, in the order they came; the answers are
  // posted back to the main thread in that order. The main thread never waits on a file:
  // only a plain read with nothing of its path still unanswered is tried here first, and
  // goes to the lane when it would wait for the file's lock or take longer than a moment.
  const std::string& key = *path.value;
  const json* text = cmd == Cmd::query && args.is_object() && args.contains("sql") ? &args["sql"] : nullptr;
  const bool known_long = text && text->is_string() && state->long_reads().count(text->get_ref<const std::string&>());
  if (cmd == Cmd::query && !known_long && state->unanswered().count(key) == 0) {
    auto sql = take_string(args, "sql", name);
    if (!sql.ok()) {
      respond(Answer::failure(sql.error));
      return true;
    }
    auto params = take_json_list(args, "params", name);
    if (!params.ok()) {
      respond(Answer::failure(params.error));
      return true;
    }
    bool too_long = false;
    if (auto rows = vorl_db_query_text_now(*state, key, *sql.value, *params.value, kQueryNowBudget, &too_long)) {
      respond(rows->ok() ? Answer::success_raw(std::move(rows->value())) : Answer::failure(rows->error()));
      return true;
    }
    if (too_long) {
      if (state->long_reads().size() >= kStatementCacheSize) state->long_reads().clear();
      state->long_reads().insert(*sql.value);
    }
  }
  ++state->unanswered()[key];
  Shell* shell = &app.shell();
  // The responder moves on to the main thread with the answer (see dispatch).
  auto slot = std::make_shared<Responder>(respond);
  // The arguments go to the lane whole, not copied: a batch may be tens of megabytes.
  state->lanes().submit(key, [state, cmd, name, path = key, args = std::move(req.args), slot, shell]() mutable {
    Answer answer;
    try {
      answer = run_file_command(*state, cmd, name, path, args);
    } catch (const std::bad_alloc&) {
      answer = Answer::failure(out_of_memory_text(name));
    }
    Responder to_main = std::move(*slot);
    *slot = nullptr;
    shell->post([state, path, respond = std::move(to_main), answer = std::move(answer)]() mutable {
      auto it = state->unanswered().find(path);
      if (it != state->unanswered().end() && --it->second == 0) state->unanswered().erase(it);
      respond(std::move(answer));
    });
  });
  return true;
}

}  // namespace quorvel
