// A request body as it arrives: the limit applies to the bytes received and, for a
// compressed body (gzip, deflate, br), to the bytes it inflates to.
#pragma once
#include <cstddef>
#include <string>

namespace quorvel {

class BodyReader {
 public:
  // `expected` is the announced length, used only to size the buffer.
  BodyReader(std::string content_encoding, size_t limit, size_t expected = 0);

  // Takes the next received bytes. Past the limit it keeps reading and drops them, so that
  // the answer is not lost to a connection reset.
  void feed(const char *data, size_t n);

  enum class Outcome { Ok, TooLarge, Undecodable };
  // Decodes what was received; on Ok `body` holds the plain body.
  Outcome finish(std::string &body);

 private:
  std::string encoding_;
  size_t limit_;
  std::string received_;
  bool over_ = false;
};

}  // namespace quorvel
