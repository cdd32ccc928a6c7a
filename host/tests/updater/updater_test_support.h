// Signing with the build's throwaway minisign key (made at configure time) for the
// updater tests, and small file helpers.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qvupdate {

namespace fs = std::filesystem;

inline bool have_test_key() { return std::string(QV_TEST_SECKEY).size() > 0 && fs::exists(QV_TEST_SECKEY); }

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

/// The trusted comment a release of `version` is signed with.
inline std::string release_comment(const std::string& version, const std::string& platform = "linux-x86_64") {
  return "quorvel " + version + " " + platform;
}

/// The .minisig text of `bytes`, signed by `seckey` (legacy: the unhashed "Ed" form) with
/// the trusted comment `comment` (as a release of 0.1.4 unless told).
inline std::string sign(const fs::path& dir, const std::string& bytes, bool legacy = false,
                        const std::string& seckey = QV_TEST_SECKEY,
                        const std::string& comment = release_comment("0.1.4")) {
  fs::path file = dir / "to-sign.bin";
  fs::path sig = dir / "to-sign.bin.minisig";
  write_file(file, bytes);
  fs::remove(sig);
  std::string cmd = "minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " + quoted(seckey) + " -m " +
                    quoted(file.string()) + " -x " + quoted(sig.string()) + " -t " + quoted(comment) + " < /dev/null";
  if (std::system(cmd.c_str()) != 0) return "";
  return read_file(sig);
}

}  // namespace qvupdate
