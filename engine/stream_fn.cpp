#include "stream_fn.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "syntax/error.hpp"
#include "syntax/parser.hpp"
#include "syntax/tree.hpp"
#include "syntax/views.hpp"

namespace rillow {

namespace {

// A mistake in the options or the function, reported at the user's tokens.
struct FnError {
  std::string message;
  Span start;
  Span end;
};

[[noreturn]] void fail_at(std::string message, Span start, Span end) {
  throw FnError{std::move(message), start, end};
}
[[noreturn]] void fail_at(std::string message, Span at) { fail_at(std::move(message), at, at); }

// The options.
struct Options {
  TokenStream item;   // `item = T`: the item type
  TokenStream ok;     // `ok = T`
  TokenStream error;  // `error = E`
  Span item_span, ok_span, error_span;
  bool has_item = false, has_ok = false, has_error = false;
  bool boxed = false;
  bool boxed_local = false;
  Span boxed_span;
  bool has_crate = false;
  TokenStream crate_path;  // `crate = "path"`; `::rillow` by default
};

// Where a top-level `,` ends the option starting at `i` of `args` (or
// args.size()): commas inside `<..>` of a type belong to the type.
size_t option_end(const TokenStream& args, size_t i) {
  int angle = 0;
  for (; i < args.size(); i = args.tree_end(i)) {
    const Token& t = args[i];
    if (t.is_punct(',') && angle == 0) return i;
    if (t.is_punct('<')) ++angle;
    bool arrow = t.is_punct('>') && i > 0 && args[i - 1].is_punct('-') && args[i - 1].joint();
    if (t.is_punct('>') && angle > 0 && !arrow) --angle;
  }
  return i;
}

// The tokens of the path in the string literal `lit` (`"::rillow"`,
// `"my_crate::streams"`), spanned at the literal.
TokenStream path_of_literal(const Token& lit) {
  std::string_view text = lit.text;
  if (text.size() < 2 || text.front() != '"' || text.back() != '"')
    fail_at("expected a string literal holding a path, such as `crate = \"::rillow\"`", lit.span);
  text = text.substr(1, text.size() - 2);
  TokenStream out;
  auto bad = [&] {
    fail_at("`crate = \"...\"` must hold a path of identifiers joined by `::`, such as "
            "\"::rillow\"",
            lit.span);
  };
  if (text.empty()) bad();
  size_t i = 0;
  bool need_segment = true;
  if (text.substr(0, 2) == "::") {
    out.push_punct(':', Spacing::Joint, lit.span);
    out.push_punct(':', Spacing::Alone, lit.span);
    i = 2;
  }
  while (i < text.size()) {
    if (!need_segment) {
      if (text.substr(i, 2) != "::") bad();
      out.push_punct(':', Spacing::Joint, lit.span);
      out.push_punct(':', Spacing::Alone, lit.span);
      i += 2;
      need_segment = true;
      continue;
    }
    size_t b = i;
    if (text.substr(i, 2) == "r#") i += 2;
    size_t start = i;
    while (i < text.size()) {
      char c = text[i];
      bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (i > start && c >= '0' && c <= '9');
      if (!ok) break;
      ++i;
    }
    if (i == start || text.substr(start, i - start) == "_") bad();
    out.push_ident(text.substr(b, i - b), lit.span);
    need_segment = false;
  }
  if (need_segment) bad();
  return out;
}

// Reads the options (the second group's tokens).
Options parse_options(const TokenStream& args, bool is_try, Span attr_span) {
  Options o;
  size_t i = 0;
  while (i < args.size()) {
    const Token& key = args[i];
    size_t end = option_end(args, i);
    std::string_view name = key.is_ident() ? std::string_view(key.text) : std::string_view();
    bool valued = name == "crate" || (!is_try && name == "item") ||
                  (is_try && (name == "ok" || name == "error"));
    bool flag = name == "boxed" || name == "boxed_local";
    if (!valued && !flag) {
      fail_at(is_try ? "unknown option: expected `ok = Type`, `error = Type`, `boxed`, "
                       "`boxed_local` or `crate = \"path\"`"
                     : "unknown option: expected `item = Type`, `boxed`, `boxed_local` or "
                       "`crate = \"path\"`",
              key.span);
    }
    auto once = [&](bool& seen) {
      if (seen) fail_at("option `" + std::string(name) + "` given twice", key.span);
      seen = true;
    };
    if (flag) {
      if (end != i + 1)
        fail_at("option `" + std::string(name) + "` takes no value", args[i + 1].span);
      if (o.boxed || o.boxed_local) {
        if ((name == "boxed" && o.boxed) || (name == "boxed_local" && o.boxed_local))
          fail_at("option `" + std::string(name) + "` given twice", key.span);
        fail_at("`boxed` and `boxed_local` exclude each other", key.span);
      }
      (name == "boxed" ? o.boxed : o.boxed_local) = true;
      o.boxed_span = key.span;
    } else {
      if (i + 1 >= end || !args[i + 1].is_punct('=') || args[i + 1].joint())
        fail_at("expected `=` after `" + std::string(name) + "`",
                i + 1 < args.size() ? args[i + 1].span : key.span);
      if (i + 2 >= end) fail_at("expected a value after `=`", args[i + 1].span);
      TokenStream value = args.slice(i + 2, end);
      if (name == "crate") {
        once(o.has_crate);
        if (end != i + 3 || !value[0].is_literal())
          fail_at("expected a string literal holding a path, such as `crate = \"::rillow\"`",
                  value[0].span, value[value.size() - 1].span);
        o.crate_path = path_of_literal(value[0]);
      } else {
        Tree tree;
        ParseOutcome ty = parse_type(tree, value);
        if (!ty.ok()) fail_at(ty.error->message, ty.error->start, ty.error->end);
        if (name == "item") {
          once(o.has_item);
          o.item = std::move(value);
          o.item_span = key.span;
        } else if (name == "ok") {
          once(o.has_ok);
          o.ok = std::move(value);
          o.ok_span = key.span;
        } else {
          once(o.has_error);
          o.error = std::move(value);
          o.error_span = key.span;
        }
      }
    }
    i = end;
    if (i < args.size()) ++i;  // the `,`
  }
  if (is_try && !o.has_ok)
    fail_at("missing `ok = Type`: `try_stream_fn! { (ok = T, error = E) ... }` names the item types",
            attr_span);
  if (is_try && !o.has_error)
    fail_at("missing `error = Type`: `try_stream_fn! { (ok = T, error = E) ... }` names the item types",
            attr_span);
  if (!is_try && !o.has_item)
    fail_at("missing `item = Type`: `stream_fn! { (item = T) ... }` names the item type", attr_span);
  return o;
}

// Appends the generated lifetime `'name` to `out`, at the position of `at`
// with the hygiene of the call site: a lifetime the user did not write is
// the macro's, which lints (such as clippy's on lifetimes that could be
// elided) leave alone, while errors about it still point at the user's `&`.
// (A `'_` renamed keeps the positions of its two tokens, `at` and `name_at`.)
void push_lifetime(TokenStream& out, std::string_view name, Span at, Span name_at) {
  out.push_punct('\'', Spacing::Joint, Span::call_site().located_at(at));
  out.push_ident(name, Span::call_site().located_at(name_at));
}
void push_lifetime(TokenStream& out, std::string_view name, Span at) {
  push_lifetime(out, name, at, at);
}

// Appends `a :: b :: ...` to `out`, each piece an identifier.
void push_path(TokenStream& out, std::initializer_list<std::string_view> segments, Span span,
               bool leading = true) {
  bool first = !leading;
  for (std::string_view s : segments) {
    if (!first) {
      out.push_punct(':', Spacing::Joint, span);
      out.push_punct(':', Spacing::Alone, span);
    }
    first = false;
    out.push_ident(s, span);
  }
}

// The function being rewritten: what the signature gains.
struct Rewrite {
  const Tree& tree;
  Span gen;  // span of generated tokens: at the function's `fn`, in its context
  // Lifetimes to declare in front of the function's own generic parameters.
  std::vector<std::string> new_lifetimes;
  // Every lifetime the stream captures: the function's own lifetime
  // parameters and the named elided ones, as tokens `'name`.
  std::vector<TokenStream> lifetimes;
  // The names of the function's type parameters (for `boxed`).
  std::vector<TokenStream> type_params;
  size_t elided = 0;
  // The lifetimes of the parameters, by name (the named elided ones
  // included), in order and without repeats; and that of `self` if it is
  // passed by reference (`&self`, `&'a mut self`).
  std::vector<std::string> input_lifetimes;
  std::string self_lifetime;
  // While printing the item types: the lifetime an elided one stands for
  // there, as in a return type (elision_target), or empty to keep it elided.
  std::string elide_to;

  // A fresh name for an elided lifetime.
  std::string fresh() {
    std::string name = "__rillow_" + std::to_string(elided++);
    note_new(name);
    return name;
  }
  // Notes `name` (without its `'`) as a lifetime of the parameters.
  void note_input(const std::string& name) {
    for (const std::string& n : input_lifetimes)
      if (n == name) return;
    input_lifetimes.push_back(name);
  }
  // The lifetime an elided one in the return type takes, by the rules of
  // elision: `self`'s if it is a reference, else the parameters' only one;
  // empty if there is none (the compiler then reports the elided one).
  std::string elision_target() const {
    if (!self_lifetime.empty()) return self_lifetime;
    return input_lifetimes.size() == 1 ? input_lifetimes[0] : std::string();
  }
  // The name of the lifetime node `n` of `t`, without its `'`.
  static std::string lifetime_name(const Tree& t, NodeId n) {
    TokenStream tokens = t.print(n);
    for (const Token& tok : tokens.tokens())
      if (tok.is_ident()) return std::string(tok.text.view());
    return std::string();
  }
  // The name given to an elided lifetime: a fresh one in the parameters,
  // the elision target in the item types.
  std::string name_elided() {
    if (!elide_to.empty()) return elide_to;
    std::string name = fresh();
    note_input(name);
    return name;
  }
  void note_new(const std::string& name) {
    new_lifetimes.push_back(name);
    TokenStream lt;
    push_lifetime(lt, name, gen);
    lifetimes.push_back(std::move(lt));
  }

  // Prints the type `root` into `out` with each elided lifetime named
  // (`&T` -> `&'__rillow_0 T`, `'_` -> `'__rillow_1`), except in function
  // pointer types and `Fn(..)` bounds, where they belong to the type.
  // Iterative: the parser bounds the depth, but a walk need not rely on it.
  void print_type(NodeId root, TokenStream& out) { print_type_of(tree, root, out); }
  void print_type_of(const Tree& tree, NodeId root, TokenStream& out) {
    struct Frame {
      NodeId node;
      size_t next;
    };
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      const Node& n = tree[f.node];
      if (f.next == 0 && (n.kind == NodeKind::TypeFnPtr || n.kind == NodeKind::ParenthesizedArgs ||
                          n.kind == NodeKind::TypeMacro || n.kind == NodeKind::ForLifetimes)) {
        tree.print(f.node, out);
        stack.pop_back();
        continue;
      }
      if (f.next == 0 && n.kind == NodeKind::Lifetime) {
        const Token* name = n.children.size() == 2 && n.children[1].is_token()
                                ? &tree.token(n.children[1])
                                : nullptr;
        if (name && name->is_ident("_")) {
          push_lifetime(out, name_elided(), tree.token_span(f.node, n.children[0]),
                        tree.token_span(f.node, n.children[1]));
        } else {
          if (elide_to.empty()) note_input(lifetime_name(tree, f.node));
          tree.print(f.node, out);
        }
        stack.pop_back();
        continue;
      }
      if (f.next >= n.children.size()) {
        stack.pop_back();
        continue;
      }
      size_t i = f.next++;
      Child c = n.children[i];
      if (c.is_node()) {
        NodeId child = c.as_node();
        stack.push_back({child, 0});
        continue;
      }
      Token t = tree.token(c);
      t.span = tree.token_span(f.node, c);
      if (n.kind == NodeKind::TypeRef && i == 0 && t.is_punct('&')) {
        bool named = n.children.size() > 1 && n.children[1].is_node() &&
                     tree.kind(n.children[1].as_node()) == NodeKind::Lifetime;
        if (!named) {
          t.spacing = Spacing::Alone;
          out.push(t);
          push_lifetime(out, name_elided(), t.span);
          continue;
        }
      }
      out.push(t);
    }
  }
};

// The item type `ty` with its elided lifetimes named as an elided lifetime
// of the return type is (`&str` -> `&'__rillow_self str` in a method on
// `&self`): beside the named ones of the parameters, an elided one would
// read as hiding which it is (rustc's `mismatched_lifetime_syntaxes`). Left
// as written where elision names none, for the compiler to report.
TokenStream elided_named(Rewrite& rw, const TokenStream& ty) {
  std::string target = rw.elision_target();
  if (target.empty()) return ty;
  Tree tree;
  ParseOutcome parsed = parse_type(tree, ty);
  if (!parsed.ok()) return ty;
  rw.elide_to = target;
  TokenStream out;
  rw.print_type_of(tree, parsed.node, out);
  rw.elide_to.clear();
  return out;
}

// The leading `#[..]` attributes of `n`, printed.
TokenStream attrs_of(const Tree& tree, NodeId n) {
  TokenStream out;
  for (NodeId a : outer_attrs(tree, n)) tree.print(a, out);
  return out;
}

// True if the pattern `pat` binds by `ref mut` anywhere.
bool binds_ref_mut(const TokenStream& pat) {
  for (size_t i = 0; i + 1 < pat.size(); ++i)
    if (pat[i].is_ident("ref") && pat[i + 1].is_ident("mut")) return true;
  return false;
}

// `let [mut] name = value ;` into `out`; `name` and `value` are tokens.
void push_let(TokenStream& out, const TokenStream& attrs, bool mut, const TokenStream& pat,
              const TokenStream& value, Span span) {
  out.append(attrs);
  out.push_ident("let", span);
  if (mut) out.push_ident("mut", span);
  out.append(pat);
  out.push_punct('=', Spacing::Alone, span);
  out.append(value);
  out.push_punct(';', Spacing::Alone, span);
}

// The tokens of a function's body, `{ .. }` as they came: [begin, end) of
// `tokens`.
struct BodyTokens {
  const TokenStream& tokens;
  size_t begin;
  size_t end;
};

// Builds the function `fn` of `tree`, whose body is `body`.
TokenStream rewrite_fn(const Tree& tree, NodeId fn, const BodyTokens& body, const Options& o,
                       bool is_try) {
  const Node& node = tree[fn];
  // The `fn` keyword's span, and whether the function is `async`.
  Span fn_span = Span::call_site();
  bool is_async = false;
  bool has_body = false;
  for (Child c : node.children) {
    if (c.is_token()) {
      const Token& t = tree.token(c);
      if (t.is_ident("fn") && fn_span.is_call_site()) fn_span = t.span;
      if (t.is_ident("async")) is_async = true;
    } else if (tree.kind(c.as_node()) == NodeKind::Block) {
      has_body = true;
    } else if (tree.kind(c.as_node()) == NodeKind::RetType) {
      fail_at(is_try ? "a `try_stream_fn!` function has no return type: its stream's items "
                       "are `Result<ok, error>` of the options `ok` and `error`"
                     : "a `stream_fn!` function has no return type: its stream's items are of "
                       "the option `item`",
              tree.first_span(c.as_node()), tree.last_span(c.as_node()));
    }
  }
  const char* attr_name = is_try ? "`try_stream_fn!`" : "`stream_fn!`";
  if (!is_async)
    fail_at(std::string("the function must be `async`: ") + attr_name +
                " makes an `async fn` whose body yields into a function returning the stream",
            fn_span);
  if (!has_body)
    fail_at(std::string(attr_name) + " needs the function's body", fn_span, tree.last_span(fn));

  Rewrite rw{tree, fn_span, {}, {}, {}, 0, {}, {}, {}};
  NodeId generics = tree.child_of_kind(fn, NodeKind::GenericParams);
  if (generics != kNoNode) {
    for (Child c : tree[generics].children) {
      if (!c.is_node()) continue;
      NodeId p = c.as_node();
      if (tree.kind(p) == NodeKind::LifetimeParam) {
        NodeId lt = tree.child_of_kind(p, NodeKind::Lifetime);
        if (lt != kNoNode) rw.lifetimes.push_back(tree.print(lt));
      } else if (tree.kind(p) == NodeKind::TypeParam) {
        for (Child pc : tree[p].children)
          if (pc.is_token()) {
            TokenStream name;
            Token t = tree.token(pc);
            name.push(t);
            rw.type_params.push_back(std::move(name));
            break;
          }
      }
    }
  }

  // The parameters, and the statements that move them into the stream.
  NodeId params = tree.child_of_kind(fn, NodeKind::FnParams);
  TokenStream new_params;
  TokenStream moves;
  size_t arg_index = 0;
  for (Child c : tree[params].children) {
    if (c.is_token()) {
      Token t = tree.token(c);
      t.span = tree.token_span(params, c);
      new_params.push(t);
      continue;
    }
    NodeId p = c.as_node();
    TokenStream attrs = attrs_of(tree, p);
    if (tree.kind(p) == NodeKind::SelfParam) {
      // `&self` -> `&'__rillow_self self`; the stream holds `self` as the
      // future of an `async fn` does, whether the body uses it or not.
      new_params.append(attrs);
      const Node& sp = tree[p];
      TokenStream self_token;
      for (size_t i = 0; i < sp.children.size(); ++i) {
        Child sc = sp.children[i];
        if (sc.is_node()) {
          NodeKind k = tree.kind(sc.as_node());
          if (k == NodeKind::Lifetime) {
            rw.self_lifetime = Rewrite::lifetime_name(tree, sc.as_node());
            rw.note_input(rw.self_lifetime);
            tree.print(sc.as_node(), new_params);
          } else if (k != NodeKind::Attr) {
            rw.print_type(sc.as_node(), new_params);
          }
          continue;
        }
        Token t = tree.token(sc);
        t.span = tree.token_span(p, sc);
        if (t.is_ident("self")) self_token.push(t);
        bool named = i + 1 < sp.children.size() && sp.children[i + 1].is_node() &&
                     tree.kind(sp.children[i + 1].as_node()) == NodeKind::Lifetime;
        if (t.is_punct('&') && !named) {
          t.spacing = Spacing::Alone;
          new_params.push(t);
          rw.note_new("__rillow_self");
          rw.self_lifetime = "__rillow_self";
          rw.note_input(rw.self_lifetime);
          push_lifetime(new_params, "__rillow_self", t.span);
          continue;
        }
        new_params.push(t);
      }
      Span at = self_token.empty() ? fn_span : self_token[0].span;
      TokenStream value;
      value.push_punct('&', Spacing::Alone, at);
      value.append(self_token);
      TokenStream wild;
      wild.push_ident("_", at);
      push_let(moves, attrs, false, wild, value, at);
      ++arg_index;
      continue;
    }
    if (tree.kind(p) != NodeKind::Param) {
      tree.print(p, new_params);
      ++arg_index;
      continue;
    }
    NodeId pat = tree.child_of_category(p, NodeCategory::Pat);
    NodeId type = tree.child_of_category(p, NodeCategory::Type);
    if (pat == kNoNode || type == kNoNode) {
      tree.print(p, new_params);
      ++arg_index;
      continue;
    }
    Span at = tree.first_span(pat);
    new_params.append(attrs);
    const Node& pn = tree[pat];
    bool simple = pn.kind == NodeKind::PatIdent && !tree.has_keyword(pat, "ref") &&
                  tree.nth_node(pat, 0) == kNoNode;
    if (simple) {
      // `[mut] x: T` -> `x: T`, moved by `let [mut] x = x;`.
      TokenStream name;
      for (Child pc : pn.children) {
        Token t = tree.token(pc);
        t.span = tree.token_span(pat, pc);
        if (!t.is_ident("mut")) name.push(t);
      }
      new_params.append(name);
      push_let(moves, attrs, tree.has_keyword(pat, "mut"), name, name, at);
    } else {
      // `PAT: T` -> `__argN: T`, moved by `let __argN = __argN;` and bound
      // by `let PAT = __argN;`, as an `async fn` does.
      // The name is the macro's (the call site's hygiene, at the pattern):
      // the body cannot name it, nor does it clash with a parameter of the
      // same name.
      TokenStream name;
      name.push_ident("__arg" + std::to_string(arg_index), Span::call_site().located_at(at));
      new_params.append(name);
      TokenStream pat_tokens = tree.print(pat);
      push_let(moves, attrs, binds_ref_mut(pat_tokens), name, name, at);
      if (pn.kind != NodeKind::PatWild) push_let(moves, attrs, false, pat_tokens, name, at);
    }
    // The `:` and the type.
    for (Child pc : tree[p].children) {
      if (pc.is_token()) {
        Token t = tree.token(pc);
        t.span = tree.token_span(p, pc);
        new_params.push(t);
      }
    }
    rw.print_type(type, new_params);
    ++arg_index;
  }

  // The item type and the return type.
  // The return type is placed at the option that names the item type. Its
  // `impl` and its bounds have the user's context: rustc takes the capture
  // rules of the edition of the whole `impl ..` type's span. The paths from
  // the crate root (`::core`, `::std`) have the call site's, which is the
  // runtime's macro: in a 2015 crate they would start at the crate's root.
  const Span ret_span = is_try ? o.ok_span : o.item_span;
  const Span root_path = Span::call_site().located_at(ret_span);
  TokenStream item;
  if (is_try) {
    push_path(item, {"core", "result", "Result"}, root_path);
    item.push_punct('<', Spacing::Alone, ret_span);
    item.append(elided_named(rw, o.ok));
    item.push_punct(',', Spacing::Alone, ret_span);
    item.append(elided_named(rw, o.error));
    item.push_punct('>', Spacing::Alone, ret_span);
  } else {
    item = elided_named(rw, o.item);
  }
  const bool boxed = o.boxed || o.boxed_local;
  // The lifetime every captured one outlives, for `dyn Stream + 'lt`.
  TokenStream bound_lifetime;
  bool new_bound_lifetime = false;
  if (boxed) {
    if (rw.lifetimes.size() == 1 && rw.type_params.empty()) {
      bound_lifetime = rw.lifetimes[0];
    } else if (!rw.lifetimes.empty() || !rw.type_params.empty()) {
      new_bound_lifetime = true;
      push_lifetime(bound_lifetime, "__rillow_stream", ret_span);
    }
  }
  TokenStream ret;
  ret.push_punct('-', Spacing::Joint, ret_span);
  ret.push_punct('>', Spacing::Alone, ret_span);
  TokenStream stream_trait;
  stream_trait.append(o.crate_path);
  push_path(stream_trait, {"__private", "Stream"}, ret_span);
  stream_trait.push_punct('<', Spacing::Alone, ret_span);
  stream_trait.push_ident("Item", ret_span);
  stream_trait.push_punct('=', Spacing::Alone, ret_span);
  stream_trait.append(item);
  stream_trait.push_punct('>', Spacing::Alone, ret_span);
  if (boxed) {
    push_path(ret, {"core", "pin", "Pin"}, root_path);
    ret.push_punct('<', Spacing::Alone, ret_span);
    push_path(ret, {"std", "boxed", "Box"}, root_path);
    ret.push_punct('<', Spacing::Alone, ret_span);
    ret.push_ident("dyn", root_path);
    ret.append(stream_trait);
    if (o.boxed) {
      ret.push_punct('+', Spacing::Alone, ret_span);
      push_path(ret, {"core", "marker", "Send"}, root_path);
    }
    if (!bound_lifetime.empty()) {
      ret.push_punct('+', Spacing::Alone, ret_span);
      ret.append(bound_lifetime);
    }
    ret.push_punct('>', Spacing::Joint, ret_span);
    ret.push_punct('>', Spacing::Alone, ret_span);
  } else {
    ret.push_ident("impl", ret_span);
    ret.append(stream_trait);
    for (const TokenStream& lt : rw.lifetimes) {
      ret.push_punct('+', Spacing::Alone, ret_span);
      ret.append(o.crate_path);
      push_path(ret, {"__private", "Captures"}, ret_span);
      ret.push_punct('<', Spacing::Alone, ret_span);
      ret.append(lt);
      ret.push_punct('>', Spacing::Alone, ret_span);
    }
  }

  // The body: the runtime's macro over the moves and the body's block.
  TokenStream new_body;
  const Span body_open = body.tokens[body.begin].span;
  const Span body_close = body.tokens[body.end - 1].span;
  new_body.open(Delimiter::Brace, body_open);
  Span call = Span::call_site().located_at(body_open);
  if (boxed) {
    push_path(new_body, {"std", "boxed", "Box", "pin"}, call);
    new_body.open(Delimiter::Parenthesis, call);
  }
  new_body.append(o.crate_path);
  new_body.push_punct(':', Spacing::Joint, call);
  new_body.push_punct(':', Spacing::Alone, call);
  new_body.push_ident(is_try ? "try_stream" : "stream", call);
  new_body.push_punct('!', Spacing::Alone, call);
  new_body.open(Delimiter::Brace, body_open);
  new_body.append(moves);
  new_body.append(body.tokens, body.begin, body.end);
  new_body.close(body_close);
  if (boxed) new_body.close(body_close);
  new_body.close(body_close);

  // The function, piece by piece.
  TokenStream out;
  // The lifetimes the function gains, each followed by a `,`.
  TokenStream new_generics;
  for (const std::string& name : rw.new_lifetimes) {
    push_lifetime(new_generics, name, fn_span);
    new_generics.push_punct(',', Spacing::Alone, fn_span);
  }
  if (new_bound_lifetime) {
    push_lifetime(new_generics, "__rillow_stream", ret_span);
    new_generics.push_punct(',', Spacing::Alone, ret_span);
  }
  // `'a: '__rillow_stream, T: '__rillow_stream,` for a new bound lifetime.
  TokenStream bound_predicates;
  for (const std::vector<TokenStream>* names : {&rw.lifetimes, &rw.type_params}) {
    if (!new_bound_lifetime) break;
    for (const TokenStream& name : *names) {
      bound_predicates.append(name);
      bound_predicates.push_punct(':', Spacing::Alone, ret_span);
      bound_predicates.append(bound_lifetime);
      bound_predicates.push_punct(',', Spacing::Alone, ret_span);
    }
  }
  bool ret_done = false;
  auto emit_ret = [&] {
    if (!ret_done) out.append(ret);
    ret_done = true;
  };
  bool where_done = false;
  for (size_t i = 0; i < node.children.size(); ++i) {
    Child c = node.children[i];
    if (c.is_token()) {
      Token t = tree.token(c);
      t.span = tree.token_span(fn, c);
      if (t.is_ident("async")) continue;
      out.push(t);
      bool is_name = i > 0 && node.children[i - 1].is_token() &&
                     tree.token(node.children[i - 1]).is_ident("fn");
      if (is_name && generics == kNoNode && !new_generics.empty()) {
        out.push_punct('<', Spacing::Alone, fn_span);
        out.append(new_generics, 0, new_generics.size() - 1);  // without the last `,`
        out.push_punct('>', Spacing::Alone, fn_span);
      }
      continue;
    }
    NodeId n = c.as_node();
    switch (tree.kind(n)) {
      case NodeKind::GenericParams: {
        const Node& g = tree[n];
        for (size_t k = 0; k < g.children.size(); ++k) {
          Child gc = g.children[k];
          if (gc.is_node()) {
            tree.print(gc.as_node(), out);
            continue;
          }
          Token t = tree.token(gc);
          t.span = tree.token_span(n, gc);
          out.push(t);
          if (k == 0) out.append(new_generics);
        }
        break;
      }
      case NodeKind::FnParams:
        out.append(new_params);
        break;
      case NodeKind::WhereClause:
        emit_ret();
        tree.print(n, out);
        if (!bound_predicates.empty()) {
          if (!out[out.size() - 1].is_punct(',') && !out[out.size() - 1].is_ident("where"))
            out.push_punct(',', Spacing::Alone, ret_span);
          out.append(bound_predicates);
        }
        where_done = true;
        break;
      case NodeKind::Block:
        emit_ret();
        if (!bound_predicates.empty() && !where_done) {
          out.push_ident("where", ret_span);
          out.append(bound_predicates);
        }
        out.append(new_body);
        break;
      default:
        tree.print(n, out);
    }
  }
  return out;
}

// Where the body of the function at [begin, end) of `item` begins: at its
// last token tree when that is a brace group, or an invisible group holding
// only one (a `$body:block`); item.size() when the tokens end otherwise (a
// `;`, or a mistake). Flat: no group is entered.
size_t body_start(const TokenStream& item, size_t begin) {
  size_t last = item.size();
  for (size_t i = begin; i < item.size(); i = item.tree_end(i)) last = i;
  if (last == item.size()) return last;
  const Token& t = item[last];
  if (t.is_open(Delimiter::Brace)) return last;
  bool block_fragment = t.is_open(Delimiter::None) && t.partner >= 2 &&
                        item[last + 1].is_open(Delimiter::Brace) &&
                        item.tree_end(last + 1) == last + t.partner;
  return block_fragment ? last : item.size();
}

// True if the body group at `body` of `item` begins as a struct literal's
// fields would (`{ a: ..`, `{ a, ..`; never a valid body). In the `stream!`
// invocation the body is a block in a statement's place, where the parser
// takes it for a struct literal without its path; in the function it is the
// function's body, whose error is the one of the same tokens in a bang
// macro.
bool body_looks_like_fields(const TokenStream& item, size_t body) {
  size_t open = item[body].is_open(Delimiter::None) ? body + 1 : body;
  if (item[open].partner < 3) return false;
  const Token& a = item[open + 1];
  const Token& b = item[open + 2];
  if (!a.is_ident() || !b.is_punct()) return false;
  return b.ch == ',' || (b.ch == ':' && !(b.joint() && item[open + 3].is_punct(':')));
}

// The function of the parsed items `items` when they are that one function,
// else kNoNode.
NodeId single_fn(const Tree& tree, NodeId items) {
  NodeId fn = tree.nth_node(items, 0);
  if (fn == kNoNode || tree.kind(fn) != NodeKind::ItemFn || tree.nth_node(items, 1) != kNoNode)
    return kNoNode;
  return fn;
}

Expansion expand_fn(const TokenStream& input, bool is_try) {
  Expansion result;
  try {
    if (input.empty() || !input[0].is_open()) throw Abort{"expected the runtime path's group"};
    size_t path_end = input.tree_end(0);
    if (path_end >= input.size() || !input[path_end].is_open(Delimiter::Parenthesis))
      throw Abort{is_try ? "expected the options in parentheses: `try_stream_fn! { (ok = T, "
                           "error = E) async fn ... }`"
                         : "expected the options in parentheses: `stream_fn! { (item = T) async "
                           "fn ... }`"};
    size_t args_end = input.tree_end(path_end);
    Span attr_span = input[path_end].span;
    TokenStream args = input.slice(path_end + 1, args_end - 1);
    Options options = parse_options(args, is_try, attr_span);
    if (!options.has_crate) options.crate_path = input.slice(1, path_end - 1);
    // The body is the `stream!` invocation's: only the signature is parsed
    // here, with `{}` in the body's place, and the body's tokens go into the
    // invocation as they came, for the macro to parse (and report).
    const size_t body = body_start(input, args_end);
    if (body < input.size() && !body_looks_like_fields(input, body)) {
      TokenStream head;
      head.reserve_more(body - args_end + 2);
      head.append(input, args_end, body);
      head.open(Delimiter::Brace, input[body].span);
      head.close(input[input.size() - 1].span);
      Tree tree;
      ParseOutcome items = parse_items(tree, head);
      NodeId fn = items.ok() ? single_fn(tree, items.node) : kNoNode;
      NodeId block = fn != kNoNode ? tree.child_of_kind(fn, NodeKind::Block) : kNoNode;
      if (block != kNoNode && tree[block].children.front().is_token() &&
          tree[block].children.front().token_index() ==
              TokenIndex(static_cast<uint32_t>(body - args_end))) {
        result.tokens = rewrite_fn(tree, fn, BodyTokens{input, body, input.size()}, options, is_try);
        return result;
      }
    }
    // Anything else (no body, a mistake in the signature, another item, a
    // body that begins as fields) is parsed whole, for the error it gives.
    TokenStream item = input.slice(args_end, input.size());
    Tree tree;
    ParseOutcome items = parse_items(tree, item);
    if (!items.ok()) {
      result.tokens = to_compile_error(*items.error);
      return result;
    }
    NodeId fn = single_fn(tree, items.node);
    const char* attr_name = is_try ? "`try_stream_fn!`" : "`stream_fn!`";
    if (fn == kNoNode)
      fail_at(std::string(attr_name) + " applies to an `async fn` only",
              item.empty() ? attr_span : item[0].span,
              item.empty() ? attr_span : item[item.size() - 1].span);
    NodeId block = tree.child_of_kind(fn, NodeKind::Block);
    TokenStream printed;
    if (block != kNoNode) tree.print(block, printed);
    result.tokens = rewrite_fn(tree, fn, BodyTokens{printed, 0, printed.size()}, options, is_try);
  } catch (Abort& abort) {
    result = Expansion{};
    result.aborted = true;
    result.abort_message = std::move(abort.message);
  } catch (FnError& e) {
    result = Expansion{};
    ParseError err;
    err.message = std::move(e.message);
    err.start = e.start;
    err.end = e.end;
    result.tokens = to_compile_error(err);
  }
  return result;
}

}  // namespace

Expansion stream_fn(const TokenStream& input) { return expand_fn(input, false); }

Expansion try_stream_fn(const TokenStream& input) { return expand_fn(input, true); }

}  // namespace rillow
