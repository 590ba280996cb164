// Round-trips Rust files through the lexer, the statement parser and the
// printer: for each file, lex it, parse everything after its leading inner
// attributes as statements, print the tree and compare token by token (text,
// kind, spacing, delimiters and spans) with what was lexed.
//
//   rillow-roundtrip [-v] FILE...
//
// Prints one line per file that does not round-trip, then a summary; exits 1
// if any file failed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/lexer.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"

namespace {

using namespace rillow;

std::string where(const SourceMap& map, Span s) {
  auto loc = map.loc(s);
  if (!loc) return "end of input";
  return std::to_string(loc->line) + ":" + std::to_string(loc->col);
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-v") {
      verbose = true;
    } else if (a == "-h" || a == "--help") {
      std::cout << "usage: rillow-roundtrip [-v] FILE...\n";
      return 0;
    } else {
      files.push_back(a);
    }
  }
  size_t total_files = 0, exact = 0, lex_failed = 0, parse_failed = 0, mismatched = 0;
  size_t total_tokens = 0;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << path << ": cannot read\n";
      return 2;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    std::string src = buf.str();
    ++total_files;
    SourceMap map;
    LexOutcome lexed = lex(src, map);
    if (!lexed.ok()) {
      ++lex_failed;
      std::cout << "LEX   " << path << ":" << lexed.error->loc.line << ":" << lexed.error->loc.col
                << ": " << lexed.error->message << "\n";
      continue;
    }
    const TokenStream& ts = lexed.tokens;
    // Skip leading inner attributes: `#` `!` `[...]`.
    size_t b = 0;
    while (b + 2 < ts.size() && ts[b].is_punct('#') && ts[b + 1].is_punct('!') &&
           ts[b + 2].is_open(Delimiter::Bracket)) {
      b = ts.tree_end(b + 2);
    }
    TokenStream body = ts.slice(b, ts.size());
    total_tokens += body.size();
    Tree tree;
    ParseOutcome parsed = parse_stmts(tree, body);
    if (!parsed.ok()) {
      ++parse_failed;
      std::cout << "PARSE " << path << ":" << where(map, parsed.error->start) << ": "
                << parsed.error->message << "\n";
      continue;
    }
    TokenStream printed = tree.print(parsed.node);
    bool same = printed.size() == body.size();
    size_t at = 0;
    for (; same && at < body.size(); ++at) {
      if (!same_token(printed[at], body[at])) same = false;
    }
    if (!same) {
      ++mismatched;
      std::cout << "DIFF  " << path << ": printed " << printed.size() << " tokens, lexed "
                << body.size();
      if (at > 0 && at <= body.size()) std::cout << ", first difference near " << where(map, body[at - 1].span);
      std::cout << "\n";
      continue;
    }
    ++exact;
    if (verbose) std::cout << "OK    " << path << "\n";
  }
  std::cout << "files: " << total_files << ", tokens: " << total_tokens << ", exact: " << exact
            << ", lex errors: " << lex_failed << ", parse errors: " << parse_failed
            << ", mismatches: " << mismatched << "\n";
  return exact == total_files ? 0 : 1;
}
