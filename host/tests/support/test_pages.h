// Test support: the web test pages (web/tests/e2e/pages), built as the
// browser harness builds them and served on a free loopback port.
#pragma once

#include <filesystem>
#include <string>

#include "support/process.h"

namespace velto::test {

// Builds the pages and serves them; the build folder stays locked for the
// object's lifetime, so tests running in parallel never rebuild it under a
// page that is loading.
class TestPages {
 public:
  explicit TestPages(const std::filesystem::path& logs);
  ~TestPages();
  TestPages(const TestPages&) = delete;
  TestPages& operator=(const TestPages&) = delete;

  bool ready() const { return !port_.empty(); }
  // `page` is a file name in the build, such as "gallery.html".
  std::string url(const std::string& page) const { return "http://127.0.0.1:" + port_ + "/test/" + page; }

 private:
  int lock_fd_ = -1;
  Child child_;
  std::string port_;
};

}  // namespace velto::test
