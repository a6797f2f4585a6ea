// The numbers of the model, written once. Each is the float (or the widened
// float) the box is computed with; its bits are part of the result.
#pragma once

#include <bit>
#include <cstdint>

namespace sarvelo {

// The float 2 pi (bits 0x40C90FDB), and the same value widened to double.
inline constexpr float kTwoPi = 6.2831855f;
inline constexpr double kTwoPiWidened = static_cast<double>(kTwoPi);
static_assert(std::bit_cast<std::uint32_t>(kTwoPi) == 0x40C90FDBu);
static_assert(kTwoPiWidened == 6.2831854820251465);
// The float nearest 4 pi (bits 0x41490FDB).
inline constexpr float kFourPi = 12.566371f;
static_assert(std::bit_cast<std::uint32_t>(kFourPi) == 0x41490FDBu);

// The float nearest 1/(4 pi), bits 0x3DA2F983.
inline constexpr float spectral_prefactor = 0.07957747f;
static_assert(std::bit_cast<std::uint32_t>(spectral_prefactor) == 0x3DA2F983u);
// The float nearest -17/6, widened: not the double nearest -17/6.
inline constexpr double kDensityExponent = static_cast<double>(-2.8333333f);
static_assert(kDensityExponent == -2.8333332538604736);

// Selects the eddy-lifetime form: 1 power law, 2 rational fit.
inline constexpr std::int32_t eddy_lifetime_model = 2;
// Below this argument the rational lifetime is held constant: it grows like
// 1.205 / x towards 0.
inline constexpr float kLifetimeFloor = 0.005f;
// The rational fit (q num / den), q = (x^2 + 1)^(1/6) / x.
inline constexpr float kLifetimeRootExponent = 0.16666667f;
inline constexpr double kLifetimeNum0 = 1.2050983316598936, kLifetimeNum1 = 0.04079766636961979,
                        kLifetimeNum2 = 1.1050803451576134;
inline constexpr double kLifetimeDen1 = 0.04103886513006046, kLifetimeDen2 = 1.1050902034670118;

// Relative tolerance of the cell averages near the origin (bits 0x3B23D70A).
inline constexpr float kCellTolerance = 0.0025f;
static_assert(std::bit_cast<std::uint32_t>(kCellTolerance) == 0x3B23D70Au);
// (pi / S)^2 with S the integral of sinc^2 over [-pi, pi], to five digits: a
// constant tensor then comes back (almost) unchanged.
inline constexpr float kCellNormalisation = 1.22686f;
static_assert(std::bit_cast<std::uint32_t>(kCellNormalisation) == 0x3F9D09C0u);
// Integrand evaluations one cell-average component may spend.
inline constexpr std::int32_t kCellMaxEvaluations = 14000;

// Sweeps of the Jacobi eigen-decomposition before it gives up.
inline constexpr int kJacobiMaxSweeps = 50;

// The minimal-standard uniform generator and its shuffle table.
inline constexpr std::int32_t kGeneratorModulus = 2147483647;  // 2^31 - 1
inline constexpr std::int32_t kGeneratorMultiplier = 16807;
inline constexpr int kShuffleTableSize = 32;
inline constexpr int kGeneratorWarmUpSteps = 8;
inline constexpr double kInverseGeneratorModulus = 1.0 / 2147483647.0;
// Keeps a uniform strictly below 1: floats above this become 0x3F7FFFFE.
inline constexpr double kLargestUniform = 1.0 - 1.2e-7;

}  // namespace sarvelo
