// A box written to disk the one way every tool writes it: u.bin, v.bin, w.bin
// and sarvelo.json (every parameter, the sizes, the layout and the SHA-256 of
// each file), under temporary names renamed only when all are complete, and
// never over a box already in the directory unless that is asked for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "generator/memory.hpp"
#include "generator/requested_extent.hpp"
#include "generator/simulation.hpp"
#include "common/statistics.hpp"
#include "formats/box_format.hpp"
#include "pipeline/constrained_box.hpp"
#include "formats/staged_files.hpp"
#include "generator/box_variance.hpp"
#include "pipeline/adjustments.hpp"
#include "formats/host_files.hpp"
#include "pipeline/host_metadata.hpp"
#include "pipeline/kaimal_grid.hpp"
#include "pipeline/load_case.hpp"

namespace sarvelo::boxfile {

struct BoxRequest {
  SimulationParameters parameters;
  std::filesystem::path directory;
  Extent extent = Extent::requested;  // what the data files hold
  int threads = 0;     // worker threads, 0 means all cores; the bits and the metadata do not depend on it
  bool force = false;  // replace a box already in the directory
  // The host files written beside the box files (none by default), their x
  // order and the site; how the turbulence parameters were chosen; and the
  // adjustments of the written samples (none by default), applied to every
  // file alike.
  hosts::HostRequest hosts;
  hosts::Provenance provenance;
  hosts::Adjustments adjustments;
  // The run in load-case terms, when it was so given: the duration and time
  // step behind points_x and length_x, and the host grid, which the host
  // files hold instead of the stated box (the raw files keep it).
  loadcase::LoadCase load_case;
  // The model's one-point moments for the summary, when already known (the
  // boxes of a series share them, whatever the seed); summed otherwise.
  std::optional<ExpectedMoments> expected;
  std::string name;  // the box's name in the metadata, if not empty
  // The command that made the box, recorded in the metadata and as the
  // netCDF files' history, if not empty.
  std::string history;
  // Time series the box must pass through; read and checked before the box
  // is made. Not with adjustments, which would move the samples off them.
  std::optional<ConstraintRequest> constraints;
  // For tests of the commit: see StagingOptions.
  std::function<void(const std::string&)> before_commit_step;
  // Refuse a box whose estimated peak memory exceeds this many bytes; 0: the
  // memory available.
  std::uint64_t max_memory = 0;
  // The maths that makes the bits, recorded in sarvelo.json; the tools'
  // default is portable (the same bits on every platform).
  Maths maths = Maths::portable;
  // Samples the caller gives the writer rather than the library's own for
  // these parameters (edited, from elsewhere, or of unknown origin):
  // recorded as such, and not taken for the generated box by any reader.
  bool user_samples = false;
  // The model of the field. kaimal needs the load-case grid and run, the IEC
  // turbulence (sigma1 and Lambda1 in the provenance) and host formats only;
  // vw_coherence is its v and w coherence.
  loadcase::FieldModel model = loadcase::FieldModel::tensor;
  kaimal::VwCoherence vw_coherence = kaimal::VwCoherence::none;
};

struct ComponentFile {
  std::size_t bytes = 0;
  std::string sha256;
  Statistics statistics;
};

struct WrittenBox {
  std::array<std::int32_t, 3> points{};           // per component, in the files
  std::array<std::int32_t, 3> internal_points{};  // of the box the library made
  std::array<ComponentFile, 3> components;        // u, v, w, as written
  std::vector<std::string> host_files;            // beside them, in writing order
  hosts::AppliedAdjustments adjustments;
  std::optional<ConstraintRecord> constraints;    // when the box was constrained
};

// A box on its way to disk. Construction refuses a directory that already
// holds box files (unless force), creates the directory and opens the
// temporary files, so that a bad place shows before any long work. Dropped
// without commit(), it leaves nothing behind. Throws BoxError.
class BoxWriter {
 public:
  explicit BoxWriter(BoxRequest request);

  // `field` is the internal box as simulate() fills it (field_size floats).
  // Writes the data files and the metadata and renames them into place; call
  // it once. Throws BoxError.
  // With `constraints`, what constraining did goes into the metadata.
  WrittenBox commit(std::span<const float> field, const ConstraintRecord* constraints = nullptr);
  // A Kaimal field on the request's load-case grid instead of a box: the
  // host files hold its samples and sarvelo.json its model section; there
  // are no raw files. Throws BoxError.
  WrittenBox commit_kaimal(loadcase::KaimalSamples samples);

 private:
  // The files of `samples` (what the raw files and, without a grid, the host
  // files hold) and `grid`, the metadata with `model` (and `sizes` in place
  // of the box's, for a Kaimal field), and the commit.
  WrittenBox write_files(WrittenBox box, const std::array<std::span<const float>, 3>& samples,
                         const loadcase::GridSamples* grid, const ConstraintRecord* constraints,
                         const ExpectedMoments& expected, const hosts::MetadataJson& model,
                         const hosts::MetadataJson* sizes = nullptr);

  BoxRequest request_;
  StagedFiles staged_;
};

// The peak memory of writing the request's box: the library's parts (with a
// series' amplitude cache of `cache_bytes`), the buffers its files are
// written from and, for a request with constraints, the covariance and the
// solver for `constraints` (the request's, from prepare_request_constraints).
MemoryEstimate box_memory(const BoxRequest& request, std::uint64_t cache_bytes = 0,
                          const ConstraintSet* constraints = nullptr);

// The request's constraints read and checked (nothing without them); refuses
// them with adjustments. Throws InvalidArgument as prepare_constraints.
std::optional<PreparedConstraints> prepare_request_constraints(const BoxRequest& request);

// Bytes of each of u.bin, v.bin and w.bin for the request.
std::uint64_t component_file_bytes(const BoxRequest& request);

// `sarvelo generate` without its messages: refuses a box beyond the memory
// (request.max_memory, or what is available) before touching the directory,
// opens a BoxWriter, simulates with `options` and commits. Throws BoxError
// for the directory, the files or the memory, and passes on the library's InvalidArgument and FatalError.
WrittenBox generate_box(const BoxRequest& request, const SimulationOptions& options);

// The same box from a series built for request.parameters (all but the seed,
// which is the request's), so that boxes differing only in seed share the
// series' set-up and, when it caches them, its amplitude matrices; with
// `covariances`, constrained boxes share the covariance too (counted in the
// memory whether it is kept or not). The files are those of the overload
// above. request.threads is used only by the constraint solve: the series has
// its own threads.
WrittenBox generate_box(const BoxRequest& request, BoxSeries& series,
                        CovarianceCache* covariances = nullptr);

}  // namespace sarvelo::boxfile
