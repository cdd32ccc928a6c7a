// qv-embed: the build-time generator that compiles a flavour in. It walks the asset
// folders (an earlier folder wins for a path held twice), Brotli-compresses every file
// into one blob, hashes (SHA-256) every script file and each page's inline scripts,
// writes the nonce placeholders into the pages' <script>/<style> tags, merges the
// configuration with an optional JSON merge patch, and writes C++ sources defining
// quorvel::flavour_<name>() and compiled_flavour(). Outputs are rewritten only when
// their content changes. Run by quorvel_add_flavour() (host/cmake/QuorvelFlavour.cmake).
//
// qv-embed --name N --config F [--patch F] --out DIR [--quality Q] --dir D [--dir D...]
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mime.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kScriptPlaceholder = "%QV_SCRIPT_NONCE%";
constexpr const char* kStylePlaceholder = "%QV_STYLE_NONCE%";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_if_changed(const fs::path& p, const std::string& content) {
  std::error_code ec;
  if (fs::exists(p, ec)) {
    try {
      if (read_file(p) == content) return;
    } catch (...) {
    }
  }
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Position of the ">" that ends the start tag beginning at `from`, quotes respected.
std::size_t tag_end(const std::string& html, std::size_t from) {
  char quote = 0;
  for (std::size_t i = from; i < html.size(); ++i) {
    char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string::npos;
}

bool has_attribute(const std::string& tag, const std::string& name) {
  std::string t = lower(tag);
  for (std::size_t pos = t.find(name); pos != std::string::npos; pos = t.find(name, pos + 1)) {
    char before = pos ? t[pos - 1] : ' ';
    std::size_t after = pos + name.size();
    while (after < t.size() && (t[after] == ' ' || t[after] == '\t' || t[after] == '\n')) ++after;
    bool boundary = before == ' ' || before == '\t' || before == '\n' || before == '\r';
    if (boundary && (after >= t.size() || t[after] == '=' || t[after] == '>' || t[after] == ' ' || t[after] == '/'))
      return true;
  }
  return false;
}

// Writes the nonce placeholders into <script>/<style> start tags that have none, and
// collects the hashes of inline scripts (exact bytes between the tags).
std::string prepare_page(const std::string& html, std::vector<std::string>& inline_hashes) {
  std::string out;
  std::string low = lower(html);
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t next = low.find('<', i);
    if (next == std::string::npos) {
      out.append(html, i, std::string::npos);
      break;
    }
    out.append(html, i, next - i);
    std::string kind;
    for (const char* k : {"script", "style"}) {
      std::size_t len = std::char_traits<char>::length(k);
      if (low.compare(next + 1, len, k) == 0) {
        char c = next + 1 + len < low.size() ? low[next + 1 + len] : '>';
        if (c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/') kind = k;
      }
    }
    if (kind.empty()) {
      out += html[next];
      i = next + 1;
      continue;
    }
    std::size_t end = tag_end(html, next);
    if (end == std::string::npos) {
      out.append(html, next, std::string::npos);
      break;
    }
    std::string tag = html.substr(next, end - next + 1);
    std::string inside = tag.substr(1 + kind.size());
    if (!has_attribute(inside, "nonce"))
      tag = "<" + html.substr(next + 1, kind.size()) + " nonce=\"" +
            (kind == "script" ? kScriptPlaceholder : kStylePlaceholder) + "\"" + inside;
    out += tag;
    std::size_t close = low.find("</" + kind, end + 1);
    if (close == std::string::npos) close = html.size();
    std::string body = html.substr(end + 1, close - end - 1);
    if (kind == "script" && !has_attribute(inside, "src")) inline_hashes.push_back(sha256_source(body));
    out += body;
    i = close;
  }
  return out;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string byte_array(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    out += std::to_string(static_cast<unsigned char>(s[i]));
    out += ',';
    if (i % 24 == 23) out += '\n';
  }
  return out + "0";
}

struct File {
  std::string path;
  fs::path source;
};

}  // namespace

int main(int argc, char** argv) {
  std::string name, config_file, patch_file, out_dir;
  int quality = 9;
  std::vector<fs::path> dirs;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--name") name = v;
    else if (a == "--config") config_file = v;
    else if (a == "--patch") patch_file = v;
    else if (a == "--out") out_dir = v;
    else if (a == "--quality") quality = std::stoi(v);
    else if (a == "--dir") dirs.emplace_back(v);
    else {
      std::cerr << "qv-embed: unknown option " << a << "\n";
      return 2;
    }
  }
  if (name.empty() || config_file.empty() || out_dir.empty() || dirs.empty()) {
    std::cerr << "usage: qv-embed --name N --config F [--patch F] --out DIR [--quality Q] --dir D...\n";
    return 2;
  }
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    nlohmann::json config = nlohmann::json::parse(read_file(config_file));
    if (!patch_file.empty()) config.merge_patch(nlohmann::json::parse(read_file(patch_file)));
    // ordered output is not needed: the loader reads the CSP as an ordered list
    const std::string config_text = config.dump(2);

    std::map<std::string, File> files;
    for (const auto& d : dirs) {
      if (!fs::is_directory(d)) throw std::runtime_error("not a folder: " + d.string());
      for (auto it = fs::recursive_directory_iterator(d, fs::directory_options::follow_directory_symlink);
           it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        std::string rel = "/" + fs::relative(it->path(), d).generic_string();
        files.emplace(rel, File{rel, it->path()});  // first folder wins
      }
    }

    std::string blob;
    std::ostringstream table, hashes_decl;
    std::vector<std::string> script_hashes;
    std::size_t index = 0, page_index = 0;
    std::ostringstream inline_arrays;
    for (const auto& [path, f] : files) {
      std::string bytes = read_file(f.source);
      std::string mime = quorvel::mime_for_path(path);
      bool is_html = mime == "text/html";
      std::vector<std::string> inline_hashes;
      if (is_html) bytes = prepare_page(bytes, inline_hashes);
      if (mime == "text/javascript") script_hashes.push_back(sha256_source(bytes));
      std::size_t zlen = BrotliEncoderMaxCompressedSize(bytes.size());
      if (zlen == 0) zlen = bytes.size() + 1024;
      std::string z(zlen, '\0');
      if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                 reinterpret_cast<const uint8_t*>(bytes.data()), &zlen,
                                 reinterpret_cast<uint8_t*>(z.data())))
        throw std::runtime_error("brotli failed on " + path);
      z.resize(zlen);
      std::string inline_ref = "nullptr";
      if (!inline_hashes.empty()) {
        inline_ref = "kInline" + std::to_string(page_index++);
        inline_arrays << "const char* const " << inline_ref << "[] = {";
        for (const auto& h : inline_hashes) inline_arrays << c_string(h) << ", ";
        inline_arrays << "};\n";
      }
      table << "  {" << c_string(path) << ", " << c_string(mime) << ", " << blob.size() << "u, " << z.size() << "u, "
            << bytes.size() << "u, " << (is_html ? "true" : "false") << ", " << inline_ref << ", "
            << inline_hashes.size() << "u},\n";
      blob += z;
      while (blob.size() % 8) blob += '\0';
      ++index;
    }

    fs::create_directories(out_dir);
    const fs::path bin = fs::absolute(fs::path(out_dir) / ("assets_" + name + ".bin"));
    write_if_changed(bin, blob);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);

    if (bin.string().find_first_of("\"\\\n") != std::string::npos)
      throw std::runtime_error("the build folder path must not hold quotes or backslashes");
    const std::string sym = "qv_assets_" + name;
    std::ostringstream cpp;
    cpp << "// Generated by qv-embed for the flavour \"" << name << "\"; do not edit.\n"
        << "// blob sha256 " << hex << "\n"
        << "#include \"flavour.h\"\n\n"
        << "__asm__(\".section .rodata\\n.balign 16\\n.global " << sym << "_start\\n" << sym << "_start:\\n.incbin "
        << "\\\"" << bin.string() << "\\\"\\n.global "
        << sym << "_end\\n" << sym << "_end:\\n.byte 0\\n.previous\\n\");\n"
        << "extern \"C\" const unsigned char " << sym << "_start[];\n"
        << "extern \"C\" const unsigned char " << sym << "_end[];\n\n"
        << "namespace quorvel {\nnamespace {\n"
        << "const char kConfig[] = {" << byte_array(config_text) << "};\n"
        << inline_arrays.str() << "const EmbeddedAsset kFiles[] = {\n"
        << table.str() << "  {nullptr, nullptr, 0u, 0u, 0u, false, nullptr, 0u}};\n"
        << "const char* const kScriptHashes[] = {";
    for (const auto& h : script_hashes) cpp << c_string(h) << ",\n";
    cpp << "nullptr};\n"
        << "}  // namespace\n\n"
        << "const Flavour& flavour_" << name << "() {\n"
        << "  static const EmbeddedAssets assets{kFiles, " << index << "u, " << sym << "_start, "
        << "static_cast<std::size_t>(" << sym << "_end - " << sym << "_start), kScriptHashes, "
        << script_hashes.size() << "u};\n"
        << "  static const Flavour flavour{\"" << name << "\", std::string_view(kConfig, " << config_text.size()
        << "u), &assets};\n"
        << "  return flavour;\n}\n\n}  // namespace quorvel\n";
    write_if_changed(fs::path(out_dir) / ("flavour_" + name + ".cpp"), cpp.str());
    write_if_changed(fs::path(out_dir) / ("flavour_" + name + "_entry.cpp"),
                     "// Generated by qv-embed; do not edit.\n#include \"flavour.h\"\n\n"
                     "namespace quorvel {\nconst Flavour& flavour_" + name + "();\n"
                     "const Flavour& compiled_flavour() { return flavour_" + name + "(); }\n}  // namespace quorvel\n");
    std::cout << "qv-embed: " << name << ": " << index << " files, " << script_hashes.size() << " scripts, "
              << blob.size() << " bytes\n";
  } catch (const std::exception& e) {
    std::cerr << "qv-embed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
