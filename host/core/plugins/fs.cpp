// plugin:fs|* bodies: every path is resolved (optional baseDir), normalised and checked
// against the compiled-in fs scope first; write_text_file replaces the file atomically
// (temporary file in the same folder, fsync, rename). write_file writes bytes (base64
// in the message) the same way, within the scope or to the path the save dialog last
// answered.
#include <fcntl.h>
#include <sys/stat.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../app.h"
#include "../args.h"
#include "../plugins.h"
#include "../save_grant.h"
#include "../scope.h"
#include "../utf8.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Carries out file commands on paths sent by the interface. Handlers take their path from
// scoped_path(), which throws before the disk is changed when the scope refuses; write_file makes
// its own check because a save grant may also admit its path. Whole-file writes go through
// replace_atomically(), whose TempFile and Fd members clean up when a step throws. Failures leave
// as CommandError, with os_error() wording those of the system. For options, a missing or null
// flag takes its fallback, while another type throws.
bool option_flag(const PluginCall& c, const char* key, bool fallback) {
  auto o = c.args.find("options");
  if (o == c.args.end() || !o->is_object()) return fallback;
  auto it = o->find(key);
  if (it == o->end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw CommandError(std::string("invalid option `") + key + "`: expected a boolean");
  return it->get<bool>();
}

// The checked absolute path of the call's "path".
std::string scoped_path(const PluginCall& c) {
  auto a = take_string(c.args, "path", c.command);
  if (!a.ok()) throw CommandError(a.error);
  std::string path = *a.value;
  if (auto o = c.args.find("options"); o != c.args.end() && o->is_object()) {
    if (auto b = o->find("baseDir"); b != o->end() && !b->is_null()) {
      if (!b->is_string()) throw CommandError("invalid option `baseDir`: expected a directory name");
      auto base = resolve_base_dir(c.app.context(), b->get<std::string>());
      if (!base) throw CommandError("unknown base directory: " + b->get<std::string>());
      // "notes/a.txt" with a base of /d becomes "/d/notes/a.txt". An absolute path ignores the
      // base, though its label must still be a known one.
      if (path.empty() || path[0] != '/') path = base->string() + "/" + path;
    }
  }
  // Checked after the join, so a base directory is a convenience and grants no access of its own.
  if (!c.app.context().fs_scope.allows(path)) throw CommandError(FsScope::refusal(path));
  return lexical_normal(path);
}

// The error number is passed in by value, so building the message cannot change it. ENOENT on /d/a
// gives "failed to open /d/a: No such file or directory (os error 2)".
[[noreturn]] void os_error(const std::string& what, const std::string& path, int err) {
  throw CommandError("failed to " + what + " " + path + ": " + std::strerror(err) + " (os error " +
                     std::to_string(err) + ")");
}

// Writes all of `data`; the caller closes `fd`.
void write_all(int fd, const std::string& data, const std::string& path) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left) {
    // write() may take less than asked: of 10 bytes it may accept 6, and the next round sends the
    // other 4.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      os_error("write", path, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// An open file descriptor, closed when dropped.
struct Fd {
  // Negative means nothing is open.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now and answers close's outcome (0 or an errno).
  int close() {
    int err = ::close(fd) == 0 ? 0 : errno;
    // Cleared even when close failed, so the destructor cannot close a number that another thread
    // has since been given.
    fd = -1;
    return err;
  }
};

// The temporary file of an atomic write: removed on every way out but the rename.
struct TempFile {
  // Stays empty until mkstemp has succeeded, so the destructor never unlinks a file that was not
  // created here.
  std::string path;
  Fd file;
  bool renamed = false;
  ~TempFile() {
    if (file.fd >= 0) file.close();
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

void replace_atomically(const std::string& path, const std::string& data);

json write_text_file(const PluginCall& c) {
  std::string path = scoped_path(c);
  auto d = c.args.find("data");
  if (d == c.args.end()) throw CommandError(missing_key_error("data", c.command));
  if (!d->is_string()) throw CommandError(wrong_type_error("data", c.command, *d, "a string"));
  const std::string data = d->get<std::string>();
  const bool append = option_flag(c, "append", false);
  const bool create = option_flag(c, "create", true);
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  // Decided here because replace_atomically() creates the file whether or not it was there.
  if (!exists && !create) os_error("open", path, ENOENT);
  if (append) {
    // Appending works on the file in place, so unlike a replacement it can leave part of the data
    // behind when it fails.
    Fd out{::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0644)};
    if (out.fd < 0) os_error("open", path, errno);
    write_all(out.fd, data, path);
    if (::fsync(out.fd) != 0) os_error("write", path, errno);
    // Closed by hand because some file systems report a failed write only at close, and the
    // destructor would drop that error.
    if (int err = out.close()) os_error("write", path, err);
    return nullptr;
  }
  replace_atomically(path, data);
  return nullptr;
}

// The file at `path` replaced by `data`: a temporary file in the same folder, synced, renamed.
void replace_atomically(const std::string& path, const std::string& data) {
  fs::path target(path);
  TempFile tmp;
  // The same folder keeps both names on one file system, which rename requires. For /d/a.txt the
  // template is /d/.a.txt.qv-tmp-XXXXXX; mkstemp fills in the X's in place and creates the file
  // with mode 0600, hence the fchmod that follows.
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".qv-tmp-XXXXXX")).string();
  tmp.file.fd = ::mkstemp(name.data());
  if (tmp.file.fd < 0) os_error("create a temporary file for", path, errno);
  tmp.path = name;
  ::fchmod(tmp.file.fd, 0644);
  write_all(tmp.file.fd, data, path);
  // Must come before the rename, or a crash could leave the final name on a file whose content
  // never reached the disk.
  if (::fsync(tmp.file.fd) != 0) os_error("write", path, errno);
  if (int err = tmp.file.close()) os_error("write", path, err);
  // Readers see either the old file or the complete new one. Until this succeeds the old file is
  // untouched.
  if (::rename(tmp.path.c_str(), path.c_str()) != 0) os_error("replace", path, errno);
  tmp.renamed = true;
  // Syncing the folder makes the rename itself durable. It is best effort: the new content is
  // already in place, so a failure here is not reported.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

json write_file(const PluginCall& c) {
  auto a = take_string(c.args, "path", c.command);
  if (!a.ok()) throw CommandError(a.error);
  auto d = c.args.find("data");
  if (d == c.args.end()) throw CommandError(missing_key_error("data", c.command));
  if (!d->is_string()) throw CommandError(wrong_type_error("data", c.command, *d, "a base64 string"));
  const std::string& text = d->get_ref<const std::string&>();
  // Four characters decode to at most three bytes, and the extra 3 cover a remainder: 8 characters
  // reserve 9 bytes and yield at most 6. The surplus is cut off once the real length is known.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // No characters are set to be ignored and no end pointer is passed, so line breaks or trailing
  // text make the decoding fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw CommandError("invalid args `data` for command `write_file`: expected base64");
  bytes.resize(length);
  const std::string& path = *a.value;
  // The grant is asked for only when the scope refuses, and only after the data has decoded, so a
  // malformed call never reaches it.
  if (!c.app.context().fs_scope.allows(path) && !take_save_grant(path)) throw CommandError(FsScope::refusal(path));
  replace_atomically(lexical_normal(path), bytes);
  return nullptr;
}

}  // namespace

void register_fs_plugin(PluginRegistry& r) {
  r.add_sync("fs", "exists", RunOn::worker, [](const PluginCall& c) -> json {
    std::error_code ec;
    // A lookup error answers false, but a path outside the scope throws.
    return fs::exists(scoped_path(c), ec);
  });
  r.add_sync("fs", "mkdir", RunOn::worker, [](const PluginCall& c) -> json {
    std::string path = scoped_path(c);
    std::error_code ec;
    if (option_flag(c, "recursive", false)) {
      fs::create_directories(path, ec);
    } else if (!fs::create_directory(path, ec) && !ec) {
      // create_directory returns false without an error when the folder is already there; that
      // becomes an error here, while the recursive form accepts it.
      ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) os_error("create directory", path, ec.value());
    return nullptr;
  });
  r.add_sync("fs", "read_dir", RunOn::worker, [](const PluginCall& c) -> json {
    std::string path = scoped_path(c);
    std::error_code ec;
    json out = json::array();
    fs::directory_iterator it(path, ec), end;
    if (ec) os_error("read directory", path, ec.value());
    for (; it != end; it.increment(ec)) {
      if (ec) os_error("read directory", path, ec.value());
      // Kept apart from ec so that an entry whose type cannot be read is still listed, with false
      // flags. The first two tests follow links: a link to a folder has both isDirectory and
      // isSymlink true.
      std::error_code e2;
      out.push_back({{"name", it->path().filename().string()},
                     {"isDirectory", it->is_directory(e2)},
                     {"isFile", it->is_regular_file(e2)},
                     {"isSymlink", it->is_symlink(e2)}});
    }
    return out;
  });
  r.add_sync("fs", "read_text_file", RunOn::worker, [](const PluginCall& c) -> json {
    std::string path = scoped_path(c);
    std::ifstream in(path, std::ios::binary);
    if (!in) os_error("open", path, errno ? errno : ENOENT);
    std::ostringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    // The text travels as a JSON string, which must be valid UTF-8, so binary files are refused.
    if (auto bad = utf8_error(text); !bad.empty()) throw CommandError("failed to read " + path + ": " + bad);
    return text;
  });
  r.add_sync("fs", "write_text_file", RunOn::worker, write_text_file);
  r.add_sync("fs", "write_file", RunOn::worker, write_file);
  r.add_sync("fs", "remove", RunOn::worker, [](const PluginCall& c) -> json {
    std::string path = scoped_path(c);
    std::error_code ec;
    if (option_flag(c, "recursive", false)) {
      // The library counts a missing path as success with nothing removed; both branches turn that
      // into an error. Without "recursive", a folder must be empty.
      if (fs::remove_all(path, ec) == 0 && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    } else if (!fs::remove(path, ec) && !ec) {
      ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (ec) os_error("remove", path, ec.value());
    return nullptr;
  });
}

}  // namespace quorvel
