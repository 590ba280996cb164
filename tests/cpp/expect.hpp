// Expected outputs kept in files beside the tests, one file per test:
// tests/cpp/expect/<Suite>.<Test>.txt. A test hands each case's output to
// its ExpectFile under a key (the case's source); the file holds an entry per
// case, in the order the test checks them:
//
//   == <key>
//     <output line>
//     <output line>
//
// Set RILLOW_UPDATE_EXPECT=1 and the tests write their files from what they
// produce instead of comparing (scripts/update-expect.sh runs them so); then
// `git diff tests/cpp/expect` shows every output that changed, for review.
#pragma once

#include <string>
#include <vector>

namespace rillow::testing {

class ExpectFile {
 public:
  // The file of the test that is running.
  ExpectFile();
  // Reports the entries no case asked for; in update mode writes the file.
  ~ExpectFile();
  ExpectFile(const ExpectFile&) = delete;
  ExpectFile& operator=(const ExpectFile&) = delete;

  // Checks `actual` (lines joined by '\n', none empty) against the file's
  // next entry for `key`; in update mode records it.
  void check(const std::string& key, const std::string& actual);

 private:
  // One `== key` and its output.
  struct Entry {
    std::string key;
    std::string value;
    bool used = false;
  };

  std::string name_;             // <Suite>.<Test>
  std::string path_;             // the file
  bool update_ = false;          // RILLOW_UPDATE_EXPECT=1
  std::vector<Entry> expected_;  // read from the file
  std::vector<Entry> actual_;    // what the test produced, in order
};

}  // namespace rillow::testing
