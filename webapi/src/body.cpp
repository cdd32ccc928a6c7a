// Compressed bodies are kept as received and inflated twice: once only counting, so that a
// small body inflating past the limit is refused without holding what it inflates to, and
// once into the body.
#include "body.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>

namespace quorvel {

namespace {

using Sink = std::function<void(const char *, size_t)>;
using Outcome = BodyReader::Outcome;
// Output buffer size for both decoders. It sits on the stack, so inflating needs 64 KiB at a time
// however large the result is.
constexpr size_t kChunk = 64 * 1024;

// gzip or zlib streams (the header tells which), one after another until the input ends.
Outcome inflate_zlib(const std::string &in, size_t limit, const Sink &sink) {
  z_stream z{};
  // 15 is the largest window and the added 32 turns on header detection for gzip and zlib. Raw
  // deflate data without a zlib header therefore ends as Undecodable.
  if (inflateInit2(&z, 15 + 32) != Z_OK) return Outcome::Undecodable;
  std::unique_ptr<z_stream, int (*)(z_stream *)> guard(&z, inflateEnd);
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char out[kChunk];
  size_t total = 0;
  while (true) {
    z.next_out = reinterpret_cast<Bytef *>(out);
    z.avail_out = kChunk;
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return Outcome::Undecodable;
    size_t n = kChunk - z.avail_out;
    total += n;
    // Checked before the sink runs, so the sink never gets a chunk that crosses the limit. With a
    // limit of 100000, a first full chunk of 65536 passes on and a second one makes 131072 and
    // stops here.
    if (total > limit) return Outcome::TooLarge;
    if (n) sink(out, n);
    if (rc == Z_STREAM_END) {
      if (z.avail_in == 0) return Outcome::Ok;
      // Bytes left after a stream's end must start another stream; trailing junk fails as a bad
      // header. `total` is not reset, so the limit covers all the streams together.
      if (inflateReset(&z) != Z_OK) return Outcome::Undecodable;
      continue;
    }
    // No progress with all input taken: the stream stops short.
    if (n == 0 && z.avail_in == 0) return Outcome::Undecodable;
    if (rc == Z_BUF_ERROR && n == 0) return Outcome::Undecodable;
  }
}

// Same contract as inflate_zlib, which lets finish pick either through one pointer. A brotli body
// is a single stream, so bytes left over after its end make it Undecodable.
Outcome inflate_brotli(const std::string &in, size_t limit, const Sink &sink) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState *)> d(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!d) return Outcome::Undecodable;
  const uint8_t *next_in = reinterpret_cast<const uint8_t *>(in.data());
  size_t avail_in = in.size(), total = 0;
  uint8_t out[kChunk];
  while (true) {
    uint8_t *next_out = out;
    size_t avail_out = kChunk;
    auto rc = BrotliDecoderDecompressStream(d.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    size_t n = kChunk - avail_out;
    total += n;
    if (total > limit) return Outcome::TooLarge;
    if (n) sink(reinterpret_cast<const char *>(out), n);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? Outcome::Ok : Outcome::Undecodable;
    // The whole input was handed over at the first call, so only a full output buffer is a reason
    // to go round again. A request for more input means the body was cut off.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return Outcome::Undecodable;  // an error, or input that stops short
  }
}

// Trims and lowercases so the comparisons in finish can be exact: " GZIP " becomes "gzip". The
// lambdas take unsigned char because the ctype functions are undefined for negative values.
std::string normalized(std::string s) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

BodyReader::BodyReader(std::string content_encoding, size_t limit, size_t expected)
    : encoding_(normalized(std::move(content_encoding))), limit_(limit) {
  // An announced length above the limit reserves nothing, so a header alone cannot cause a large
  // allocation.
  if (expected <= limit) received_.reserve(expected);
}

void BodyReader::feed(const char *data, size_t n) {
  if (over_) return;
  // `received_` never grows past `limit_`, so the subtraction cannot wrap, while adding the sizes
  // could. With a limit of 10 and 8 bytes held, 2 more fit and 3 more set `over_`.
  if (n > limit_ - received_.size()) {
    over_ = true;
    // Swapping with an empty string gives the memory back at once; clear() would keep the
    // capacity.
    std::string().swap(received_);
    return;
  }
  received_.append(data, n);
}

BodyReader::Outcome BodyReader::finish(std::string &body) {
  if (over_) return Outcome::TooLarge;
  // An empty body is Ok under any encoding name, even an unknown one.
  if (received_.empty() || encoding_.empty() || encoding_ == "identity") {
    body = std::move(received_);
    return Outcome::Ok;
  }
  auto decode = encoding_ == "br" ? inflate_brotli
                : (encoding_ == "gzip" || encoding_ == "x-gzip" || encoding_ == "deflate") ? inflate_zlib
                                                                                            : nullptr;
  if (!decode) return Outcome::Undecodable;
  size_t size = 0;
  // The counting pass makes every check, including the limit, before `body` is touched. Its total
  // then sizes the buffer exactly for the second pass over the same bytes.
  Outcome counted = decode(received_, limit_, [&](const char *, size_t n) { size += n; });
  if (counted != Outcome::Ok) return counted;
  body.clear();
  body.reserve(size);
  decode(received_, limit_, [&](const char *d, size_t n) { body.append(d, n); });
  std::string().swap(received_);
  return Outcome::Ok;
}

}  // namespace quorvel
