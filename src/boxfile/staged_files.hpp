// Files written under temporary names in one directory and renamed into place
// only when every one of them is complete, so that a failed or interrupted run
// never leaves a set that looks whole.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sarvelo::boxfile {

class StagedFiles {
 public:
  // Creates `directory` and its missing parents and opens one temporary file
  // per name (".NAME.partial"), so that an unwritable place is reported
  // before any long work. Throws BoxError.
  StagedFiles(std::filesystem::path directory, const std::vector<std::string>& names);
  // Unless commit() succeeded: removes the temporary files and the
  // directories the constructor created.
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // Appends to file `index`. Throws BoxError naming the final file.
  void write(std::size_t index, std::span<const std::byte> bytes);
  // Closes every file, checking that it reached the disk, and renames them in
  // order. The last name marks a complete set (the metadata): an old file of
  // that name is removed first and the new one is renamed last. Throws
  // BoxError.
  void commit();

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  struct File {
    std::filesystem::path temporary;
    std::filesystem::path final;
    std::unique_ptr<std::FILE, Closer> handle;
  };

  // Removes the temporary files and the directories made here.
  void discard() noexcept;

  std::filesystem::path directory_;
  std::vector<std::filesystem::path> created_;  // deepest first
  std::vector<File> files_;
  bool committed_ = false;
};

}  // namespace sarvelo::boxfile
