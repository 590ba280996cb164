// rillow-expand: shows what a `stream!` / `try_stream!` body expands to, or
// with --fn what the function of a `stream_fn!` / `try_stream_fn!` becomes.
//
//   rillow-expand [--try] [--fn] [--raw] [--crate PATH] [--loose | --pretty | --spans]
//                 [--edition YEAR] [--invisible-groups] [--error-format json] [FILE]
//
// Reads Rust source text from FILE or standard input, runs the expansion
// engine on it and prints the resulting tokens on one line, or laid out as
// Rust with --pretty.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "expand.hpp"
#include "pretty.hpp"
#include "rustfmt.hpp"
#include "stream_fn.hpp"
#include "syntax/lexer.hpp"
#include "syntax/token.hpp"

namespace {

// The text of --help.
constexpr const char* kUsage =
    "usage: rillow-expand [--try] [--fn] [--raw] [--crate PATH] [--loose | --pretty | --spans]\n"
    "                     [--edition YEAR] [--invisible-groups] [--error-format json] [FILE]\n"
    "\n"
    "Expands a stream body the way the stream! macro does and prints the result\n"
    "on one line in canonical token text (tokens separated by single spaces, no\n"
    "space after a punctuation character that is joint with the next one).\n"
    "With --fn, expands a function the way stream_fn! does instead.\n"
    "\n"
    "Reads Rust source text from FILE, or from standard input when FILE is\n"
    "missing or `-`.\n"
    "\n"
    "  --try         expand with try_stream_inner (every yielded value sent as\n"
    "                Ok) instead of stream_inner; with --fn, as try_stream_fn!\n"
    "  --fn          the text is what stream_fn! (try_stream_fn! with --try)\n"
    "                is given: the options in parentheses, then the `async fn`,\n"
    "                as in `(item = u32) async fn f(n: u32) { yield n; }` (or\n"
    "                `(ok = u32, error = E) ...`); prints the function it\n"
    "                becomes, whose body is an invocation of the runtime's\n"
    "                stream! (try_stream!) left as it is: give that macro's\n"
    "                body to this tool without --fn to see its expansion\n"
    "  --raw         the text is exactly what the inner macro receives: the\n"
    "                group holding the runtime path first, then the body (with\n"
    "                --fn, then the options group and the function)\n"
    "  --crate PATH  the runtime path put in front of the body, in a\n"
    "                parenthesis group (default ::rillow); ignored with --raw\n"
    "  --loose       separate every token by a space, whatever its spacing\n"
    "  --spans       like --loose, each token followed by where it stands and\n"
    "                whose hygiene and edition it has, as line:col of input\n"
    "                tokens or `cs` for the call site: `tok@3:5` is at 3:5 with\n"
    "                that token's, `tok@3:5/cs` at 3:5 with the call site's,\n"
    "                `tok@3:5+` at the empty place just after the token at 3:5\n"
    "                (where rustc points an error about a missing `;`); a token\n"
    "                wholly at the call site has no suffix (a group's suffix is\n"
    "                on its opening delimiter, and an invisible group is written\n"
    "                \u27e6 \u27e7)\n"
    "  --pretty      print the result as formatted Rust: through `rustfmt\n"
    "                --edition YEAR` with the YEAR of --edition (2018 for 2015,\n"
    "                where rustfmt cannot read the body's `async` block and\n"
    "                leaves it on one line) when a rustfmt is on the PATH (on\n"
    "                Unix-like systems), otherwise, or if rustfmt fails, laid\n"
    "                out by this tool itself (one statement per line, blocks\n"
    "                indented)\n"
    "  --edition YEAR\n"
    "                lex the text as rustc does in edition YEAR (2015, 2018,\n"
    "                2021 or 2024; default 2021)\n"
    "  --invisible-groups\n"
    "                read \u27e6 and \u27e7 (U+27E6, U+27E7) as the delimiters of an\n"
    "                invisible group: how a macro_rules! fragment ($e:expr,\n"
    "                $t:ty, ...) reaches the macro, which source text has no\n"
    "                token for (`yield \u27e61 + 2\u27e7 * 3;`)\n"
    "  --error-format json\n"
    "                write each error to standard error as one JSON object per\n"
    "                line: {\"message\":...,\"line\":L,\"column\":C,\"byte\":B},\n"
    "                B being the byte offset in the text (its length for the end\n"
    "                of input)\n"
    "  --help        show this text\n"
    "\n"
    "Reading the expansion: it is one block, which makes the channel between\n"
    "the body and the stream (`__yield_tx`, `__yield_rx`) and ends in the\n"
    "stream, `Rillow::new(__yield_rx, async_body!(async move { ... }, async {},\n"
    "async {}))`: the runtime's async_body! keeps the body's `async move`\n"
    "block, whose `async` has the body's edition (so that it captures as a\n"
    "block written in the user's crate does), and the two empty blocks are how\n"
    "it tells a 2015 crate, where `async` is no keyword, from the others. The\n"
    "block opens with `if false { return; }`, which never runs: rustc takes the\n"
    "first `return` it checks for the block's output type, so that a body's\n"
    "`return 5;` is a mismatch at the `5`. Each `yield v` becomes a send of `v`\n"
    "into `__yield_tx`, awaited. The body's statements stand in a block of\n"
    "their own, `{ ; ... }`, inside the labelled block\n"
    "'__rillow_private_check_scope: its braces have the edition of the body's\n"
    "first token, so that the temporaries of the body's last expression are\n"
    "dropped as the user's edition drops them (Rust 2024 before the body's\n"
    "local variables, earlier editions after), and its leading `;`, an empty\n"
    "statement, keeps rustc's unused_braces lint from reporting a block that is\n"
    "the only content of another block (rustfmt, when --pretty uses it, leaves\n"
    "that `;` out).\n"
    "\n"
    "Exit status:\n"
    "  0  the expansion was printed; when the body has syntax errors the output\n"
    "     is compile-error tokens, and each error's message is also written to\n"
    "     standard error with its line and column\n"
    "  1  the text (or PATH) cannot be lexed, given with line and column on\n"
    "     standard error; also for bad arguments (one line naming the argument)\n"
    "     or an unreadable FILE\n"
    "  2  the expansion aborted; its message is on standard error\n"
    "  3  internal error\n";

// Writes the one line of a bad command line to standard error; returns the
// exit status for it.
int bad_arguments(const std::string& why) {
  std::cerr << "rillow-expand: " << why << " (see rillow-expand --help)\n";
  return 1;
}

// Parsed command line.
struct Options {
  bool is_try = false;                  // --try
  bool is_fn = false;                   // --fn
  bool raw = false;                     // --raw
  bool loose = false;                   // --loose
  bool pretty = false;                  // --pretty
  bool spans = false;                   // --spans
  std::string crate_path = "::rillow";  // --crate PATH
  std::optional<std::string> file;      // none: standard input
  // --edition YEAR
  rillow::Edition edition = rillow::Edition::Rust2021;
  std::string edition_year = "2021";
  // --invisible-groups
  bool invisible_groups = false;
  // --error-format json
  bool json_errors = false;
};

// Line and column just past the end of `src` (where "end of input" is).
rillow::SpanLoc end_of(std::string_view src) {
  rillow::SpanLoc loc{1, 1};
  for (size_t i = 0; i < src.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    if (c == '\n') {
      ++loc.line;
      loc.col = 1;
    } else if ((c & 0xc0) != 0x80) {
      ++loc.col;  // count characters, not UTF-8 continuation bytes
    }
  }
  return loc;
}

// Byte offset in `src` of the character at `loc` as the lexer counts lines and
// columns (after a byte-order mark); the length of `src` past its end.
size_t byte_of(std::string_view src, rillow::SpanLoc loc) {
  size_t p = src.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  rillow::SpanLoc at{1, 1};
  for (; p < src.size(); ++p) {
    unsigned char c = static_cast<unsigned char>(src[p]);
    if ((c & 0xc0) == 0x80) continue;
    if (at.line == loc.line && at.col == loc.col) return p;
    if (c == '\n') {
      ++at.line;
      at.col = 1;
    } else {
      ++at.col;
    }
  }
  return src.size();
}

// `s` as a JSON string, quotes included.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (c < 0x20) {
      const char* hex = "0123456789abcdef";
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

// Writes one error to standard error, as "where: error: message" or, with
// --error-format json, as one JSON object on a line.
void report_error(const Options& opt, const std::string& name, std::string_view src,
                  rillow::SpanLoc loc, size_t byte, const std::string& message) {
  if (!opt.json_errors) {
    std::cerr << name << ':' << loc.line << ':' << loc.col << ": error: " << message << '\n';
    return;
  }
  std::cerr << "{\"message\":" << json_string(message) << ",\"line\":" << loc.line
            << ",\"column\":" << loc.col << ",\"byte\":" << std::min(byte, src.size()) << "}\n";
}

// Appends the UTF-8 encoding of `cp` to `out`.
void put_utf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// The value of hexadecimal digits (underscores skipped, anything else ignored).
uint32_t hex_value(std::string_view digits) {
  uint32_t v = 0;
  for (char c : digits) {
    if (c >= '0' && c <= '9') v = v * 16 + static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') v = v * 16 + static_cast<uint32_t>(c - 'A' + 10);
  }
  return v;
}

// The value of a plain string literal's text (quotes included), as far as the
// escapes of compile-error messages go.
std::string unescape(std::string_view lit) {
  std::string out;
  if (lit.size() < 2) return out;
  lit = lit.substr(1, lit.size() - 2);
  for (size_t i = 0; i < lit.size(); ++i) {
    if (lit[i] != '\\' || i + 1 == lit.size()) {
      out.push_back(lit[i]);
      continue;
    }
    char e = lit[++i];
    switch (e) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '0':
        out.push_back('\0');
        break;
      case 'x':
        if (i + 2 < lit.size()) {
          out.push_back(static_cast<char>(hex_value(lit.substr(i + 1, 2))));
          i += 2;
        }
        break;
      case 'u': {
        size_t close = lit.find('}', i);
        if (i + 1 < lit.size() && lit[i + 1] == '{' && close != std::string_view::npos) {
          put_utf8(hex_value(lit.substr(i + 2, close - i - 2)), out);
          i = close;
        }
        break;
      }
      default:
        out.push_back(e);
        break;
    }
  }
  return out;
}

// Reports (see report_error) every `compile_error!{"..."}` in `ts`, in order;
// one at the call site is reported at the end of the input.
void report_compile_errors(const Options& opt, const rillow::TokenStream& ts,
                           const rillow::SourceMap& map, const std::string& name,
                           std::string_view src) {
  const rillow::SpanLoc eof = end_of(src);
  constexpr size_t kLen = 5;  // compile_error ! { "msg" }
  for (size_t i = 0; i + kLen <= ts.size(); ++i) {
    if (!(ts[i].is_ident("compile_error") && ts[i + 1].is_punct('!') &&
          ts[i + 2].is_open(rillow::Delimiter::Brace) && ts[i + 3].is_literal() &&
          ts[i + 4].is_close())) {
      continue;
    }
    std::optional<rillow::SpanLoc> loc = map.loc(ts[i].span);
    report_error(opt, name, src, loc.value_or(eof), loc ? byte_of(src, *loc) : src.size(),
                 unescape(ts[i + 3].text));
    i += kLen - 1;
  }
}

// "line:col" of the span id `id` (as the position of a span), or "cs".
std::string where(uint32_t id, const rillow::SourceMap& map) {
  std::optional<rillow::SpanLoc> loc = map.loc(rillow::Span{id});
  if (!loc) return "cs";
  return std::to_string(loc->line) + ':' + std::to_string(loc->col);
}

// The suffix of --spans for span `s`: `@` and where it stands (`+` after the
// token for the empty place just past it), then `/` and whose hygiene it has
// when that is another token's.
std::string span_suffix(rillow::Span s, const rillow::SourceMap& map) {
  uint32_t at = s.id;
  rillow::SpanEdge part = s.part();
  if (part == rillow::SpanEdge::EndAtLineBreak) {
    // Where rustc places it: on the next token unless a line break comes
    // first (as SourceMap::loc resolves it).
    std::optional<rillow::SpanLoc> end = map.loc(s.at_edge(rillow::SpanEdge::End));
    std::optional<rillow::SpanLoc> next = map.loc(rillow::Span{at + 1});
    if (end && next && next->line == end->line) {
      at += 1;
      part = rillow::SpanEdge::Whole;
    } else {
      part = rillow::SpanEdge::End;
    }
  }
  std::string out = '@' + where(at, map);
  if (at != 0 && part == rillow::SpanEdge::End) out += '+';
  if (s.ctxt != at) out += '/' + where(s.ctxt, map);
  return out;
}

// Every token of `ts` separated by a space, each with the suffix of --spans.
std::string with_spans(const rillow::TokenStream& ts, const rillow::SourceMap& map) {
  std::string out;
  for (const rillow::Token& t : ts) {
    if (!out.empty()) out.push_back(' ');
    switch (t.kind) {
      case rillow::TokenKind::Ident:
      case rillow::TokenKind::Literal:
        out += t.text.view();
        break;
      case rillow::TokenKind::Punct:
        out.push_back(t.ch);
        break;
      case rillow::TokenKind::Open:
      case rillow::TokenKind::Close: {
        // ( ) { } [ ] and the invisible group's brackets.
        static constexpr const char* kDelims[4][2] = {
            {"(", ")"}, {"{", "}"}, {"[", "]"}, {"\u27e6", "\u27e7"}};
        bool open = t.kind == rillow::TokenKind::Open;
        out += kDelims[static_cast<int>(t.delim)][open ? 0 : 1];
        if (!open) continue;
        break;
      }
    }
    if (!t.span.is_call_site()) out += span_suffix(t.span, map);
  }
  return out;
}

// The OS's message for `err`, or a general one when there is none.
std::string os_message(int err) {
  if (err == 0) return "read error";
  return std::error_code(err, std::generic_category()).message();
}

// Reads all of FILE or standard input into `out`; on failure, returns why.
std::optional<std::string> read_input(const Options& opt, std::string& out) {
  if (!opt.file) {
    out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return os_message(errno);
    return std::nullopt;
  }
  errno = 0;
  std::ifstream in(*opt.file, std::ios::binary);
  if (!in) return os_message(errno);
  // A directory opens like a file on some systems, and its read fails.
  errno = 0;
  char c;
  if (!in.get(c)) {
    if (in.bad() || errno != 0) return os_message(errno);
    out.clear();
    return std::nullopt;
  }
  std::ostringstream buf;
  buf << c << in.rdbuf();
  if (in.bad()) return os_message(errno);
  out = buf.str();
  return std::nullopt;
}

// What rustfmt is given for the expansion `text` (canonical token text), so
// that it reads a whole file: a single block (the stream envelope) becomes a
// constant's value; anything else (compile-error invocations) stands as items.
constexpr std::string_view kWrapStart = "const _: () = ";
constexpr std::string_view kWrapEnd = ";";

// The expansion `tokens` as formatted Rust: rustfmt's layout when it can be
// had, otherwise pretty_print's. A rustfmt that fails is reported on standard
// error; one that is not there is not.
std::string format_pretty(const rillow::TokenStream& tokens, std::string_view edition_year) {
  bool one_block = !tokens.empty() && tokens[0].is_open(rillow::Delimiter::Brace) &&
                   tokens.tree_end(0) == tokens.size();
  std::string text = rillow::to_string(tokens);
  std::string source =
      one_block ? std::string(kWrapStart) + text + std::string(kWrapEnd) + "\n" : text + "\n";
  rillow::RustfmtResult formatted = rillow::run_rustfmt(source, edition_year);
  std::string why = formatted.failure;
  if (formatted.output) {
    std::string& out = *formatted.output;
    if (!one_block) return out;
    // Take the value back out of `const _: () = { ... };`.
    size_t end = out.find_last_not_of("\n");
    if (out.compare(0, kWrapStart.size(), kWrapStart) == 0 && end != std::string::npos &&
        end + 1 >= kWrapEnd.size() &&
        out.compare(end + 1 - kWrapEnd.size(), kWrapEnd.size(), kWrapEnd) == 0) {
      return out.substr(kWrapStart.size(), end + 1 - kWrapEnd.size() - kWrapStart.size()) + "\n";
    }
    why = "rustfmt's output has an unexpected shape";
  }
  if (!why.empty()) {
    std::cerr << "rillow-expand: " << why << "; laid out by rillow-expand instead\n";
  }
  return rillow::pretty_print(tokens);
}

// The edition rustfmt formats the expansion in: that of --edition, but 2018
// for 2015, where the body's `async` block does not parse as an expression
// and rustfmt leaves the macro call that holds it on one line.
std::string rustfmt_edition(const Options& opt) {
  return opt.edition == rillow::Edition::Rust2015 ? std::string("2018") : opt.edition_year;
}

// Parses `--edition YEAR` or `--error-format FORMAT` (either also written
// with `=`) at argv[i], moving `i` past its value; returns an exit status to
// stop with, or -1.
int parse_valued_option(int argc, char** argv, int& i, Options& opt) {
  std::string_view a = argv[i];
  size_t eq = a.find('=');
  std::string_view name = a.substr(0, eq);
  std::string_view value;
  if (eq != std::string_view::npos) {
    value = a.substr(eq + 1);
  } else if (i + 1 < argc) {
    value = argv[++i];
  } else {
    return bad_arguments(std::string(name) + " needs a value");
  }
  if (name == "--edition") {
    std::optional<rillow::Edition> e = rillow::edition_from_name(value);
    if (!e) return bad_arguments("unknown edition `" + std::string(value) + "`");
    opt.edition = *e;
    opt.edition_year = std::string(value);
  } else if (value == "json" || value == "human") {
    opt.json_errors = value == "json";
  } else {
    return bad_arguments("unknown error format `" + std::string(value) + "`");
  }
  return -1;
}

// Parses argv into `opt`; returns an exit status to stop with, or -1.
int parse_args(int argc, char** argv, Options& opt) {
  int status = -1;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--try") {
      opt.is_try = true;
    } else if (a == "--fn") {
      opt.is_fn = true;
    } else if (a == "--raw") {
      opt.raw = true;
    } else if (a == "--loose") {
      opt.loose = true;
    } else if (a == "--pretty") {
      opt.pretty = true;
    } else if (a == "--spans") {
      opt.spans = true;
    } else if (a == "--invisible-groups") {
      opt.invisible_groups = true;
    } else if (a == "--crate") {
      if (i + 1 == argc) return bad_arguments("--crate needs a PATH");
      opt.crate_path = argv[++i];
    } else if (a == "--edition" || a.rfind("--edition=", 0) == 0 || a == "--error-format" ||
               a.rfind("--error-format=", 0) == 0) {
      status = parse_valued_option(argc, argv, i, opt);
      if (status >= 0) return status;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return bad_arguments("unknown option `" + std::string(a) + "`");
    } else if (opt.file) {
      return bad_arguments("more than one FILE");
    } else if (a != "-") {
      opt.file = std::string(a);
    }
  }
  if (int{opt.loose} + int{opt.pretty} + int{opt.spans} > 1) {
    return bad_arguments("--loose, --pretty and --spans do not go together");
  }
  return -1;
}

// Runs the tool; returns the exit status.
int run(int argc, char** argv) {
  Options opt;
  int status = parse_args(argc, argv, opt);
  if (status >= 0) return status;
  const std::string name = opt.file ? *opt.file : "<stdin>";

  std::string src;
  if (std::optional<std::string> why = read_input(opt, src)) {
    std::cerr << "rillow-expand: cannot read " << name << ": " << *why << '\n';
    return 1;
  }
  rillow::SourceMap map;
  rillow::LexOutcome body =
      rillow::lex(src, map, opt.edition,
                  opt.invisible_groups ? rillow::InvisibleGroups::Bracketed
                                       : rillow::InvisibleGroups::Unwritten);
  if (!body.ok()) {
    report_error(opt, name, src, body.error->loc, byte_of(src, body.error->loc),
                 body.error->message);
    return 1;
  }
  rillow::TokenStream input;
  if (!opt.raw) {
    rillow::LexOutcome path = rillow::lex(opt.crate_path);
    if (!path.ok()) {
      std::cerr << "--crate:" << path.error->loc.line << ':' << path.error->loc.col
                << ": error: " << path.error->message << '\n';
      return 1;
    }
    input.open(rillow::Delimiter::Parenthesis);
    input.append(path.tokens);
    input.close();
  }
  input.append(body.tokens);

  rillow::Expansion (*expand)(const rillow::TokenStream&) =
      opt.is_fn ? (opt.is_try ? &rillow::try_stream_fn : &rillow::stream_fn)
                : (opt.is_try ? &rillow::try_stream_inner : &rillow::stream_inner);
  rillow::Expansion result = expand(input);
  if (result.aborted) {
    std::cerr << result.abort_message << '\n';
    return 2;
  }
  if (opt.pretty) {
    std::cout << format_pretty(result.tokens, rustfmt_edition(opt));
  } else if (opt.spans) {
    std::cout << with_spans(result.tokens, map) << '\n';
  } else {
    std::cout << (opt.loose ? rillow::to_string_loose(result.tokens)
                            : rillow::to_string(result.tokens))
              << '\n';
  }
  std::cout.flush();
  report_compile_errors(opt, result.tokens, map, name, src);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "rillow-expand: internal error: " << e.what() << '\n';
    return 3;
  }
}
