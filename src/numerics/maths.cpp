// The maths choice's names and the name of the platform's maths library.
#include "numerics/maths.hpp"

#if defined(__GLIBC__) || __has_include(<gnu/libc-version.h>)
#include <gnu/libc-version.h>
#define SARVELO_HAVE_GLIBC_VERSION 1
#endif

#include <string>

namespace sarvelo {

const char* maths_name(Maths maths) { return maths == Maths::portable ? "portable" : "system"; }

// The match is exact, case included, so the two spellings maths_name() returns are accepted and
// "System" or an empty name gives nullopt.
std::optional<Maths> parse_maths(std::string_view name) {
  if (name == "system") return Maths::system;
  if (name == "portable") return Maths::portable;
  return std::nullopt;
}

std::string_view maths_library(Maths maths) {
  if (maths == Maths::portable) return "sarvelo portable (correctly rounded)";
#if defined(SARVELO_HAVE_GLIBC_VERSION)
  // The returned view points into this string, so it has to be static: a plain local would be
  // destroyed on return and leave the view dangling.
  static const std::string glibc = std::string("glibc ") + gnu_get_libc_version();
  return glibc;
#elif defined(__MINGW32__)
  // The adjacent literals join at compile time, so this view needs no stored string.
  return "mingw-w64 " __MINGW64_VERSION_STR;
#elif defined(__APPLE__)
  return "Apple libm";
#else
  return "unknown";
#endif
}

}  // namespace sarvelo
