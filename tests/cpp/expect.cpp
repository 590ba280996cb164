/*
 * Compares the outputs of a running test with a text file named after it, or rewrites that file
 * from them in update mode. The constructor picks path and mode and loads the entries, check()
 * claims one entry or only records the output, and the destructor reports the leftovers or writes
 * the file. An ExpectFile must therefore be built and destroyed inside the test body. The test at
 * the end finds files whose test is not registered in the binary.
 */
#include "expect.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace rillow::testing {
namespace {

// A key on one line: backslashes, line breaks and trailing spaces (which
// editors drop) escaped.
std::string escape_key(const std::string& key) {
  std::string out;
  // Ends as the index where the trailing spaces begin: `a b  ` has size 5 and stops at 3, so the
  // inner space stays and the key is written as `a b\s\s`.
  size_t trailing = key.size();
  while (trailing > 0 && key[trailing - 1] == ' ') --trailing;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (i >= trailing) {
      out += "\\s";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string unescape_key(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    // A backslash that ends the line has nothing to escape and is kept. After any other backslash,
    // a character with no special meaning stands for itself, which is how `\\` gives one
    // backslash.
    if (line[i] != '\\' || i + 1 == line.size()) {
      out.push_back(line[i]);
      continue;
    }
    char c = line[++i];
    out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 's' ? ' ' : c);
  }
  return out;
}

constexpr const char* kKeyMark = "== ";
constexpr const char* kIndent = "  ";

}  // namespace

ExpectFile::ExpectFile() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  name_ = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized tests have `/` in their names, which the path would read as a directory.
  for (char& c : name_)
    if (c == '/') c = '-';
  path_ = std::string(RILLOW_SOURCE_DIR) + "/tests/cpp/expect/" + name_ + ".txt";
  const char* env = std::getenv("RILLOW_UPDATE_EXPECT");
  update_ = env != nullptr && std::string(env) == "1";
  // A file that can't be opened yields no lines, so outside update mode each check() fails with
  // the missing-entry message.
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(kKeyMark, 0) == 0) {
      expected_.push_back({unescape_key(line.substr(3)), "", false});
    } else if (line.rfind(kIndent, 0) == 0 && !expected_.empty()) {
      std::string& v = expected_.back().value;
      if (!v.empty()) v += '\n';
      v += line.substr(2);
    }
    // Anything else (the header, blank lines) is commentary.
  }
}

void ExpectFile::check(const std::string& key, const std::string& actual) {
  actual_.push_back({key, actual, true});
  if (update_) return;
  // Cases that share a key take their entries in file order, since a claimed entry is skipped.
  // Claiming comes before the comparison, so a mismatch isn't reported again as an unclaimed
  // entry.
  for (Entry& e : expected_) {
    if (e.used || e.key != key) continue;
    e.used = true;
    EXPECT_EQ(e.value, actual) << "output of `" << key << "` differs from " << path_
                               << " (if the change is meant: scripts/update-expect.sh)";
    return;
  }
  ADD_FAILURE() << "no expected output for `" << key << "` in " << path_
                << " (scripts/update-expect.sh writes it); the output is:\n"
                << actual;
}

ExpectFile::~ExpectFile() {
  if (!update_) {
    if (::testing::Test::HasFatalFailure()) return;  // the cases after it never ran
    for (const Entry& e : expected_)
      if (!e.used)
        ADD_FAILURE() << "entry `" << e.key << "` of " << path_
                      << " belongs to no case (scripts/update-expect.sh removes it)";
    return;
  }
  if (::testing::Test::HasFailure()) {
    ADD_FAILURE() << path_ << " not rewritten: the test failed";
    return;
  }
  // A test that checked nothing gets no file, not one holding just the header.
  if (actual_.empty()) {
    std::remove(path_.c_str());
    return;
  }
  std::ostringstream out;
  out << "# " << name_ << ": the expected output of each case, in the order the\n"
      << "# test checks them. Written by scripts/update-expect.sh (see tests/cpp/expect.hpp).\n";
  for (const Entry& e : actual_) {
    out << '\n' << kKeyMark << escape_key(e.key) << '\n';
    std::istringstream lines(e.value);
    std::string line;
    while (std::getline(lines, line)) out << kIndent << line << '\n';
  }
  std::ofstream file(path_, std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) ADD_FAILURE() << "cannot write " << path_;
}

}  // namespace rillow::testing

namespace rillow::testing {
namespace {

// Every expected file belongs to a test of this binary (a renamed or removed
// test leaves its file behind otherwise).
TEST(ExpectFiles, EachBelongsToATest) {
  std::set<std::string> names;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  // The total counts take in disabled and filtered-out tests, so running a subset doesn't make the
  // other files look orphaned.
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    for (int j = 0; j < suite.total_test_count(); ++j) {
      std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(j)->name();
      for (char& c : name)
        if (c == '/') c = '-';
      names.insert(name + ".txt");
    }
  }
  size_t files = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(RILLOW_SOURCE_DIR) + "/tests/cpp/expect")) {
    ++files;
    std::string file = entry.path().filename().string();
    EXPECT_EQ(names.count(file), 1u) << "tests/cpp/expect/" << file << " belongs to no test";
  }
  // An empty directory would let the loop pass without checking anything.
  EXPECT_GT(files, 0u);
}

}  // namespace
}  // namespace rillow::testing
