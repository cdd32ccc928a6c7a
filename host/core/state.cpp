// short_type_name for the state registry's texts.
#include "state.h"

#include <cxxabi.h>

#include <cstdlib>

namespace quorvel {

std::string short_type_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // Copies the text, because the demangler's malloc buffer is freed next; if demangling fails, the
  // raw name is used.
  std::string name = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  // "a::B" gives "B".
  auto pos = name.rfind("::");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

}  // namespace quorvel
