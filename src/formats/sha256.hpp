// SHA-256 (OpenSSL's libcrypto, which uses the processor's SHA instructions
// where it has them) as lowercase hexadecimal: box checksums for the tools and
// whole-box checks in the tests.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

namespace sarvelo::boxfile {

// SHA-256 of bytes fed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::span<const std::byte> bytes);
  // Lowercase hexadecimal; call once.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

std::string sha256_hex(std::span<const std::byte> bytes);

}  // namespace sarvelo::boxfile
