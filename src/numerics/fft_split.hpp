// The split step of the real 3-D transform, one frequency pair at a time:
// combines (inverse) or separates (forward) the spectra of the even and odd
// samples along the third axis. Shared by rlft3 and the fast kernels, so both
// round every value alike.
//
// Internal linkage on purpose: the kernel files are compiled once more with
// AVX2, and no copy compiled there may stand in for the baseline one.
#pragma once

namespace sarvelo {
namespace {

// Frequency 0 with its partner (A, B) in the Nyquist plane. c1 = 1/2 and
// c2 = -direction / 2.
inline void split_nyquist_pair(float& a, float& b, float& A, float& B, float c1, float c2) {
  const float own_re = a, own_im = b, partner_re = A, partner_im = B;
  const float h1r = c1 * (own_re + partner_re);
  const float h1i = c1 * (own_im - partner_im);
  const float h2i = c2 * (own_re - partner_re);
  const float h2r = -(c2 * (own_im + partner_im));
  a = h1r + h2r;
  b = h1i + h2i;
  A = h1r - h2r;
  B = h2i - h1i;
}

// Frequency f3 > 0 with its partner n3/2 - f3 at the mirrored (i1, i2), under
// the twiddle (wr, wi). All four reads come first: at f3 = n3/4 the partner
// may be the same element, and then the partner's stores are the ones kept.
inline void split_pair(float& a, float& b, float& A, float& B, float c1, float c2, double wr,
                       double wi) {
  const float own_re = a, own_im = b, partner_re = A, partner_im = B;
  const float h1r = c1 * (own_re + partner_re);
  const float h1i = c1 * (own_im - partner_im);
  const float h2i = c2 * (own_re - partner_re);
  const float h2r = -(c2 * (own_im + partner_im));
  // Widened to double, evaluated left to right, rounded once per store.
  const double wide_h1r = h1r, wide_h1i = h1i, wide_h2r = h2r, wide_h2i = h2i;
  a = static_cast<float>(wide_h1r + wide_h2r * wr - wide_h2i * wi);
  b = static_cast<float>(wide_h1i + wide_h2i * wr + wide_h2r * wi);
  A = static_cast<float>(wide_h1r - wide_h2r * wr + wide_h2i * wi);
  B = static_cast<float>(wide_h2i * wr - wide_h1i + wide_h2r * wi);
}

}  // namespace
}  // namespace sarvelo
