// Formatting Rust source text with the `rustfmt` found on the PATH.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rillow {

// What became of a call of `rustfmt`.
struct RustfmtResult {
  std::optional<std::string> output;  // the formatted text, when it worked
  bool missing = false;               // no `rustfmt` on the PATH (or no way to run one here)
  std::string failure;                // otherwise, when it did not work: why
};

// Runs `rustfmt --edition EDITION_YEAR --emit stdout` without a shell (the
// program is looked up on the PATH; `edition_year` is "2015", "2018", "2021"
// or "2024"), writes `source` to its standard input and returns what it
// writes to standard output if it exits with status 0. Its standard error is discarded. Only on POSIX systems;
// elsewhere the result is `missing`.
RustfmtResult run_rustfmt(std::string_view source, std::string_view edition_year);

}  // namespace rillow
