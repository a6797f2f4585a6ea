/*
 * Reads a tab-separated file under SARVELO_TEST_DATA_DIR into rows of text fields and throws when
 * it cannot be opened; turning the fields into numbers is left to the callers.
 */
#include "support/reference_data.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sarvelo::testdata {

std::vector<std::vector<std::string>> read_reference_rows(const std::string& file_name) {
  const std::string path = std::string(SARVELO_TEST_DATA_DIR) + "/" + file_name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open reference file " + path);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream fields_in(line);
    // An empty field between two tabs is kept, so column numbers hold.
    for (std::string field; std::getline(fields_in, field, '\t');) fields.push_back(field);
    rows.push_back(std::move(fields));
  }
  return rows;
}

}  // namespace sarvelo::testdata
