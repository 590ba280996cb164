// Fuzz target: structure-aware stream bodies.
//
// The bytes drive a generator of balanced token trees: statements and
// expressions shaped like Rust (so that the parser accepts a good share of
// them and the rewriter has work to do), mixed with token soup from a small
// vocabulary, every delimiter kind including invisible groups, the
// invisible groups of every kind of macro_rules! fragment (expression,
// statement, item, block, pattern, type, path, meta, lifetime, visibility,
// literal; `ident` and `tt` fragments come bare), deep runs of one
// delimiter, long flat chains, and nested `stream!` invocations. Each body is
// expanded in both forms and checked (fuzz/invariants.hpp).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "invariants.hpp"

namespace rillow::fuzz {
namespace {

// Levels of generated structure (deep runs of one delimiter come on top).
constexpr int kMaxGenDepth = 24;
// The most tokens one body gets before the generator winds down.
constexpr size_t kMaxTokens = 3000;

// The generator: every choice reads from the fuzzer's bytes; once they run
// out every choice is 0, which always ends the current production.
class Gen {
 public:
  explicit Gen(FuzzedDataProvider& in) : in_(in) {}

  // The generated body.
  TokenStream out;

  // A statement list.
  void stmts() {
    int n = pick(5);
    for (int i = 0; i < n && room(); ++i) stmt();
    if (flip()) expr();  // tail expression
  }

 private:
  // A number in [0, n).
  int pick(int n) { return in_.ConsumeIntegralInRange<int>(0, n - 1); }
  // A coin.
  bool flip() { return in_.ConsumeBool(); }
  // True while more tokens may be added.
  bool room() const { return out.size() < kMaxTokens && in_.remaining_bytes() > 0; }

  void id(std::string_view s) { out.push_ident(std::string(s)); }
  void p(char c) { out.push_punct(c, Spacing::Alone); }
  void pj(char c) { out.push_punct(c, Spacing::Joint); }
  void lit(std::string_view s) { out.push_literal(std::string(s)); }
  // A lifetime, sometimes named like a keyword (`'yield` is a lifetime too).
  void lifetime() {
    static constexpr const char* kNames[] = {"a", "b", "yield", "for", "static"};
    pj('\'');
    id(kNames[pick(5)]);
  }

  // An identifier from the vocabulary.
  void name() {
    static constexpr const char* kNames[] = {"x", "y", "f", "Some", "_", "r#yield", "self", "v"};
    id(kNames[pick(8)]);
  }
  // A literal from the vocabulary.
  void literal() {
    static constexpr const char* kLits[] = {"0",      "1.5",      "\"s\"", "'c'",
                                            "b\"x\"", "r\"raw\"", "2u8"};
    lit(kLits[pick(7)]);
  }
  // A delimiter, invisible groups included.
  Delimiter delim() { return static_cast<Delimiter>(pick(4)); }

  // Tokens of a group of delimiter `d` around whatever `body` emits.
  template <typename F>
  void group(Delimiter d, F body) {
    out.open(d);
    ++depth_;
    body();
    --depth_;
    out.close();
  }

  // A run of `n` nested groups of one delimiter (or, for `mixed`, a
  // delimiter per level) around `inner`.
  template <typename F>
  void nest(int n, bool mixed, Delimiter d, F inner) {
    for (int i = 0; i < n; ++i) {
      Delimiter di = mixed ? static_cast<Delimiter>(i % 4) : d;
      out.open(di);
    }
    inner();
    for (int i = 0; i < n; ++i) out.close();
  }

  // A fragment: `body` inside an invisible group.
  template <typename F>
  void fragment(F body) {
    group(Delimiter::None, body);
  }

  // A lifetime, as a `$l:lifetime` fragment half of the time.
  void lifetime_maybe_fragment() {
    if (flip()) {
      fragment([this] { lifetime(); });
    } else {
      lifetime();
    }
  }

  // A block: `{ stmts }`, or a `$b:block` fragment holding one.
  void block() {
    auto body = [this] { group(Delimiter::Brace, [this] { stmts(); }); };
    if (flip()) {
      fragment(body);
    } else {
      body();
    }
  }

  // A type, with fragments: `u8`, `S<T>`, `&'a T`, `dyn A + Send`, `fn() -> T`.
  void type() {
    if (depth_ > kMaxGenDepth || !room()) {
      id("u8");
      return;
    }
    ++depth_;
    switch (pick(7)) {
      case 0:
        fragment([this] { type(); });
        break;
      case 1:
        p('&');
        if (flip()) lifetime_maybe_fragment();
        type();
        break;
      case 2:
        id("dyn");
        id("A");
        p('+');
        id("Send");
        break;
      case 3:
        id("fn");
        group(Delimiter::Parenthesis, [] {});
        pj('-');
        p('>');
        type();
        break;
      case 4:
        id("Vec");
        p('<');
        type();
        p('>');
        break;
      default:
        id(flip() ? "u8" : "T");
        break;
    }
    --depth_;
  }

  // A path as a `$p:path` fragment: `a::b`, `S<u8>`, `S::<u8>`.
  void path_fragment() {
    fragment([this] {
      switch (pick(3)) {
        case 0:
          name();
          pj(':');
          p(':');
          id("b");
          break;
        case 1:
          id("S");
          if (flip()) {
            pj(':');
            p(':');
          }
          p('<');
          type();
          p('>');
          break;
        default:
          name();
          break;
      }
    });
  }

  // An attribute whose contents are a `$m:meta` fragment, or whose path is a
  // `$p:path` fragment.
  void meta_attr() {
    p('#');
    group(Delimiter::Bracket, [this] {
      fragment([this] {
        name();
        switch (pick(3)) {
          case 0:
            group(Delimiter::Parenthesis, [this] { soup(pick(4)); });
            break;
          case 1:
            p('=');
            literal();
            break;
          default:
            break;
        }
      });
    });
  }

  // A statement built from fragments: a `$s:stmt` (without its `;`), an
  // item, a visibility or a block in front of or inside one, a labelled loop.
  void fragment_stmt() {
    switch (pick(5)) {
      case 0:
        fragment([this] {
          if (flip()) {
            id("let");
            pat();
            p('=');
            expr();
          } else {
            expr();
          }
        });
        break;
      case 1:
        fragment([this] {
          id("fn");
          name();
          group(Delimiter::Parenthesis, [] {});
          group(Delimiter::Brace, [this] { stmts(); });
        });
        break;
      case 2:
        fragment([this] {
          if (flip()) {
            id("pub");
            if (flip()) group(Delimiter::Parenthesis, [this] { id("crate"); });
          }
        });
        id("fn");
        name();
        group(Delimiter::Parenthesis, [] {});
        block();
        break;
      case 3:
        meta_attr();
        stmt();
        break;
      default:
        lifetime_maybe_fragment();
        p(':');
        id("loop");
        group(Delimiter::Brace, [this] {
          id(flip() ? "break" : "continue");
          lifetime_maybe_fragment();
          p(';');
          stmts();
        });
        break;
    }
  }

  // One statement.
  void stmt() {
    if (depth_ > kMaxGenDepth || !room()) {
      name();
      p(';');
      return;
    }
    switch (pick(12)) {
      case 0:
        id("let");
        pat();
        if (flip()) {
          p('=');
          expr();
        }
        p(';');
        break;
      case 1:
        id("yield");
        if (flip()) expr();
        p(';');
        break;
      case 2:
        id("fn");
        name();
        group(Delimiter::Parenthesis, [] {});
        group(Delimiter::Brace, [this] { stmts(); });
        break;
      case 3:
        macro();
        p(';');
        break;
      case 4:
        if (flip()) {
          pj('#');  // joint only before another punctuation character
          p('!');
        } else {
          p('#');
        }
        group(Delimiter::Bracket, [this] { name(); });
        stmt();
        break;
      case 5:
        soup(pick(12));
        break;
      case 6:
        p(';');
        break;
      case 7:
        fragment_stmt();
        break;
      case 8:
        id("let");
        pat();
        p(':');
        type();
        p('=');
        expr();
        p(';');
        break;
      default:
        expr();
        p(';');
        break;
    }
  }

  // A macro invocation: `name ! group` with token soup inside, or a nested
  // stream macro with a body.
  void macro() {
    switch (pick(3)) {
      case 0:
        id(flip() ? "stream" : "try_stream");
        p('!');
        group(flip() ? Delimiter::Brace : Delimiter::Parenthesis, [this] { stmts(); });
        break;
      case 1:
        name();
        p('!');
        group(delim(), [this] { soup(pick(16)); });
        break;
      default:
        name();
        p('!');
        group(delim(), [this] { expr_list(); });
        break;
    }
  }

  // Expressions separated by commas.
  void expr_list() {
    int n = pick(4);
    for (int i = 0; i < n && room(); ++i) {
      if (i > 0) p(',');
      expr();
    }
  }

  // One expression.
  void expr() {
    if (depth_ > kMaxGenDepth || !room()) {
      if (flip()) {
        name();
      } else {
        literal();
      }
      return;
    }
    ++depth_;
    switch (pick(29)) {
      case 0:
        name();
        break;
      case 1:
        literal();
        break;
      case 2:
        id("yield");
        if (flip()) expr();
        break;
      case 3:
        expr();
        p('?');
        break;
      case 4:
        expr();
        p('.');
        id(flip() ? "await" : "len");
        break;
      case 5:
        expr();
        group(Delimiter::Parenthesis, [this] { expr_list(); });
        break;
      case 6: {
        expr();
        static constexpr const char* kOps[] = {"+", "=", "..", "==", "&&", "|", "<"};
        std::string_view op = kOps[pick(7)];
        for (size_t i = 0; i + 1 < op.size(); ++i) pj(op[i]);
        p(op.back());
        expr();
        break;
      }
      case 7:
        group(Delimiter::Brace, [this] { stmts(); });
        break;
      case 8:
        if (flip()) {
          lifetime();
          p(':');
        }
        id("loop");
        group(Delimiter::Brace, [this] { stmts(); });
        break;
      case 9:
        id("for");
        if (flip()) id("await");
        pat();
        id("in");
        expr();
        group(Delimiter::Brace, [this] { stmts(); });
        break;
      case 10:
        id("match");
        expr();
        group(Delimiter::Brace, [this] {
          int n = pick(3);
          for (int i = 0; i < n && room(); ++i) {
            pat();
            pj('=');
            p('>');
            expr();
            p(',');
          }
        });
        break;
      case 11:
        if (flip()) id("move");
        p('|');
        if (flip()) pat();
        p('|');
        expr();
        break;
      case 12:
        id("async");
        if (flip()) id("move");
        group(Delimiter::Brace, [this] { stmts(); });
        break;
      case 13:
        group(Delimiter::Parenthesis, [this] { expr_list(); });
        break;
      case 14:
        group(Delimiter::Bracket, [this] { expr_list(); });
        break;
      case 15:
        group(Delimiter::None, [this] { expr(); });
        break;
      case 16:
        macro();
        break;
      case 17:
        id("break");
        if (flip()) lifetime();
        break;
      case 18:
        id("return");
        if (flip()) expr();
        break;
      case 19: {
        static constexpr char kUnary[] = {'!', '-', '&', '*'};
        p(kUnary[pick(4)]);
        expr();
        break;
      }
      case 20: {
        // A deep run of one delimiter (or of all of them) around an
        // expression, to reach the depth limits at every delimiter kind;
        // mostly shallow, since the deep ones are slow under the sanitizers.
        int n = pick(8) == 0 ? in_.ConsumeIntegralInRange<int>(1, 1200) : pick(8) + 1;
        bool mixed = flip();
        Delimiter d = delim();
        nest(n, mixed, d, [this] { expr(); });
        break;
      }
      case 21:
        id("if");
        expr();
        group(Delimiter::Brace, [this] { stmts(); });
        if (flip()) {
          id("else");
          group(Delimiter::Brace, [this] { stmts(); });
        }
        break;
      case 22:
        soup(pick(6));
        break;
      case 23:
        chain();
        break;
      case 24:
        fragment([this] {
          if (flip()) p('-');
          literal();
        });
        break;
      case 25:
        path_fragment();
        if (flip()) group(Delimiter::Brace, [this] {
            name();
            p(':');
            expr();
          });
        break;
      case 26:
        expr();
        id("as");
        type();
        break;
      case 27:
        id("if");
        expr();
        block();
        break;
      default:
        expr();
        p('.');
        name();
        break;
    }
    --depth_;
  }

  // A chain flat in the source, of one kind of link, often longer than the
  // parser's depth limit for nests: its tree is as deep as it is long, for
  // every walk over trees to meet.
  void chain() {
    int n = pick(4) == 0 ? in_.ConsumeIntegralInRange<int>(1, 1500) : pick(8) + 1;
    int kind = pick(10);
    if (kind == 0) {
      for (int i = 0; i < n; ++i) p(flip() ? '!' : '-');
      name();
      return;
    }
    if (kind == 1) {
      id("if");
      name();
      group(Delimiter::Brace, [] {});
    } else {
      name();
    }
    for (int i = 0; i < n && out.size() < kMaxTokens; ++i) {
      switch (kind) {
        case 1:
          id("else");
          id("if");
          name();
          group(Delimiter::Brace, [this] {
            if (flip()) stmt();
          });
          break;
        case 2:
          p('?');
          break;
        case 3:
          p('.');
          id("len");
          group(Delimiter::Parenthesis, [] {});
          break;
        case 4:
          p('.');
          id("await");
          break;
        case 5:
          group(Delimiter::Bracket, [this] { literal(); });
          break;
        case 6:
          p('+');
          name();
          break;
        case 7:
          p('=');
          name();
          break;
        case 8:
          id("as");
          id("u8");
          break;
        default:
          pj('&');
          p('&');
          name();
          break;
      }
    }
  }

  // A pattern.
  void pat() {
    if (depth_ > kMaxGenDepth || !room()) {
      name();
      return;
    }
    ++depth_;
    switch (pick(10)) {
      case 0:
        id("mut");
        name();
        break;
      case 1:
        group(Delimiter::Parenthesis, [this] {
          pat();
          p(',');
          pat();
        });
        break;
      case 2:
        id("Some");
        group(Delimiter::Parenthesis, [this] { pat(); });
        break;
      case 3:
        group(Delimiter::None, [this] { pat(); });
        break;
      case 4:
        group(Delimiter::Bracket, [this] {
          pat();
          p(',');
          pj('.');
          p('.');
        });
        break;
      case 5:
        literal();
        break;
      case 6:
        // `&$p`, `x @ $p` with an or-pattern fragment
        if (flip()) {
          p('&');
        } else {
          name();
          p('@');
        }
        fragment([this] {
          pat();
          p('|');
          pat();
        });
        break;
      case 7:
        path_fragment();
        if (flip()) group(Delimiter::Parenthesis, [this] { pat(); });
        break;
      case 8:
        fragment([this] { literal(); });
        pj('.');
        pj('.');
        p('=');
        fragment([this] { literal(); });
        break;
      default:
        name();
        break;
    }
    --depth_;
  }

  // `n` tokens or groups from the vocabulary, in any order.
  void soup(int n) {
    for (int i = 0; i < n && room(); ++i) {
      switch (pick(26)) {
        case 0:
          id("yield");
          break;
        case 1:
          id("for");
          break;
        case 2:
          id("await");
          break;
        case 3:
          id("async");
          break;
        case 4:
          id("move");
          break;
        case 5:
          id("match");
          break;
        case 6:
          id("loop");
          break;
        case 7:
          id("let");
          break;
        case 8:
          p('?');
          break;
        case 9:
          p('!');
          break;
        case 10:
          p('|');
          break;
        case 11:
          lifetime();
          break;
        case 12:
          p(':');
          break;
        case 13:
          p(';');
          break;
        case 14:
          p(',');
          break;
        case 15:
          p('.');
          break;
        case 16:
          p('=');
          break;
        case 17:
          pj('.');
          p('.');
          break;
        case 18:
          p('#');
          break;
        case 19:
          name();
          break;
        case 20:
          literal();
          break;
        case 21:
          id("in");
          break;
        case 22:
          if (depth_ <= kMaxGenDepth) {
            group(delim(), [this] { soup(pick(8)); });
          }
          break;
        case 23:
          if (depth_ <= kMaxGenDepth) macro();
          break;
        case 24:
          pj(':');
          p(':');
          break;
        default:
          pj('=');
          p('>');
          break;
      }
    }
  }

  FuzzedDataProvider& in_;
  int depth_ = 0;
};

}  // namespace
}  // namespace rillow::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rillow;
  FuzzedDataProvider in(data, size);
  fuzz::Gen gen(in);
  gen.stmts();
  TokenStream body = std::move(gen.out);
  if (!well_formed(body)) fuzz::violated("generator made an unbalanced body");
  // Every token its own span, as the compiler's would be.
  for (size_t i = 0; i < body.size(); ++i) body[i].span = Span{static_cast<uint32_t>(i + 1)};
  fuzz::check_round_trips(body);

  TokenStream input;
  input.open(Delimiter::Parenthesis);
  input.push_punct(':', Spacing::Joint);
  input.push_punct(':', Spacing::Alone);
  input.push_ident("rillow");
  input.close();
  input.append(body);
  fuzz::check_expansion(input, body);
  fuzz::check_bridge(input);
  fuzz::check_function_form(body);
  return 0;
}
