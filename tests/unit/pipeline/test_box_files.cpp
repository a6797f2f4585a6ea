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

StagingOptions replacing(bool exchange = true) {
  StagingOptions options;
  options.replace = true;
  options.allow_exchange = exchange;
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
  bool exchange;
};

class CommitCrashTest : public ::testing::TestWithParam<CrashCase> {};

// The process dies before `step`: the directory holds the old set or the new
// one, never a mix (the fallback may show no set, never a wrong one); the
// user's file beside it survives; and the next run finds the directory free
// and leaves no staging behind.
TEST_P(CommitCrashTest, LeavesTheOldSetOrTheNewOneWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CrashCase c = GetParam();
  TempDirectory temp;
  const fs::path box = temp.path() / "box";
  write_set(box, "old");
  spit(box / "notes.txt", "mine");
  StagingOptions options;
  options.replace = true;
  options.allow_exchange = c.exchange;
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
  if (c.exchange)
    EXPECT_TRUE(found == "old" || found == "new") << found;
  else
    EXPECT_TRUE(found == "old" || found == "new" || found == "none") << found;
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
  EXPECT_EQ(left, (std::vector<std::string>{"a.bin", "b.bin", "notes.txt", "set.json"}));
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, CommitCrashTest,
    ::testing::Values(CrashCase{"synced", true}, CrashCase{"linked", true},
                      CrashCase{"exchanged", true}, CrashCase{"moved", true},
                      CrashCase{"synced", false}, CrashCase{"removed set.json", false},
                      CrashCase{"renamed a.bin", false}, CrashCase{"renamed b.bin", false},
                      CrashCase{"renamed set.json", false}),
    [](const auto& info) {
      std::string name = std::string(info.param.step) + (info.param.exchange ? "_exchange" : "_fallback");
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

TEST(StagedFilesTest, ADanglingLinkAsTheDirectoryIsRefusedAndKept) {
  TempDirectory temp;
  const fs::path link = temp.path() / "out";
  fs::create_symlink(temp.path() / "nowhere", link);
  EXPECT_THROW(write_set(link, "new"), BoxError);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_FALSE(fs::exists(temp.path() / "nowhere"));
}

TEST(StagedFilesTest, ReplacingKeepsNeighboursSubdirectoriesAndPermissions) {
  for (const bool exchange : {true, false}) {
    TempDirectory temp;
    const fs::path box = temp.path() / "box";
    write_set(box, "old");
    spit(box / "notes.txt", "mine");
    fs::create_directory(box / "plots");
    spit(box / "plots" / "u.png", "picture");
    ::chmod((box / "a.bin").c_str(), 0640);
    ::chmod(box.c_str(), 0750);
    write_set(box, "new", replacing(exchange));
    EXPECT_EQ(state(box), "new");
    EXPECT_EQ(slurp(box / "notes.txt"), "mine");
    EXPECT_EQ(slurp(box / "plots" / "u.png"), "picture");
    struct stat st;
    ASSERT_EQ(::stat((box / "a.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << exchange;
    ASSERT_EQ(::stat(box.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << exchange;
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
