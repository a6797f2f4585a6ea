// Kaimal wind fields: a time series of u, v and w at every point of a
// lateral grid, with the IEC Kaimal spectra and exponential coherence.
//
// At each frequency f_m = m / (time_steps dt), m = 1 .. time_steps / 2 - 1,
// the complex amplitudes of a component over the grid are a Gaussian field
// with covariance S_k(f_m) df Coh(r, f_m). A coherent component is drawn
// exactly by circulant embedding (kaimal/embedding.hpp): one 2-D FFT of
// normals weighted by the square roots of the embedding's eigenvalues gives
// two independent fields with the covariance, the real and imaginary parts
// of the amplitudes. An incoherent component draws each point's amplitudes
// on its own. An inverse real FFT in time per point (the library's own, in
// single precision) then gives the series: zero mean (no f = 0 term, nor a
// Nyquist term), periodic over time_steps dt.
//
// Precision: spectra, eigenvalues, normals and the lateral FFT in double;
// the amplitudes are rounded to float once, before the time transform.
// Every frequency and every point is an item of its own with its own
// numbers, so the bits are the same for every thread count.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kaimal/embedding.hpp"
#include "kaimal/kaimal_model.hpp"

namespace sarvelo::kaimal {

struct KaimalReport {
  EmbeddingSize minimal_embedding;  // for this grid
  EmbeddingSize largest_embedding;  // the largest any frequency needed
  std::int32_t cut_off_frequencies = 0;  // frequencies on the cut-off embedding
  // The most negative eigenvalue set to zero, relative to the largest of its
  // frequency (at most kNegligibleEigenvalue): 0 if none.
  double largest_dropped_eigenvalue = 0.0;
  std::array<double, 3> expected_variances{};  // (m/s)^2, u v w (expected_variances)
};

// Fills `field` (field_size(inputs) floats) with components u, v, w one after
// the other, each time_steps x points_y x points_z, time slowest and z
// fastest: the value at step t, point (iy, iz) at (t points_y + iy) points_z
// + iz. threads: 0 for all cores, else 1 to kMaxThreads. Throws InvalidInput
// (inputs, threads, a field of the wrong size) and FatalError if a value is
// not finite or a covariance cannot be embedded.
KaimalReport generate_kaimal(const KaimalInputs& inputs, std::span<float> field, int threads);

// One component alone (0, 1, 2 for u, v, w), time_steps x points_y x
// points_z floats: the same bits as that component of generate_kaimal, with a
// third of the memory. A coherent component repeats the eigenvalues of the
// embedding, which the three share in generate_kaimal.
KaimalReport generate_kaimal_component(const KaimalInputs& inputs, int component,
                                       std::span<float> series, int threads);

// Throws InvalidInput as validate(), and ("dy" or "dz") for a grid so fine
// against the lowest frequency's coherence that its cut-off embedding would
// exceed kMaxEmbeddingPoints where the minimal one does not hold it: what
// the generator would refuse at that frequency, found before any work.
void check_embedding(const KaimalInputs& inputs);

// Bytes the generator holds beside the field at its peak: the embedding work
// space of the threads, which start on the lowest frequencies (each thread's
// buffers and geometries for the cut-off embedding of its first pair, taken
// as needed), or the time transform's series, whichever is larger. An upper
// bound: pairs that fit the minimal embedding need less. threads as for
// generate_kaimal; inputs validated.
std::uint64_t kaimal_work_bytes(const KaimalInputs& inputs, int threads);

}  // namespace sarvelo::kaimal
