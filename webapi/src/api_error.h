// The one error type handlers throw; the router turns it into the JSON error envelope.
#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace quorvel {

using Json = nlohmann::ordered_json;

struct ApiError : std::runtime_error {
  int status;
  Json data;
  ApiError(int status, const std::string &sentence, Json data = Json::object())
      : std::runtime_error(sentence), status(status), data(std::move(data)) {}
};

inline ApiError bad_request(const std::string &sentence) { return {400, sentence}; }
inline ApiError not_found(const std::string &sentence) { return {404, sentence}; }
inline ApiError conflict(const std::string &sentence, Json data = Json::object()) {
  return {409, sentence, std::move(data)};
}

}  // namespace quorvel
