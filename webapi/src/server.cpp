// The route table (matched top to bottom: literal prefixes before /api/{uid}/…, and
// stories/import and segments/reorder before the id patterns beside them) and the server loop.
#include "server.h"

#include <csignal>
#include <cstdio>
#include <fstream>

#include "handlers.h"
#include "schema.h"

namespace quorvel {

// Lists the HTTP routes and runs the server from start to stop. run_server creates the tables,
// sets up the httplib server, hands it the routes, binds, announces the port and then blocks in
// the listen loop. The announcement comes after the bind, so whoever waits for the port file can
// connect to a port that is already taken. A signal ends the loop through g_server, which is set
// just around the serving phase.
std::vector<Route> route_table(bool test_control) {
  using A = Access;
  // Each row gives method, pattern, access level and handler. Order decides: GET
  // /api/shared/stories also fits /api/{uid}/stories with "shared" as the uid, and would be held
  // to the Owner level if that row came first.
  std::vector<Route> r = {
      // Public.
      {"POST", "/api/signup", A::Public, sign_up},
      {"GET", "/api/release/list", A::Public, list_releases},
      {"GET", "/api/release/latest", A::Public, latest_release},
      {"GET", "/api/release/download/{name}", A::Public, download_release},
      {"GET", "/api/profiles/{uid}/image", A::Public, get_profile_image},
      // Signed in, not per user.
      {"GET", "/api/profiles/search", A::Signed, search_profiles},
      {"GET", "/api/profiles/{uid}", A::Signed, get_profile},
      {"GET", "/api/shared/stories", A::Signed, list_shared_stories},
      {"GET", "/api/shared/stories/{id}", A::Signed, get_shared_story},
      {"GET", "/api/shared/stories/{id}/segments/{sid}", A::Signed, get_shared_chapter},
      {"GET", "/api/shared/stories/{id}/comments", A::Signed, list_shared_comments},
      {"POST", "/api/shared/stories/{id}/comments", A::Signed, create_shared_comment},
      {"POST", "/api/shared/stories/{id}/comments/{cid}/reply", A::Signed, reply_shared_comment},
      {"POST", "/api/feedback", A::Signed, send_feedback},
      {"GET", "/api/feedback", A::Signed, list_feedback},
      {"GET", "/api/feedback/{key}", A::Signed, get_feedback},
      {"POST", "/api/feedback/{key}/comment", A::Signed, comment_feedback},
      // The writer's own workspace: {uid} must be the token's user.
      {"GET", "/api/{uid}/stories", A::Owner, list_stories},
      {"POST", "/api/{uid}/stories", A::Owner, create_story},
      {"POST", "/api/{uid}/stories/import", A::Owner, import_story},
      {"GET", "/api/{uid}/stories/{id}", A::Owner, get_story},
      {"POST", "/api/{uid}/stories/{id}", A::Owner, save_story_meta},
      {"POST", "/api/{uid}/stories/{id}/delete", A::Owner, delete_story},
      {"POST", "/api/{uid}/stories/{id}/segments", A::Owner, add_segment},
      {"POST", "/api/{uid}/stories/{id}/segments/reorder", A::Owner, reorder_segments},
      {"GET", "/api/{uid}/stories/{id}/segments/{sid}", A::Owner, get_chapter_pack},
      {"POST", "/api/{uid}/stories/{id}/segments/{sid}", A::Owner, save_segment_meta},
      {"POST", "/api/{uid}/stories/{id}/segments/{sid}/pack", A::Owner, save_chapter_pack},
      {"POST", "/api/{uid}/stories/{id}/segments/{sid}/delete", A::Owner, delete_segment},
      {"POST", "/api/{uid}/stories/{id}/segments/{sid}/restore", A::Owner, restore_segment},
      {"POST", "/api/{uid}/stories/{id}/segments/{sid}/purge", A::Owner, purge_segment},
      {"GET", "/api/{uid}/stories/{id}/story-pack", A::Owner, get_story_pack},
      {"POST", "/api/{uid}/stories/{id}/story-pack", A::Owner, save_story_pack},
      {"GET", "/api/{uid}/stories/{id}/export", A::Owner, export_story},
      {"GET", "/api/{uid}/stories/{id}/comments", A::Owner, list_comments},
      {"POST", "/api/{uid}/stories/{id}/comments", A::Owner, create_comment},
      {"POST", "/api/{uid}/stories/{id}/comments/{cid}", A::Owner, update_comment},
      {"POST", "/api/{uid}/stories/{id}/comments/{cid}/reply", A::Owner, reply_comment},
      {"POST", "/api/{uid}/stories/{id}/comments/{cid}/delete", A::Owner, delete_comment},
      {"POST", "/api/{uid}/stories/{id}/encryption", A::Owner, save_encryption},
      {"POST", "/api/{uid}/stories/{id}/share", A::Owner, update_sharing},
      {"POST", "/api/{uid}/profile", A::Owner, save_profile},
      {"GET", "/api/{uid}/account", A::Owner, get_account},
      {"POST", "/api/{uid}/image", A::Owner, upload_image},
      {"POST", "/api/{uid}/friend/request", A::Owner, send_friend_request},
      {"POST", "/api/{uid}/friend/confirm", A::Owner, confirm_friend},
      {"GET", "/api/{uid}/notifications", A::Owner, list_notifications},
      {"POST", "/api/{uid}/notifications/dismiss", A::Owner, dismiss_notification},
  };
  // These routes are Public, so they ask for no token, and this flag alone decides whether the
  // table has them. Their /__test prefix fits no pattern above, so being last does not hide them.
  if (test_control) {
    std::vector<Route> t = {
        {"POST", "/__test/reset", A::Public, test_reset},
        {"POST", "/__test/fail", A::Public, test_fail},
        {"POST", "/__test/feedback/{key}", A::Public, test_feedback},
        {"POST", "/__test/notifications", A::Public, test_notification},
        {"POST", "/__test/chapter-pack", A::Public, test_chapter_pack},
        {"GET", "/__test/requests", A::Public, test_requests},
        {"POST", "/__test/releases", A::Public, test_releases},
    };
    r.insert(r.end(), t.begin(), t.end());
  }
  return r;
}

namespace {
// A signal handler receives no context of its own, so it finds the server through this pointer.
// Null means nothing is being served and the signal is ignored.
httplib::Server *g_server = nullptr;
void on_signal(int) {
  // Stopping makes listen_after_bind return, so run_server leaves by its normal path and its
  // locals are destroyed.
  if (g_server) g_server->stop();
}
}  // namespace

int run_server(App &app) {
  // Comes first so that no request can reach a handler before the tables exist.
  create_schema(app.db);
  httplib::Server server;
  size_t threads = app.config.threads;
  // httplib calls this when it starts to listen and takes ownership of the pool it gets back. The
  // thread count is captured by value.
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Number of requests one connection may carry before the server closes it.
  server.set_keep_alive_max_count(1000);
  // Turns off Nagle's algorithm, so a small reply is sent at once instead of waiting for more
  // data.
  server.set_tcp_nodelay(true);
  // SO_REUSEADDR only: the library's default SO_REUSEPORT lets a second server bind a
  // port that is taken and silently take a share of its connections.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    // Allows a restart to bind the port while old connections on it are still in TIME_WAIT.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void *>(&yes), sizeof(yes));
  });
  // Both timeouts are in seconds.
  server.set_read_timeout(30);
  server.set_write_timeout(30);
  install_router(server, app, route_table(app.config.test_control));

  int port = app.config.port;
  // Port 0 asks the system for a free port. From here on the local port holds the real number,
  // while app.config.port still says 0.
  if (port == 0) {
    port = server.bind_to_any_port(app.config.host);
    if (port <= 0) {
      std::fprintf(stderr, "quorvel-webapi: cannot bind %s\n", app.config.host.c_str());
      return 1;
    }
  } else if (!server.bind_to_port(app.config.host, port)) {
    std::fprintf(stderr, "quorvel-webapi: cannot bind %s:%d\n", app.config.host.c_str(), port);
    return 1;
  }
  if (!app.config.port_file.empty()) {
    // The number is written to a temporary name and then renamed, so a process polling for the
    // file sees either no new file or a complete one.
    std::string tmp = app.config.port_file + ".tmp";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // rename.
    std::ofstream(tmp) << port << "\n";
    std::rename(tmp.c_str(), app.config.port_file.c_str());
  }
  std::printf("quorvel-webapi listening on http://%s:%d\n", app.config.host.c_str(), port);
  // Output to a file or pipe is buffered in blocks, so without the flush the line could stay
  // unseen while the server runs.
  std::fflush(stdout);

  // Set before the handlers are installed, so that a signal arriving straight away already finds
  // the server.
  g_server = &server;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  bool ok = server.listen_after_bind();
  // The server is a local object; clearing the pointer keeps a late signal from reaching it after
  // it is destroyed.
  g_server = nullptr;
  return ok ? 0 : 1;
}

}  // namespace quorvel
