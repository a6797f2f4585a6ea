// Writing box files safely: the commit interrupted at each of its steps (the
// process ends there, as in a crash), the claim on a directory, links planted
// where the writer works, a replaced set's neighbours and permissions, the
// metadata check every reader uses, and a pool that cannot start its threads.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "formats/box_metadata.hpp"
#include "pipeline/box_writer.hpp"
#include "formats/sha256.hpp"
#include "formats/staged_files.hpp"
#include "formats/staging_journal.hpp"
#include "generator/simulation.hpp"
#include "numerics/thread_pool.hpp"
#include "support/temp_directory.hpp"

namespace sarvelo::boxfile {
namespace {
namespace fs = std::filesystem;

const std::vector<std::string> kNames = {"a.bin", "b.bin", "set.json"};

using testing_support::slurp;
using testing_support::spit;
using testing_support::TempDirectory;

// Writes the set `tag`: each file holds "tag name", so a mixed set shows.
void write_set(const fs::path& directory, const std::string& tag, StagingOptions options = {}) {
  StagedFiles staged(directory, kNames, std::move(options));
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    const std::string text = tag + " " + kNames[i];
    staged.write(i, std::as_bytes(std::span(text.data(), text.size())));
  }
  staged.commit();
}

StagingOptions replacing() {
  StagingOptions options;
  options.replace = true;
  return options;
}

// "old", "new", ... when the directory holds one whole set; "none" when the
// marking file is missing; "mixed" otherwise.
std::string state(const fs::path& directory) {
  if (!fs::exists(directory / kNames.back())) return "none";
  const std::string marker = slurp(directory / kNames.back());
  const std::string tag = marker.substr(0, marker.find(' '));
  for (const std::string& name : kNames)
    if (slurp(directory / name) != tag + " " + name) return "mixed";
  return tag;
}

struct CrashCase {
  const char* step;
  const char* recovered;  // the set the next run finds
};

class CommitCrashTest : public ::testing::TestWithParam<CrashCase> {};

// The process dies before `step`: the directory holds the old set, the new
// one, or (while files are renamed) no set, never a mix that looks whole;
// `sarvelo info`'s recovery finishes a journaled commit and undoes one that
// is not. The box directory is the same directory throughout, and the
// user's file and subdirectory in it stay where they are.
TEST_P(CommitCrashTest, LeavesTheOldSetOrTheNewOneWhole) {
  // Forked where it stands (not run again from the start), so that the
  // child writes into this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  const CrashCase c = GetParam();
  TempDirectory temp;
  const fs::path box = temp.path() / "box";
  write_set(box, "old");
  spit(box / "notes.txt", "mine");
  fs::create_directory(box / "plots");
  struct stat before, after;
  ASSERT_EQ(::stat(box.c_str(), &before), 0);
  StagingOptions options = replacing();
  options.before_step = [&](const std::string& step) {
    if (step == c.step) std::_Exit(3);
  };
  EXPECT_EXIT(
      {
        write_set(box, "new", options);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "");
  const std::string found = state(box);
  EXPECT_TRUE(found == "old" || found == "new" || found == "none") << found;
  EXPECT_TRUE(fs::is_directory(box / "plots"));

  recover_box_directory(box);
  EXPECT_EQ(state(box), c.recovered);
  ASSERT_EQ(::stat(box.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(slurp(box / "notes.txt"), "mine");

  write_set(box, "next", replacing());
  EXPECT_EQ(state(box), "next");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"box"});
  left.clear();
  for (const auto& entry : fs::directory_iterator(box))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.bin", "b.bin", "notes.txt", "plots", "set.json"}));
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, CommitCrashTest,
    ::testing::Values(CrashCase{"synced", "old"}, CrashCase{"journaled", "new"},
                      CrashCase{"removed set.json", "new"}, CrashCase{"renamed a.bin", "new"},
                      CrashCase{"renamed b.bin", "new"}, CrashCase{"renamed set.json", "new"},
                      CrashCase{"installed", "new"}),
    [](const auto& info) {
      std::string name = info.param.step;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(StagedFilesTest, AnInterruptedWriteLeavesTheOldSetAndNoStagedFile) {
  TempDirectory temp;
  const fs::path box = temp.path() / "box";
  write_set(box, "old");
  {
    StagedFiles staged(box, kNames, replacing());
    const std::string text = "half";
    staged.write(0, std::as_bytes(std::span(text.data(), text.size())));
  }  // dropped without commit
  EXPECT_EQ(state(box), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(box), fs::directory_iterator()), 3);
}

TEST(StagedFilesTest, ASecondWriterOfTheSameDirectoryFailsAtOnce) {
  TempDirectory temp;
  const fs::path box = temp.path() / "box";
  StagedFiles first(box, kNames);
  try {
    StagedFiles second(box / ".", kNames, replacing());
    FAIL() << "a second writer was let in";
  } catch (const BoxError& e) {
    EXPECT_NE(std::string(e.what()).find("is being written by another run"), std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(fs::exists(box));  // the first writer's directory is left alone
}

TEST(StagedFilesTest, LinksWhereTheWriterWorksAreNeitherFollowedNorRemoved) {
  TempDirectory temp;
  const fs::path box = temp.path() / "box", victim = temp.path() / "victim.txt";
  spit(victim, "precious");
  fs::create_directory(box);
  for (const char* planted : {".a.bin.partial", ".sarvelo-staging-aaaaaa"})
    fs::create_symlink(victim, box / planted);
  fs::create_symlink(victim, box / "b.bin");  // a replaced name that is a link
  write_set(box, "new", replacing());
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(state(box), "new");
  EXPECT_FALSE(fs::is_symlink(box / "b.bin"));
  EXPECT_TRUE(fs::is_symlink(box / ".a.bin.partial"));
}

// Only a staging directory this tool made (the caller's, with the marker
// naming this box directory) is cleared; one planted by another user, one
// without the marker or with another directory's is left as it is, and a
// run refused for a box in the way clears nothing at all.
TEST(StagedFilesTest, OnlyStagingThisToolMadeIsClearedAndARefusedRunClearsNothing) {
  TempDirectory temp;
  const fs::path box = temp.path() / "box";
  write_set(box, "old");
  const FileDescriptor fd(::open(box.c_str(), O_RDONLY | O_DIRECTORY));
  const auto plant = [&](const std::string& name, const std::string& marker) {
    fs::create_directories(box / name / "sub");
    spit(box / name / "a.bin", "kept");
    if (!marker.empty()) spit(box / name / "marker", marker);
    return box / name;
  };
  const std::string ours = staging_marker(fd.fd);
  std::vector<fs::path> foreign = {plant(".sarvelo-staging-aaaaaa", ""),
                                   plant(".sarvelo-staging-bbbbbb", ours + "x")};
  if (::geteuid() == 0) {
    foreign.push_back(plant(".sarvelo-staging-cccccc", ours));
    for (const auto& entry : fs::recursive_directory_iterator(foreign.back()))
      ASSERT_EQ(::lchown(entry.path().c_str(), 4242, 4242), 0);
    ASSERT_EQ(::lchown(foreign.back().c_str(), 4242, 4242), 0);
  }
  const fs::path left = plant(".sarvelo-staging-dddddd", ours);  // a killed run's, not journaled
  EXPECT_THROW(write_set(box, "refused"), BoxError);
  EXPECT_TRUE(fs::exists(left / "a.bin"));
  write_set(box, "new", replacing());
  EXPECT_EQ(state(box), "new");
  EXPECT_FALSE(fs::exists(left / "a.bin"));  // undone: the staged file
  EXPECT_TRUE(fs::exists(left / "sub"));     // but not what is no staged file
  for (const fs::path& planted : foreign) {
    EXPECT_EQ(slurp(planted / "a.bin"), "kept") << planted;
    EXPECT_TRUE(fs::is_directory(planted / "sub")) << planted;
  }
}

TEST(StagedFilesTest, ADanglingLinkAsTheDirectoryIsRefusedAndKept) {
  TempDirectory temp;
  const fs::path link = temp.path() / "out";
  fs::create_symlink(temp.path() / "nowhere", link);
  EXPECT_THROW(write_set(link, "new"), BoxError);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
}

TEST(StagedFilesTest, ReplacingKeepsNeighboursSubdirectoriesAndPermissions) {
  {
    TempDirectory temp;
    const fs::path box = temp.path() / "box";
    write_set(box, "old");
    spit(box / "notes.txt", "mine");
    fs::create_directory(box / "plots");
    spit(box / "plots" / "u.png", "picture");
    ::chmod((box / "a.bin").c_str(), 0640);
    ::chmod(box.c_str(), 0750);
    struct stat before;
    ASSERT_EQ(::stat(box.c_str(), &before), 0);
    write_set(box, "new", replacing());
    EXPECT_EQ(state(box), "new");
    EXPECT_EQ(slurp(box / "notes.txt"), "mine");
    EXPECT_EQ(slurp(box / "plots" / "u.png"), "picture");
    struct stat st;
    ASSERT_EQ(::stat((box / "a.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(box.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_ino, before.st_ino);  // the same directory, not a new one in its place
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
  }
}

TEST(StagedFilesTest, ChecksumsAreTakenAsTheFilesAreWritten) {
  TempDirectory temp;
  StagedFiles staged(temp.path() / "box", {"x.bin"});
  std::string whole;
  for (int piece = 0; piece < 5; ++piece) {
    const std::string text(1000 + piece, static_cast<char>('a' + piece));
    whole += text;
    staged.write(0, std::as_bytes(std::span(text.data(), text.size())));
  }
  EXPECT_EQ(staged.sha256(0), sha256_hex(std::as_bytes(std::span(whole.data(), whole.size()))));
  staged.commit();
  EXPECT_EQ(slurp(temp.path() / "box" / "x.bin"), whole);
  // FIPS 180-4's two-block example.
  const std::string message = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha256_hex(std::as_bytes(std::span(message.data(), message.size()))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// A box written from the box writer, as text, for the metadata cases.
std::string written_metadata(const fs::path& directory) {
  BoxRequest request;
  request.parameters = {300.0f, 40.0f, 30.0f, 16, 4, 4, false, 0.8f, 12.0f, 3.9f, 7};
  request.directory = directory;
  request.threads = 2;
  generate_box(request, SimulationOptions{});
  return slurp(directory / kMetadataFile);
}

TEST(BoxMetadataTest, AcceptsTheWritersMetadataAndRefusesEveryOtherLayout) {
  using Json = nlohmann::json;
  TempDirectory temp;
  const std::string good = written_metadata(temp.path() / "box");
  const CheckedMetadata checked = check_metadata(good, "m");
  EXPECT_EQ(checked.points, (std::array<std::uint64_t, 3>{16, 4, 4}));
  EXPECT_EQ(checked.bytes, 16u * 4 * 4 * 4);
  EXPECT_EQ(checked.components[2].file, "w.bin");
  const std::uint64_t big = std::uint64_t{1} << 32;
  // Each case: a change to the good metadata, and a word of the message.
  const std::pair<std::function<void(Json&)>, std::string> cases[] = {
      {[](Json& j) { j["points"] = {32, 4, 2}; }, "do not match"},
      {[](Json& j) { j["points"] = {16.5, 4, 4}; }, "positive integers"},
      {[](Json& j) { j["parameters"]["points"] = {16, true, 4}; }, "positive integers"},
      {[](Json& j) { j["format_version"] = 2; }, "not supported"},
      {[](Json& j) { j.erase("format_version"); }, "missing field"},
      {[](Json& j) { j["components"][1]["bytes"] = 255; }, "bytes recorded"},
      {[](Json& j) { j["components"][1]["bytes"] = 256.0; }, "bytes recorded"},
      {[](Json& j) { j["components"][0]["file"] = "../u.bin"; }, "bad file name"},
      {[](Json& j) { j["components"][0]["file"] = ".."; }, "bad file name"},
      {[](Json& j) { j["components"][2]["sha256"] = "zz"; }, "bad sha256"},
      {[](Json& j) { j["components"].erase(2); }, "three components"},
      {[](Json& j) { j["format"] = "other"; }, "not a sarvelo"},
      {[](Json& j) { j["layout"]["byte_order"] = "big-endian"; }, "layout.byte_order"},
      {[](Json& j) { j["extent"] = "all"; }, "extent"},
      {[](Json& j) { j["internal"]["points"] = {16, 4, 4}; }, "do not double"},
      {[&](Json& j) {  // consistent sizes whose product wraps around 64 bits
         j["parameters"]["points"] = j["points"] = {big, big, big};
         j["internal"]["points"] = {big, 2 * big, 2 * big};
       },
       "too large"},
  };
  for (const auto& [change, word] : cases) {
    Json j = Json::parse(good);
    change(j);
    try {
      check_metadata(j.dump(), "m");
      ADD_FAILURE() << "accepted: " << word;
    } catch (const BoxError& e) {
      EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
    }
  }
  for (const std::string& text : {good.substr(0, good.size() / 2), std::string(100000, '[')})
    EXPECT_THROW(check_metadata(text, "m"), BoxError);
}

TEST(ThreadPoolStartTest, APoolGoesOnWithTheThreadsItCouldStart) {
  for (const unsigned granted : {0u, 1u, 3u}) {
    ThreadPool pool(8, [&](unsigned worker) { return worker <= granted; });
    EXPECT_EQ(pool.size(), granted + 1);
    std::vector<std::atomic<int>> runs(100);
    pool.for_each(runs.size(), [&](std::size_t item, unsigned) { ++runs[item]; });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    std::atomic<unsigned> seen{0};
    pool.on_every_worker([&](unsigned) { ++seen; });
    EXPECT_EQ(seen.load(), granted + 1);
  }
  EXPECT_EQ(resolve_thread_count(100000000), kMaxThreads);
  EXPECT_GE(resolve_thread_count(0), 1u);
  EXPECT_LE(resolve_thread_count(0), available_cores());
}

}  // namespace
}  // namespace sarvelo::boxfile
