// Tests that run once per instruction set this machine can run: derive the
// fixture from PerIsa, write TEST_P, and instantiate with SARVELO_PER_ISA.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "numerics/isa.hpp"

namespace sarvelo {

inline void PrintTo(Isa isa, std::ostream* os) { *os << isa_name(isa); }

namespace testing_support {

class PerIsa : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    override_.emplace(GetParam());
    ASSERT_EQ(kernel_isa(), GetParam());
  }
  void TearDown() override { override_.reset(); }

 private:
  std::optional<IsaOverride> override_;
};

inline std::string isa_test_name(const ::testing::TestParamInfo<Isa>& info) {
  return isa_name(info.param);
}

}  // namespace testing_support
}  // namespace sarvelo

#define SARVELO_PER_ISA(fixture)                                                           \
  INSTANTIATE_TEST_SUITE_P(Isa, fixture,                                                   \
                           ::testing::ValuesIn(::sarvelo::available_isas().begin(),        \
                                               ::sarvelo::available_isas().end()),         \
                           ::sarvelo::testing_support::isa_test_name)
