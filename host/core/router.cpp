// dispatch(): origin check, plugin routing with the ACL, host commands (router.h).
// handle_invoke itself is in commands.cpp.
#include "router.h"

#include <memory>
#include <new>

#include "app.h"
#include "plugins.h"
#include "shell.h"

namespace quorvel {

void PluginRegistry::add(const std::string& plugin, const std::string& command, RunOn where, PluginHandler body) {
  // A second registration under the same full name replaces the first; assemble_app lets core
  // register before the backend, so the backend's body would win.
  entries_["plugin:" + plugin + "|" + command] = Entry{where, std::move(body)};
}

void PluginRegistry::add_sync(const std::string& plugin, const std::string& command, RunOn where,
                              SyncPluginHandler body) {
  // The body's return value or exception becomes the answer. std::bad_alloc is caught ahead of its
  // base std::exception, or a memory failure would lose the text that names the command.
  add(plugin, command, where, [body = std::move(body)](const PluginCall& call, Responder respond) {
    try {
      respond(Answer::success(body(call)));
    } catch (const std::bad_alloc&) {
      respond(Answer::failure(out_of_memory_text("plugin:" + call.plugin + "|" + call.command)));
    } catch (const std::exception& e) {
      respond(Answer::failure(e.what()));
    }
  });
}

const PluginRegistry::Entry* PluginRegistry::find(const std::string& full_name) const {
  auto it = entries_.find(full_name);
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {

std::string not_allowed(const std::string& cmd) { return "Command " + cmd + " not allowed by ACL"; }

// json::parse that refuses values nested deeper than kMaxMessageDepth: the values are
// walked recursively afterwards (copied, compared, described), and no command needs
// more than a few levels.
class DepthLimitedParser : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  using nlohmann::detail::json_sax_dom_parser<json>::json_sax_dom_parser;
  // Returning false from a SAX callback stops the parse, and the && keeps the base parser from
  // building the refused container.
  bool start_object(std::size_t n) { return deeper() && json_sax_dom_parser::start_object(n); }
  bool start_array(std::size_t n) { return deeper() && json_sax_dom_parser::start_array(n); }
  bool end_object() {
    // Gives the level back, so only open containers count: [[],[]] peaks at 2, not 3.
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool deeper() {
    // The message object itself takes depth_ to 1, so {"args":{"a":[1]}} reaches 3; with the limit
    // of 32, the 33rd open container is refused.
    if (++depth_ <= kMaxMessageDepth) return true;
    too_deep_ = true;
    return false;
  }
  int depth_ = 0;
  bool too_deep_ = false;
};

json parse_message(std::string_view message) {
  json parsed;
  DepthLimitedParser sax(parsed);
  // Bad JSON syntax does not reach this throw: the base parser raises its own parse_error, whose
  // text dispatch_text reports.
  if (!json::sax_parse(message, &sax) || sax.too_deep())
    throw std::runtime_error("values are nested deeper than " + std::to_string(kMaxMessageDepth) + " levels");
  return parsed;
}

// Splits "plugin:<plugin>|<command>"; false when the name has no "|".
bool split_plugin_name(const std::string& cmd, std::string& plugin, std::string& command) {
  auto bar = cmd.find('|');
  // "plugin:" is 7 characters, and a bar before index 7 would make bar - 7 wrap around. In
  // "plugin:fs|mkdir" the bar is at 9, giving "fs" and "mkdir"; a further bar stays in the
  // command.
  if (bar == std::string::npos || bar < 7) return false;
  plugin = cmd.substr(7, bar - 7);
  command = cmd.substr(bar + 1);
  return !plugin.empty() && !command.empty();
}

}  // namespace

void dispatch(App& app, Request req, Responder respond) {
  if (!req.origin_ok) {
    respond(Answer::failure(not_allowed(req.cmd)));
    return;
  }
  // A list, text or number sent as args turns into an empty object, so bodies can count on an
  // object.
  if (!req.args.is_object()) req.args = json::object();
  if (req.cmd.rfind("plugin:", 0) == 0) {
    std::string plugin, command;
    // context() is asked for only once has_context() holds. The ACL comes before the registry
    // lookup, so a command that is not permitted gets the ACL text whether or not a body exists.
    if (!split_plugin_name(req.cmd, plugin, command) || !app.has_context() ||
        !app.context().acl.allows(req.window_label, req.cmd)) {
      respond(Answer::failure(not_allowed(req.cmd)));
      return;
    }
    const PluginRegistry::Entry* entry = app.plugins().find(req.cmd);
    if (!entry) {
      respond(Answer::failure(unsupported_command(req.cmd)));
      return;
    }
    // Bodies get a reference into this shared call, which may be gone once they return; one that
    // answers later must copy what it still needs.
    auto call = std::make_shared<PluginCall>(PluginCall{app, req.window_label, plugin, command, std::move(req.args)});
    if (entry->where == RunOn::main_thread) {
      auto once = std::make_shared<bool>(false);
      // The copies of this responder share one flag, so when a body answers and then throws, the
      // handlers below find it set and add no second answer.
      Responder answer_once = [respond, once](Answer answer) {
        if (*once) return;
        *once = true;
        respond(std::move(answer));
      };
      try {
        entry->body(*call, answer_once);
      } catch (const std::bad_alloc&) {
        answer_once(Answer::failure(out_of_memory_text(req.cmd)));
      } catch (const std::exception& e) {
        answer_once(Answer::failure(e.what()));
      }
      return;
    }
    Shell* shell = &app.shell();
    PluginHandler body = entry->body;
    // The responder goes to the main thread with the answer, so what it holds (the
    // page's pending reply) is released there and never on this worker.
    auto slot = std::make_shared<Responder>(std::move(respond));
    app.workers().submit([call, body, slot, shell] {
      auto once = std::make_shared<bool>(false);
      Responder to_main = [slot, shell, once](Answer answer) {
        if (*once) return;
        *once = true;
        // Emptying the slot leaves the worker's side without a copy of the responder; the posted
        // task owns it from here.
        Responder respond = std::move(*slot);
        *slot = nullptr;
        shell->post([respond = std::move(respond), answer = std::move(answer)]() mutable { respond(std::move(answer)); });
      };
      try {
        body(*call, to_main);
      } catch (const std::bad_alloc&) {
        to_main(Answer::failure(out_of_memory_text("plugin:" + call->plugin + "|" + call->command)));
      } catch (const std::exception& e) {
        to_main(Answer::failure(e.what()));
      }
    });
    return;
  }
  // false means the name is not a host command and req is untouched, so its cmd is still there for
  // the text below.
  const auto& handler = app.command_handler();
  if (handler && handler(app, req, respond)) return;
  respond(Answer::failure("Command " + req.cmd + " not found"));
}

void dispatch_text(App& app, const std::string& window_label, bool origin_ok, std::string_view message,
                   std::function<void(std::string)> reply) {
  Request req;
  req.window_label = window_label;
  req.origin_ok = origin_ok;
  try {
    json parsed = parse_message(message);
    if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string())
      throw std::runtime_error("expected an object with a text \"cmd\"");
    req.cmd = parsed["cmd"].get<std::string>();
    // Absent or null args leave the default empty object; dispatch deals with a value of another
    // kind.
    if (auto it = parsed.find("args"); it != parsed.end() && !it->is_null()) req.args = std::move(*it);
  } catch (const std::bad_alloc&) {
    reply(Answer::failure("invalid IPC message: out of memory: the host could not read it").envelope_text());
    return;
  } catch (const std::exception& e) {
    reply(Answer::failure(std::string("invalid IPC message: ") + e.what()).envelope_text());
    return;
  }
  // Every command is answered once, also when memory runs out on the way (then with a
  // failure); an allocation failure never leaves this boundary to end the process.
  auto answered = std::make_shared<bool>(false);
  auto reply_once = [reply = std::move(reply), answered](std::string text) {
    if (*answered) return;
    *answered = true;
    reply(std::move(text));
  };
  // Copied before req is moved away, since the out-of-memory text needs the name afterwards.
  const std::string cmd = req.cmd;
  auto out_of_memory = [cmd] { return Answer::failure(out_of_memory_text(cmd)).envelope_text(); };
  try {
    dispatch(app, std::move(req), [reply_once, out_of_memory](Answer answer) {
      std::string text;
      try {
        text = answer.envelope_text();
      } catch (const std::bad_alloc&) {
        answer = Answer::failure({});  // the value's memory back first
        text = out_of_memory();
      }
      reply_once(std::move(text));
    });
  } catch (const std::bad_alloc&) {
    // Reached when dispatch itself runs out of memory; if an answer already went out, reply_once
    // drops this one.
    reply_once(out_of_memory());
  }
}

}  // namespace quorvel
