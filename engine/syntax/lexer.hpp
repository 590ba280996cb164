// Lexer: Rust source text to the token model, as rustc hands it to a proc
// macro (comments dropped, doc comments as `#[doc = "..."]` attributes,
// lifetimes as a joint `'` followed by an identifier, groups balanced).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/token.hpp"

namespace rillow {

// 1-based line and column (columns count characters, not bytes).
struct SpanLoc {
  uint32_t line = 0;
  uint32_t col = 0;
};

// Owns the spans the lexer creates: span id i (i > 0) is the token at
// starts_[i], which ends just before ends_[i]; id 0 is the call site, which
// has no location.
class SourceMap {
 public:
  SourceMap() {
    starts_.push_back(SpanLoc{});
    ends_.push_back(SpanLoc{});
  }
  // A fresh span for a token from `start` to just before `end`.
  Span add(SpanLoc start, SpanLoc end) {
    starts_.push_back(start);
    ends_.push_back(end);
    return Span{static_cast<uint32_t>(starts_.size() - 1)};
  }
  // Where a span starts (the empty span of an End edge: just past its
  // token), or nullopt for the call site / unknown ids.
  std::optional<SpanLoc> loc(Span s) const {
    size_t id = s.id;
    if (id == 0 || id >= starts_.size()) return std::nullopt;
    switch (s.part()) {
      case SpanEdge::Whole:
        return starts_[id];
      case SpanEdge::End:
        return ends_[id];
      case SpanEdge::EndAtLineBreak:
        if (id + 1 < starts_.size() && starts_[id + 1].line == ends_[id].line)
          return starts_[id + 1];
        return ends_[id];
    }
    return std::nullopt;
  }

 private:
  std::vector<SpanLoc> starts_;
  std::vector<SpanLoc> ends_;
};

// The Rust edition whose lexical rules apply. Later editions reserve forms
// that earlier ones read as several tokens: 2021 the prefixes `ident#`,
// `ident"..."`, `ident'x'` and `'ident#`, and gives meaning to raw lifetimes
// (`'r#a`) and C strings (`c"..."`); 2024 the guarded strings (`#"..."#`) and
// `##`.
enum class Edition : uint8_t { Rust2015, Rust2018, Rust2021, Rust2024 };

// Whether the text may write invisible groups, which rustc's source text has
// no token for: a proc macro meets one where a `macro_rules!` fragment
// (`$e:expr`, ...) was substituted. `Bracketed` reads U+27E6 and U+27E7,
// the white square brackets in which rillow-expand prints such a group, as
// its delimiters.
enum class InvisibleGroups : uint8_t { Unwritten, Bracketed };
inline constexpr uint32_t kInvisibleOpen = 0x27e6;
inline constexpr uint32_t kInvisibleClose = 0x27e7;

// The edition named "2015", "2018", "2021" or "2024", or nullopt.
std::optional<Edition> edition_from_name(std::string_view name);

struct LexError {
  std::string message;
  SpanLoc loc;
};

struct LexOutcome {
  TokenStream tokens;
  std::optional<LexError> error;
  bool ok() const { return !error.has_value(); }
};

// Lexes `src` as rustc does in `edition`. Every token gets a fresh span in
// `map` (a group's Open gets the position of its opening delimiter, its Close
// that of the closing one).
LexOutcome lex(std::string_view src, SourceMap& map, Edition edition = Edition::Rust2021,
               InvisibleGroups invisible = InvisibleGroups::Unwritten);
// Lexes `src` with every token at the call site (for templates and tests).
LexOutcome lex(std::string_view src, Edition edition = Edition::Rust2021);
// `s` as rustc reads source text: every CR LF becomes LF, in one pass (so
// CR CR LF leaves CR LF), the text the lexer gives a literal.
std::string normalize_newlines(std::string_view s);

}  // namespace rillow
