// Identity through the Firebase Auth emulator: token checks (accounts:lookup) and sign-up
// (accounts:signUp). The emulator's tokens are unsigned, so the lookup is the verification.
#pragma once
#include <string>

namespace quorvel {

struct VerifiedUser {
  std::string uid;
  std::string email;
};

class Identity {
 public:
  Identity(std::string host, int port, std::string project);

  // Throws ApiError 401 for a missing, malformed, expired or unknown token.
  VerifiedUser verify(const std::string &bearer_token) const;
  // Creates the account; throws ApiError 409 when the e-mail is in use.
  std::string sign_up(const std::string &email, const std::string &password) const;

  const std::string &project() const { return project_; }

 private:
  std::string host_;
  int port_;
  std::string project_;
};

}  // namespace quorvel
