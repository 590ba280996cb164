// The indenting printer of pretty.hpp.
//
// Two passes over the tokens, both flat. The first turns them into pieces,
// the units that spacing is decided for: words, literals, lifetimes,
// operators (a run of joint punctuation split into Rust's operators, as the
// lexer glues them) and group delimiters, and decides for each brace group
// whether it stays on one line. The second prints the pieces, keeping the
// enclosing groups on an explicit stack.
#include "pretty.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rillow {
namespace {

// What a piece is.
enum class PieceKind { Word, Literal, Lifetime, Op, Open, Close };

// One printed unit.
struct Piece {
  PieceKind kind = PieceKind::Word;
  std::string text;                          // empty for Open and Close
  Delimiter delim = Delimiter::Parenthesis;  // Open and Close
  size_t partner = 0;                        // Open: its Close; Close: its Open
  bool one_line = false;                     // Open and Close of a brace group
};

// The multi-character operators, longest first, as Rust's lexer glues them.
constexpr std::string_view kOperators[] = {
    "...", "..=", "<<=", ">>=", "::", "->", "=>", "==", "!=", "<=", ">=", "&&",
    "||",  "+=",  "-=",  "*=",  "/=", "%=", "^=", "&=", "|=", "<<", ">>", "..",
};

// The longest brace group, in printed characters, that stays on one line.
constexpr size_t kOneLineWidth = 60;

// Indentation stops growing at this many levels, so that the output of a
// deeply nested input stays proportional to its size.
constexpr int kMaxIndent = 40;

// Keywords after which `(`, `[` and `::` are preceded by a space.
bool spaced_keyword(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "as",    "async",  "box",   "break",  "const", "continue", "dyn",    "else",
      "enum",  "extern", "for",   "if",     "impl",  "in",       "let",    "loop",
      "match", "mod",    "move",  "mut",    "ref",   "return",   "static", "struct",
      "trait", "type",   "union", "unsafe", "use",   "where",    "while",  "yield",
  };
  for (std::string_view k : kWords) {
    if (k == w) return true;
  }
  return false;
}

// Keywords after which an operand starts (so `&`, `-`, `|` … are prefixes).
bool operand_keyword(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "as", "box", "break", "for", "if", "in", "let", "match", "move", "return", "while", "yield",
  };
  for (std::string_view k : kWords) {
    if (k == w) return true;
  }
  return false;
}

// Keywords that a `<` of generic parameters follows two pieces later
// (`fn name<T>`, `struct Name<T>`).
bool generic_item_keyword(std::string_view w) {
  return w == "fn" || w == "struct" || w == "enum" || w == "trait" || w == "type" || w == "union" ||
         w == "impl";
}

// Splits the characters of a run of joint punctuation into operators.
void split_operators(std::string_view run, std::vector<Piece>& out) {
  size_t i = 0;
  while (i < run.size()) {
    size_t len = 1;
    for (std::string_view op : kOperators) {
      if (run.substr(i, op.size()) == op) {
        len = op.size();
        break;
      }
    }
    Piece p;
    p.kind = PieceKind::Op;
    p.text = std::string(run.substr(i, len));
    out.push_back(std::move(p));
    i += len;
  }
}

// A group being measured by `make_pieces`.
struct Measure {
  size_t open = 0;     // index of its Open piece
  bool deep = false;   // holds a `;` or a brace group, at any depth
  bool comma = false;  // holds a `,` of its own
  size_t width = 0;    // printed characters, roughly
};

// The pieces of `ts`, with the one-line decision made for every brace group.
// Invisible groups contribute their tokens only.
std::vector<Piece> make_pieces(const TokenStream& ts) {
  std::vector<Piece> pieces;
  std::vector<Measure> open;
  auto note = [&](const Piece& p) {
    if (open.empty()) return;
    Measure& m = open.back();
    m.width += p.text.size() + 1;
    if (p.kind == PieceKind::Op && p.text == ";") m.deep = true;
    if (p.kind == PieceKind::Op && p.text == ",") m.comma = true;
  };
  for (size_t i = 0; i < ts.size(); ++i) {
    const Token& t = ts[i];
    switch (t.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal: {
        Piece p;
        p.kind = t.kind == TokenKind::Ident ? PieceKind::Word : PieceKind::Literal;
        p.text = t.text.str();
        note(p);
        pieces.push_back(std::move(p));
        break;
      }
      case TokenKind::Punct: {
        if (t.ch == '\'' && t.joint() && i + 1 < ts.size() && ts[i + 1].is_ident()) {
          Piece p;
          p.kind = PieceKind::Lifetime;
          p.text = "'" + ts[i + 1].text;
          note(p);
          pieces.push_back(std::move(p));
          ++i;
          break;
        }
        // The run ends at a character that is not joint with the next one,
        // and before a `'`, which starts a lifetime.
        std::string run(1, t.ch);
        while (ts[i].joint() && i + 1 < ts.size() && ts[i + 1].is_punct() && ts[i + 1].ch != '\'') {
          ++i;
          run.push_back(ts[i].ch);
        }
        size_t first = pieces.size();
        split_operators(run, pieces);
        for (size_t k = first; k < pieces.size(); ++k) note(pieces[k]);
        break;
      }
      case TokenKind::Open: {
        if (t.delim == Delimiter::None) break;
        Piece p;
        p.kind = PieceKind::Open;
        p.delim = t.delim;
        open.push_back(Measure{pieces.size(), false, false, 2});
        pieces.push_back(std::move(p));
        break;
      }
      case TokenKind::Close: {
        if (t.delim == Delimiter::None) break;
        Measure m = open.back();
        open.pop_back();
        Piece p;
        p.kind = PieceKind::Close;
        p.delim = t.delim;
        p.partner = m.open;
        pieces[m.open].partner = pieces.size();
        bool brace = t.delim == Delimiter::Brace;
        bool empty = m.open + 1 == pieces.size();
        bool one_line = brace && (empty || (!m.deep && !m.comma && m.width <= kOneLineWidth));
        p.one_line = one_line;
        pieces[m.open].one_line = one_line;
        pieces.push_back(std::move(p));
        if (!open.empty()) {
          Measure& parent = open.back();
          parent.deep = parent.deep || m.deep || (brace && !empty);
          parent.width += m.width;
        }
        break;
      }
    }
  }
  return pieces;
}

// A group the printer is inside.
struct Frame {
  Delimiter delim = Delimiter::Parenthesis;
  bool lines = false;           // a brace group printed as a block of lines
  bool attribute = false;       // the brackets of an outer or inner attribute
  int generics = 0;             // the enclosing code's open generic `<`s
  bool closure_params = false;  // the enclosing code's closure parameters
};

// The printing pass.
class Printer {
 public:
  explicit Printer(const std::vector<Piece>& pieces) : pieces_(pieces) {}

  std::string run() {
    for (size_t i = 0; i < pieces_.size(); ++i) print(i);
    if (!out_.empty()) out_.push_back('\n');
    return std::move(out_);
  }

 private:
  // How the last printed piece was read.
  enum class Role {
    None,        // nothing printed yet
    Operand,     // ends an operand: word, literal, lifetime, `)`, `]`, `}`, `?`
    Keyword,     // a word that is a keyword before a space
    Binary,      // an operator between operands (also `=`, `=>`, `,`, `;`, `:`)
    Prefix,      // a prefix operator (`&`, `*`, `-`, `!`, `#`, `$`), `.`, `::`, `..`
    Bang,        // the `!` of a macro invocation
    Open,        // an opening delimiter
    AngleOpen,   // `<` of generics
    AngleClose,  // `>` of generics
    ParamsOpen,  // `|` opening a closure's parameters
  };

  // Whether the code here is laid out in lines: at the top level or directly
  // inside a brace block.
  bool in_lines() const { return frames_.empty() || frames_.back().lines; }

  // Whether an operand is expected next (so an operator is a prefix).
  bool operand_expected() const {
    switch (role_) {
      case Role::None:
      case Role::Binary:
      case Role::Prefix:
      case Role::Open:
      case Role::AngleOpen:
      case Role::ParamsOpen:
        return true;
      case Role::Keyword:
        return operand_keyword(prev_word_);
      case Role::Operand:
      case Role::Bang:
      case Role::AngleClose:
        return at_line_start();
    }
    return false;
  }

  // Whether the next piece starts a line.
  bool at_line_start() const { return out_.empty() || newline_; }

  void newline() {
    out_.push_back('\n');
    int levels = indent_ < kMaxIndent ? indent_ : kMaxIndent;
    out_.append(static_cast<size_t>(levels) * 4, ' ');
  }

  // Puts the separator before a piece: a line break, a space or nothing.
  void separate(bool space) {
    if (out_.empty()) return;
    if (newline_) {
      newline_ = false;
      newline();
      return;
    }
    if (space) out_.push_back(' ');
  }

  // Whether a piece after a `}` starts a new statement or item.
  static bool starts_statement(const Piece& p) {
    switch (p.kind) {
      case PieceKind::Word:
        return p.text != "else" && p.text != "as";
      case PieceKind::Literal:
      case PieceKind::Lifetime:
      case PieceKind::Open:
        return true;
      case PieceKind::Op:
        return p.text == "#" || p.text == "::" || p.text == "*" || p.text == "&" ||
               p.text == "&&" || p.text == "!" || p.text == "-" || p.text == "|" || p.text == "||";
      case PieceKind::Close:
        return false;
    }
    return false;
  }

  void print(size_t i) {
    const Piece& p = pieces_[i];
    if (after_brace_ && in_lines() && starts_statement(p)) newline_ = true;
    after_brace_ = false;
    switch (p.kind) {
      case PieceKind::Word:
      case PieceKind::Literal:
      case PieceKind::Lifetime:
        print_operand(p);
        break;
      case PieceKind::Op:
        print_op(p);
        break;
      case PieceKind::Open:
        print_open(p, i);
        break;
      case PieceKind::Close:
        print_close(p, i);
        break;
    }
  }

  void print_operand(const Piece& p) {
    bool space = role_ != Role::Prefix && role_ != Role::Bang && role_ != Role::Open &&
                 role_ != Role::AngleOpen && role_ != Role::ParamsOpen;
    if (role_ == Role::Open && frames_.back().delim == Delimiter::Brace) space = true;
    separate(space);
    out_.append(p.text);
    attribute_next_ = false;
    if (p.kind == PieceKind::Word && spaced_keyword(p.text)) {
      role_ = Role::Keyword;
    } else {
      role_ = Role::Operand;
    }
    prev2_word_ = prev_word_;
    prev_word_ = p.kind == PieceKind::Literal ? std::string() : p.text;
  }

  // Whether a `<` here opens generic arguments or parameters.
  bool opens_generics() const {
    if (operand_expected()) return true;  // `<T as Trait>::f`
    if (role_ == Role::Prefix && last_op_ == "::") return true;
    if (role_ != Role::Operand && role_ != Role::Keyword) return false;
    if (prev_word_.empty()) return false;
    unsigned char c = static_cast<unsigned char>(prev_word_[0]);
    return (c >= 'A' && c <= 'Z') || prev_word_ == "impl" || generic_item_keyword(prev2_word_);
  }

  void print_op(const Piece& p) {
    const std::string& op = p.text;
    Role role = Role::Binary;
    bool space_before = true;
    if (op == "," || op == ";" || op == ":" || op == "?" || op == ".") {
      space_before = false;
      role = op == "?" ? Role::Operand : op == "." ? Role::Prefix : Role::Binary;
    } else if (op == "::") {
      space_before = !(role_ == Role::Operand || role_ == Role::AngleClose);
      role = Role::Prefix;
    } else if (op == ".." || op == "..=" || op == "...") {
      space_before = !(role_ == Role::Operand || role_ == Role::AngleClose);
      role = Role::Prefix;
    } else if (op == "#" || op == "$") {
      if (op == "#" && at_line_start() && in_lines()) attribute_next_ = true;
      role = Role::Prefix;
    } else if (op == "!" && role_ == Role::Operand && !prev_word_.empty()) {
      space_before = false;  // `name!`
      role = Role::Bang;
    } else if (op == "<" && opens_generics()) {
      space_before = !(role_ == Role::Operand || role_ == Role::Prefix ||
                       (role_ == Role::Keyword && prev_word_ == "impl"));
      ++generics_;
      role = Role::AngleOpen;
    } else if ((op == ">" || op == ">>") && generics_ > 0) {
      space_before = false;
      generics_ -= op == ">>" && generics_ >= 2 ? 2 : 1;
      role = Role::AngleClose;
    } else if (op == "|" && closure_params_) {
      space_before = false;
      closure_params_ = false;
    } else if ((op == "|" || op == "||") && operand_expected()) {
      closure_params_ = op == "|";
      role = op == "|" ? Role::ParamsOpen : Role::Binary;
    } else if ((op == "&" || op == "&&" || op == "*" || op == "-" || op == "!") &&
               operand_expected()) {
      role = Role::Prefix;
    }
    if (role_ == Role::Prefix || role_ == Role::Open || role_ == Role::AngleOpen ||
        role_ == Role::ParamsOpen || role_ == Role::Bang) {
      space_before =
          space_before && role_ == Role::Open && frames_.back().delim == Delimiter::Brace;
    }
    separate(space_before);
    out_.append(op);
    role_ = role;
    last_op_ = op;
    prev2_word_ = prev_word_;
    prev_word_.clear();
    if ((op == ";" || op == ",") && in_lines()) {
      // A `,` at the top level is no entry separator.
      if (op == ";" || !frames_.empty()) newline_ = true;
    }
  }

  void print_open(const Piece& p, size_t i) {
    bool space;
    if (p.delim == Delimiter::Brace) {
      space = role_ != Role::Prefix &&
              (role_ != Role::Open || frames_.back().delim == Delimiter::Brace);
    } else {
      switch (role_) {
        case Role::Operand:
          // A call or an index, unless after a lifetime (`break 'a (x)`).
          space = !prev_word_.empty() && prev_word_[0] == '\'';
          break;
        case Role::Keyword:
        case Role::Binary:
          space = true;
          break;
        case Role::Open:
          space = frames_.back().delim == Delimiter::Brace;
          break;
        default:
          space = false;
          break;
      }
    }
    separate(space);
    out_.push_back(p.delim == Delimiter::Brace ? '{' : p.delim == Delimiter::Bracket ? '[' : '(');
    Frame f;
    f.delim = p.delim;
    f.lines = p.delim == Delimiter::Brace && !p.one_line;
    f.attribute = p.delim == Delimiter::Bracket && attribute_next_;
    f.generics = generics_;
    f.closure_params = closure_params_;
    attribute_next_ = false;
    generics_ = 0;
    closure_params_ = false;
    frames_.push_back(f);
    if (f.lines && pieces_[i].partner != i + 1) {
      ++indent_;
      newline_ = true;
    }
    role_ = Role::Open;
    prev2_word_ = prev_word_;
    prev_word_.clear();
  }

  void print_close(const Piece& p, size_t i) {
    Frame f = frames_.back();
    frames_.pop_back();
    bool empty = p.partner + 1 == i;
    if (f.lines && !empty) {
      --indent_;
      newline_ = true;
    }
    separate(p.delim == Delimiter::Brace && !empty);
    out_.push_back(p.delim == Delimiter::Brace ? '}' : p.delim == Delimiter::Bracket ? ']' : ')');
    generics_ = f.generics;
    closure_params_ = f.closure_params;
    role_ = Role::Operand;
    prev2_word_ = prev_word_;
    prev_word_.clear();
    if (f.attribute && in_lines()) newline_ = true;
    after_brace_ = p.delim == Delimiter::Brace;
  }

  const std::vector<Piece>& pieces_;
  std::string out_;
  std::vector<Frame> frames_;
  int indent_ = 0;
  Role role_ = Role::None;
  std::string prev_word_;        // the last piece, if it was a word or a lifetime
  std::string prev2_word_;       // the piece before it, if that was a word
  std::string last_op_;          // the last operator printed
  bool newline_ = false;         // the next piece starts a line
  bool after_brace_ = false;     // the last piece closed a brace group
  bool attribute_next_ = false;  // a `#` at the start of a line: brackets follow
  int generics_ = 0;             // open generic `<`s in the current group
  bool closure_params_ = false;  // inside a closure's `|…|`
};

}  // namespace

std::string pretty_print(const TokenStream& ts) {
  std::vector<Piece> pieces = make_pieces(ts);
  return Printer(pieces).run();
}

}  // namespace rillow
