//! The macros expanded by rust-analyzer's proc-macro server, as the IDE
//! expands them.
//!
//! rust-analyzer runs proc macros in a server of its own, with its own
//! implementation of the `proc_macro` API; the toolchain ships it as
//! `$(rustc --print sysroot)/libexec/rust-analyzer-proc-macro-srv`. This test
//! drives it as rust-analyzer does: it checks the protocol version, sets the
//! span mode rust-analyzer uses (`RustAnalyzer`: a span is a file, a range
//! and a syntax context), lists the macros of the `rillow-macros` library
//! that `cargo build` makes, and expands bodies with `stream_inner` and
//! `try_stream_inner`, and functions with `stream_fn_inner` and
//! `try_stream_fn_inner` (what `stream_fn!` and `try_stream_fn!` pass on).
//! Each expansion must be `rillow-expand`'s (with `--fn` for a function) for
//! the same input, token for token, and every token must stand where
//! `rillow-expand --spans` says, with the hygiene it says: the user's tokens
//! come back with their own spans, which is what hover, go-to-definition and
//! completion map back to the source.
//!
//! The protocol is rust-analyzer's own, versioned and unstable: the test
//! speaks version 6 (rustc 1.95's server). It is skipped, with a message on
//! standard error, when the toolchain has no server, when the server speaks
//! another version, or when `rillow-expand` has not been built (the test
//! command, `scripts/test.sh`, builds it first and names it in
//! `RILLOW_EXPAND`).

use serde_json::{json, Value};
use std::collections::{HashMap, HashSet};
use std::fmt::Write as _;
use std::io::{BufRead, BufReader, Write};
use std::path::{Path, PathBuf};
use std::process::{Child, ChildStdin, ChildStdout, Command, Stdio};

/// The protocol version this client speaks.
const PROTOCOL_VERSION: u64 = 6;

/// A file id of the span table: the edition (2021) in the bits from 23 up,
/// the file below.
const FILE_ID: u32 = (2 << 23) | 1;
/// The AST id every span of the test is anchored at.
const AST_ID: u32 = 1;
/// Where the body starts in that file. The call site covers the body and the
/// text around it (`stream! { … }`), so no token of the body has its range.
const BODY_START: u32 = 16;
/// The syntax contexts of the three global spans; the body's spans get
/// contexts of their own, 1, 2, ….
const CALL_SITE_CTX: u32 = 1_000_000;
const DEF_SITE_CTX: u32 = 1_000_001;
const MIXED_SITE_CTX: u32 = 1_000_002;

/// The white square brackets in which `rillow-expand` writes an invisible
/// group.
const INVISIBLE_OPEN: char = '\u{27e6}';
const INVISIBLE_CLOSE: char = '\u{27e7}';

/// One body, or one function, to expand.
struct Case {
    name: &'static str,
    /// The fallible form: `try_stream_inner` rather than `stream_inner`
    /// (`try_stream_fn_inner` rather than `stream_fn_inner`).
    is_try: bool,
    /// A function (`(options) async fn …`, what `stream_fn!` is given)
    /// rather than a body.
    is_fn: bool,
    body: String,
    /// Whether the body's identifiers and literals come back (a body with a
    /// syntax error becomes a compile error).
    keeps_tokens: bool,
}

impl Case {
    /// The proc macro that expands the case.
    fn macro_name(&self) -> &'static str {
        match (self.is_fn, self.is_try) {
            (false, false) => "stream_inner",
            (false, true) => "try_stream_inner",
            (true, false) => "stream_fn_inner",
            (true, true) => "try_stream_fn_inner",
        }
    }
}

fn cases() -> Vec<Case> {
    let case = |name, is_try, body: &str, keeps_tokens| Case {
        name,
        is_try,
        is_fn: false,
        body: body.to_owned(),
        keeps_tokens,
    };
    let function = |name, is_try, text: &str| Case {
        name,
        is_try,
        is_fn: true,
        body: text.to_owned(),
        keeps_tokens: true,
    };
    vec![
        case(
            "plain",
            false,
            "let start = 10;\nlet mut total = start;\nfor i in 0..3 {\n    total += i;\n    \
             yield total;\n}\nyield \"done\".len() + total;\n",
            true,
        ),
        case(
            "try",
            true,
            "let text = \"12\";\nlet n: u32 = text.parse()?;\nyield n * 2;\n\
             let m = u8::try_from(n)?;\nyield u32::from(m);\n",
            true,
        ),
        case(
            "for await",
            false,
            "'outer: for await x in futures::stream::iter([1, 2, 3]) {\n    if x % 2 == 1 {\n        \
             yield x;\n    }\n    for await y in rows(x) {\n        if y > 9 { break 'outer; }\n        \
             yield y;\n    }\n}\n",
            true,
        ),
        // rustc puts a missing `;` at the end of a line just after the token
        // before it; rust-analyzer's server answers line 1 for every span, and
        // the error must land there all the same.
        case(
            "missing semicolon at a line break",
            false,
            "let a = 1\nlet b = a;\nyield b;\n",
            false,
        ),
        case(
            "unexpected token",
            true,
            "let x = 5;\nyield x +;\n",
            false,
        ),
        // `$e:expr` substituted by a `macro_rules!` macro reaches the macro as
        // an invisible group, which the expansion makes explicit.
        case(
            "invisible group",
            false,
            "let base = 4;\nyield \u{27e6}base + 1\u{27e7} * 2;\nlet v = vec![\u{27e6}base\u{27e7}; 2];\n\
             yield v.len();\n",
            true,
        ),
        case("thousands of tokens", false, &long_body(), true),
        function(
            "function",
            false,
            "(item = u32)\nasync fn numbers(n: u32) {\n    for i in 0..n {\n        yield i;\n    }\n}\n",
        ),
        // The item's elided lifetime is the one of `&self`, which the
        // expansion names.
        function(
            "method with an elided item lifetime",
            false,
            "(item = &str)\nasync fn each(&self) {\n    for word in self.text.split(' ') {\n        \
             yield word;\n    }\n}\n",
        ),
        function(
            "try function",
            true,
            "(ok = u32, error = std::num::ParseIntError)\npub async fn parse_all<'a>(lines: &'a [&'a str]) {\n    \
             for line in lines {\n        yield line.parse::<u32>()? * 2;\n    }\n}\n",
        ),
    ]
}

/// A body of about thirteen thousand tokens.
fn long_body() -> String {
    let mut body = String::from("let mut v0 = 0u64;\n");
    for i in 1..=600 {
        let _ = writeln!(
            body,
            "let v{i} = v{} + {i};\nif v{i} % 3 == 0 {{ yield (v{i}, \"{i}\"); }}",
            i - 1
        );
    }
    body.push_str("v0 += 1;\nyield (v0, \"end\");\n");
    body
}

#[test]
fn expansions_match_rillow_expand() {
    let root = Path::new(env!("CARGO_MANIFEST_DIR")).join("../..");
    let Some(tool) = rillow_expand(&root) else {
        return;
    };
    let Some(mut server) = Server::start() else {
        return;
    };
    let version = server.request(&json!({"ApiVersionCheck": {}}));
    let version = version["ApiVersionCheck"].as_u64();
    if version != Some(PROTOCOL_VERSION) {
        skip(&format!(
            "rust-analyzer's proc-macro server speaks protocol version {}, this test speaks {}",
            version.map_or_else(|| "(none)".to_owned(), |v| v.to_string()),
            PROTOCOL_VERSION
        ));
        return;
    }
    let config = json!({"SetConfig": {"span_mode": "RustAnalyzer"}});
    assert_eq!(
        server.request(&config),
        config,
        "SetConfig is answered by itself"
    );

    let dylib = build_macros(&root);
    let dylib = dylib.to_str().expect("a UTF-8 path").to_owned();
    let listed = server.request(&json!({"ListMacros": {"dylib_path": dylib}}));
    let listed = listed["ListMacros"]["Ok"]
        .as_array()
        .unwrap_or_else(|| panic!("the macros of {dylib}: {listed}"));
    for name in [
        "stream_inner",
        "try_stream_inner",
        "stream_fn_inner",
        "try_stream_fn_inner",
    ] {
        assert!(
            listed.contains(&json!([name, "FuncLike"])),
            "{name} is not among the macros of {dylib}: {listed:?}"
        );
    }

    let mut failures = Vec::new();
    for case in cases() {
        if let Err(why) = check_case(&mut server, &dylib, &tool, &case) {
            failures.push(format!("{}: {}", case.name, why));
        }
    }
    assert!(failures.is_empty(), "{}", failures.join("\n\n"));
}

/// Expands one case in the server and compares it with `rillow-expand`.
fn check_case(server: &mut Server, dylib: &str, tool: &Path, case: &Case) -> Result<(), String> {
    let mut input = Input::default();
    let body = input.lex(&case.body, case.is_fn)?;
    let request = input.request(dylib, case.macro_name(), body);
    let answer = server.request(&request);
    let expansion = match &answer["ExpandMacroExtended"] {
        Value::Object(result) if result.contains_key("Ok") => &result["Ok"],
        Value::Object(result) if result.contains_key("Err") => {
            return Err(format!("the expansion failed: {}", result["Err"]));
        }
        _ => return Err(format!("unexpected answer {answer}")),
    };
    let spans: Vec<[u32; 5]> = u32s(&expansion["span_data_table"])?
        .chunks(5)
        .map(|c| <[u32; 5]>::try_from(c).map_err(|_| "a span of fewer than 5 numbers".to_owned()))
        .collect::<Result<_, _>>()?;
    let tree = read_flat_tree(&expansion["tree"])?;
    let span_data = |index: u32| {
        spans
            .get(index as usize)
            .copied()
            .ok_or_else(|| format!("span {index} is not in the answer's table"))
    };

    let mut flags = Vec::new();
    if case.is_try {
        flags.push("--try");
    }
    if case.is_fn {
        flags.push("--fn");
    }
    let canonical = run_tool(tool, &flags, &[], &case.body)?;
    let with_spans = run_tool(tool, &flags, &["--spans"], &case.body)?;

    let ours = canonical_text(&tree);
    if ours != canonical {
        return Err(format!(
            "the server's expansion differs from rillow-expand's\n{}",
            first_difference(&ours, &canonical)
        ));
    }
    let ours = input.spans_text(&tree, &span_data)?;
    if ours != with_spans {
        return Err(format!(
            "the server's spans differ from rillow-expand --spans\n{}",
            first_difference(&ours, &with_spans)
        ));
    }
    if case.keeps_tokens {
        input.check_own_spans(&tree, &span_data)?;
    }
    Ok(())
}

// ---- finding the programs ---------------------------------------------------

/// Says on standard error why the test does nothing. Written to the stream
/// itself, which the test harness does not capture, so that it shows.
fn skip(why: &str) {
    let _ = writeln!(std::io::stderr(), "proc_macro_server: skipped: {why}");
}

/// `rillow-expand`: `RILLOW_EXPAND` (which must then exist), else the
/// `CMake` build in `build/`; `None` (skipped) when neither is there.
fn rillow_expand(root: &Path) -> Option<PathBuf> {
    if let Some(path) = std::env::var_os("RILLOW_EXPAND") {
        let path = PathBuf::from(path);
        assert!(
            path.is_file(),
            "RILLOW_EXPAND names {}, which is not there",
            path.display()
        );
        return Some(path);
    }
    let path = root
        .join("build")
        .join(format!("rillow-expand{}", std::env::consts::EXE_SUFFIX));
    if path.is_file() {
        return Some(path);
    }
    skip(&format!(
        "no rillow-expand at {} (cmake -S . -B build && cmake --build build --target \
         rillow-expand, or set RILLOW_EXPAND)",
        path.display()
    ));
    None
}

/// Builds `rillow-macros` with the toolchain that runs this test, as `cargo
/// build` does for rust-analyzer, and returns its library.
fn build_macros(root: &Path) -> PathBuf {
    let cargo = std::env::var_os("CARGO").unwrap_or_else(|| "cargo".into());
    let output = Command::new(cargo)
        .args(["build", "-p", "rillow-macros", "--message-format=json"])
        .current_dir(root)
        .output()
        .expect("cargo runs");
    assert!(
        output.status.success(),
        "cargo build -p rillow-macros failed:\n{}",
        String::from_utf8_lossy(&output.stderr)
    );
    let stdout = String::from_utf8(output.stdout).expect("cargo writes UTF-8");
    for line in stdout.lines() {
        let Ok(message) = serde_json::from_str::<Value>(line) else {
            continue;
        };
        let is_macros = message["reason"] == "compiler-artifact"
            && message["target"]["name"] == "rillow_macros"
            && message["target"]["kind"]
                .as_array()
                .is_some_and(|kinds| kinds.iter().any(|k| k == "proc-macro"));
        if !is_macros {
            continue;
        }
        let files = message["filenames"]
            .as_array()
            .expect("the artifact's files");
        for file in files {
            let file = file.as_str().expect("a file name");
            if file.ends_with(std::env::consts::DLL_SUFFIX) {
                return PathBuf::from(file);
            }
        }
    }
    panic!("cargo named no rillow_macros library:\n{stdout}");
}

/// `rillow-expand [FLAGS] [OPTIONS] --invisible-groups` on `body`: its one
/// line of output.
fn run_tool(tool: &Path, flags: &[&str], options: &[&str], body: &str) -> Result<String, String> {
    let mut child = Command::new(tool)
        .args(flags)
        .args(options)
        .arg("--invisible-groups")
        .stdin(Stdio::piped())
        .stdout(Stdio::piped())
        .stderr(Stdio::piped())
        .spawn()
        .map_err(|e| format!("cannot run {}: {e}", tool.display()))?;
    child
        .stdin
        .take()
        .expect("a pipe")
        .write_all(body.as_bytes())
        .map_err(|e| e.to_string())?;
    let output = child.wait_with_output().map_err(|e| e.to_string())?;
    if !output.status.success() {
        return Err(format!(
            "rillow-expand failed: {}",
            String::from_utf8_lossy(&output.stderr)
        ));
    }
    let text = String::from_utf8(output.stdout).map_err(|e| e.to_string())?;
    Ok(text.strip_suffix('\n').unwrap_or(&text).to_owned())
}

/// Where two renderings of an expansion part: the tokens around the first
/// that differs.
fn first_difference(ours: &str, theirs: &str) -> String {
    let a: Vec<&str> = ours.split(' ').collect();
    let b: Vec<&str> = theirs.split(' ').collect();
    let at = a.iter().zip(&b).take_while(|(x, y)| x == y).count();
    let from = at.saturating_sub(12);
    format!(
        "at token {at}:\n  server:        … {}\n  rillow-expand: … {}",
        a[from..a.len().min(at + 12)].join(" "),
        b[from..b.len().min(at + 12)].join(" ")
    )
}

// ---- the server ---------------------------------------------------------------

/// The proc-macro server, one JSON request and one answer a line.
struct Server {
    child: Child,
    stdin: ChildStdin,
    stdout: BufReader<ChildStdout>,
    stderr_file: PathBuf,
}

impl Server {
    /// Starts the toolchain's server; `None` (skipped) when there is none.
    fn start() -> Option<Server> {
        let rustc = std::env::var_os("RUSTC").unwrap_or_else(|| "rustc".into());
        let sysroot = Command::new(rustc)
            .args(["--print", "sysroot"])
            .output()
            .expect("rustc runs");
        assert!(sysroot.status.success(), "rustc --print sysroot failed");
        let sysroot = String::from_utf8(sysroot.stdout).expect("a UTF-8 path");
        let program = Path::new(sysroot.trim()).join("libexec").join(format!(
            "rust-analyzer-proc-macro-srv{}",
            std::env::consts::EXE_SUFFIX
        ));
        if !program.is_file() {
            skip(&format!("the toolchain has no {}", program.display()));
            return None;
        }
        let stderr_file = Path::new(env!("CARGO_TARGET_TMPDIR")).join("proc-macro-srv.stderr");
        let stderr = std::fs::File::create(&stderr_file).expect("a file for the server's stderr");
        let mut child = Command::new(&program)
            .env("RUST_ANALYZER_INTERNALS_DO_NOT_USE", "1")
            .stdin(Stdio::piped())
            .stdout(Stdio::piped())
            .stderr(stderr)
            .spawn()
            .unwrap_or_else(|e| panic!("cannot start {}: {e}", program.display()));
        let stdin = child.stdin.take().expect("a pipe");
        let stdout = BufReader::new(child.stdout.take().expect("a pipe"));
        Some(Server {
            child,
            stdin,
            stdout,
            stderr_file,
        })
    }

    /// Sends one request and reads its answer.
    fn request(&mut self, request: &Value) -> Value {
        let mut line = serde_json::to_string(request).expect("a request serializes");
        line.push('\n');
        let sent = self
            .stdin
            .write_all(line.as_bytes())
            .and_then(|()| self.stdin.flush());
        let mut answer = String::new();
        let read = sent.and_then(|()| self.stdout.read_line(&mut answer));
        match read {
            Ok(n) if n > 0 => serde_json::from_str(&answer)
                .unwrap_or_else(|e| panic!("the server's answer is not JSON ({e}): {answer}")),
            _ => panic!(
                "the server stopped answering; its stderr:\n{}",
                std::fs::read_to_string(&self.stderr_file).unwrap_or_default()
            ),
        }
    }
}

impl Drop for Server {
    fn drop(&mut self) {
        let _ = self.child.kill();
        let _ = self.child.wait();
    }
}

// ---- the request: the body's tokens as a flat tree --------------------------

/// Delimiter kinds of the flat tree.
const INVISIBLE: u32 = 0;
const PARENTHESIS: u32 = 1;
const BRACE: u32 = 2;
const BRACKET: u32 = 3;

/// Literal kinds of the flat tree (low byte; the high byte counts the `#`s of
/// a raw literal).
const LIT_CHAR: u32 = 2;
const LIT_INTEGER: u32 = 3;
const LIT_STR: u32 = 5;

/// A token tree, on either side.
enum Tree {
    Ident {
        text: String,
        raw: bool,
        span: u32,
    },
    Punct {
        ch: char,
        joint: bool,
        span: u32,
    },
    Literal {
        /// The literal as written: quotes, prefix and suffix included.
        text: String,
        span: u32,
    },
    Group {
        delimiter: u32,
        open: u32,
        close: u32,
        children: Vec<Tree>,
    },
}

/// The request's span table and, per span, how `rillow-expand --spans`
/// names it.
#[derive(Default)]
struct Input {
    /// `[file, ast id, start, end, context]` per span.
    spans: Vec<[u32; 5]>,
    /// Per span: the line:col of its token (`cs` for the global spans).
    labels: Vec<String>,
    /// Per span: the token it is a part of, for the contexts (`'` and the
    /// name of a lifetime are one token of the source, and so are a group's
    /// delimiters).
    token_of: Vec<usize>,
    /// Range of a whole group, from its opening delimiter to its closing one:
    /// the span of its opening delimiter.
    group_ranges: Vec<([u32; 2], u32)>,
    /// Per identifier and literal of the body, by span: its text (a raw
    /// identifier's without `r#`).
    leaf_texts: HashMap<usize, String>,
    /// The spans of the identifiers the expansion replaces: in a body,
    /// `yield`, and `for await`'s `for`, `await` and `in`; in a function,
    /// the names of the options and the `async` of `async fn` (the body is
    /// left to the runtime's `stream!`, `yield` included).
    lowered: HashSet<usize>,
    /// The global spans.
    call_site: u32,
    def_site: u32,
    mixed_site: u32,
}

/// Punctuation characters; one is joint when another follows it at once
/// (but for one that starts a comment).
const PUNCT_CHARS: &str = "=<>!~+-*/%^&|@.,;:#$?";

impl Input {
    /// Adds a span with its label; `token` is the span its context comes
    /// from, if another.
    fn add_span(&mut self, data: [u32; 5], label: String, token: Option<u32>) -> u32 {
        let index = u32::try_from(self.spans.len()).expect("a span index");
        self.token_of
            .push(token.map_or(self.spans.len(), |t| t as usize));
        self.spans.push(data);
        self.labels.push(label);
        index
    }

    /// A span of the body, from byte `start` to byte `end` of `src`, with a
    /// context of its own.
    fn body_span(&mut self, src: &str, start: usize, end: usize) -> u32 {
        let ctx = u32::try_from(self.spans.len() + 1).expect("a context");
        self.add_span(
            [FILE_ID, AST_ID, offset(start), offset(end), ctx],
            line_col(src, start),
            None,
        )
    }

    /// Lexes `src` into the body's token trees (enough of Rust's lexical
    /// grammar for the cases), `⟦ ⟧` as an invisible group; `is_fn` when it
    /// is a function rather than a body.
    fn lex(&mut self, src: &str, is_fn: bool) -> Result<Vec<Tree>, String> {
        if self.spans.is_empty() {
            let whole = BODY_START + u32::try_from(src.len()).expect("a body length") + 2;
            let global = |ctx| [FILE_ID, AST_ID, 0, whole, ctx];
            self.call_site = self.add_span(global(CALL_SITE_CTX), "cs".to_owned(), None);
            self.def_site = self.add_span(global(DEF_SITE_CTX), "def_site".to_owned(), None);
            self.mixed_site = self.add_span(global(MIXED_SITE_CTX), "mixed_site".to_owned(), None);
        }
        // The enclosing groups: delimiter, opening span, the trees before it.
        let mut stack: Vec<(u32, u32, Vec<Tree>)> = Vec::new();
        let mut trees: Vec<Tree> = Vec::new();
        // The depth of a `for await` whose `in` is still to come.
        let mut for_await_in = None;
        let mut i = 0;
        while let Some(c) = src[i..].chars().next() {
            let start = i;
            if c.is_whitespace() {
                i += c.len_utf8();
                continue;
            }
            if src[i..].starts_with("//") {
                i = src[i..].find('\n').map_or(src.len(), |n| i + n);
                continue;
            }
            let delimiter = match c {
                '(' | ')' => PARENTHESIS,
                '{' | '}' => BRACE,
                '[' | ']' => BRACKET,
                INVISIBLE_OPEN | INVISIBLE_CLOSE => INVISIBLE,
                _ => {
                    i = self.leaf(src, i, &mut trees, stack.len(), &mut for_await_in)?;
                    continue;
                }
            };
            i += c.len_utf8();
            if matches!(c, '(' | '{' | '[' | INVISIBLE_OPEN) {
                let span = self.body_span(src, start, i);
                stack.push((delimiter, span, std::mem::take(&mut trees)));
                continue;
            }
            let (open_delimiter, open, parent) = stack
                .pop()
                .ok_or_else(|| format!("unopened `{c}` at {start}"))?;
            if open_delimiter != delimiter {
                return Err(format!("mismatched `{c}` at {start}"));
            }
            // A group's delimiters have one context, as in the source.
            let mut data = self.spans[open as usize];
            data[2] = offset(start);
            data[3] = offset(i);
            let close = self.add_span(data, line_col(src, start), Some(open));
            self.group_ranges
                .push(([self.spans[open as usize][2], data[3]], open));
            let children = std::mem::replace(&mut trees, parent);
            trees.push(Tree::Group {
                delimiter,
                open,
                close,
                children,
            });
        }
        if !stack.is_empty() {
            return Err("an unclosed group".to_owned());
        }
        if is_fn {
            // A function's body reaches the runtime's `stream!` as written:
            // its `yield`s and `for await`s come back.
            self.lowered.clear();
            self.lower_function(&trees)?;
        }
        Ok(trees)
    }

    /// Marks what the expansion of a function replaces: the option names
    /// (the first identifier of each option of the leading group) and the
    /// `async` before `fn`.
    fn lower_function(&mut self, trees: &[Tree]) -> Result<(), String> {
        let Some(Tree::Group {
            delimiter: PARENTHESIS,
            children: options,
            ..
        }) = trees.first()
        else {
            return Err("a function without its options group".to_owned());
        };
        let mut option_start = true;
        for tree in options {
            match tree {
                Tree::Ident { span, .. } if option_start => {
                    self.lowered.insert(*span as usize);
                }
                Tree::Punct { ch: ',', .. } => {
                    option_start = true;
                    continue;
                }
                _ => {}
            }
            option_start = false;
        }
        let keyword = trees.windows(2).find_map(|pair| match pair {
            [Tree::Ident { text, span, .. }, Tree::Ident { text: next, .. }]
                if text == "async" && next == "fn" =>
            {
                Some(*span)
            }
            _ => None,
        });
        let keyword = keyword.ok_or("a function without `async fn`")?;
        self.lowered.insert(keyword as usize);
        Ok(())
    }

    /// Lexes the token at byte `start` of `src`, which is no delimiter, at
    /// nesting depth `depth`, into `trees`; returns where it ends.
    fn leaf(
        &mut self,
        src: &str,
        start: usize,
        trees: &mut Vec<Tree>,
        depth: usize,
        for_await_in: &mut Option<usize>,
    ) -> Result<usize, String> {
        let next = |at: usize| src[at..].chars().next();
        let word_end = |mut at: usize| {
            while next(at).is_some_and(|c| c.is_ascii_alphanumeric() || c == '_') {
                at += 1;
            }
            at
        };
        let c = next(start).ok_or("no token")?;
        if c == '\'' {
            // A character literal `'x'`, or a lifetime: a joint `'` and the
            // name, one token of the source.
            let after = next(start + 1).ok_or("a `'` at the end")?;
            let end = start + 2 + after.len_utf8();
            if next(end - 1) == Some('\'') {
                let span = self.body_span(src, start, end);
                self.push_literal(trees, &src[start..end], span);
                return Ok(end);
            }
            let quote = self.body_span(src, start, start + 1);
            let end = word_end(start + 1);
            let mut data = self.spans[quote as usize];
            data[2] = offset(start + 1);
            data[3] = offset(end);
            let name = self.add_span(data, line_col(src, start), Some(quote));
            trees.push(Tree::Punct {
                ch: '\'',
                joint: true,
                span: quote,
            });
            self.push_ident(trees, &src[start + 1..end], false, name);
            return Ok(end);
        }
        if c == '"' {
            let bytes = src.as_bytes();
            let mut end = start + 1;
            while end < bytes.len() && bytes[end] != b'"' {
                end += if bytes[end] == b'\\' { 2 } else { 1 };
            }
            end += 1;
            let span = self.body_span(src, start, end);
            self.push_literal(trees, &src[start..end], span);
            return Ok(end);
        }
        if c.is_ascii_digit() {
            let end = word_end(start);
            let span = self.body_span(src, start, end);
            self.push_literal(trees, &src[start..end], span);
            return Ok(end);
        }
        if c.is_ascii_alphabetic() || c == '_' {
            let raw = src[start..].starts_with("r#");
            let name_start = if raw { start + 2 } else { start };
            let end = word_end(name_start);
            let span = self.body_span(src, start, end);
            let name = &src[name_start..end];
            let after_for = matches!(trees.last(), Some(Tree::Ident { text, .. }) if text == "for");
            if name == "yield" {
                self.lowered.insert(span as usize);
            } else if name == "await" && after_for {
                if let Some(Tree::Ident { span: for_span, .. }) = trees.last() {
                    self.lowered.insert(*for_span as usize);
                }
                self.lowered.insert(span as usize);
                *for_await_in = Some(depth);
            } else if name == "in" && *for_await_in == Some(depth) {
                self.lowered.insert(span as usize);
                *for_await_in = None;
            }
            self.push_ident(trees, name, raw, span);
            return Ok(end);
        }
        if PUNCT_CHARS.contains(c) {
            let end = start + 1;
            let joint = next(end).is_some_and(|n| PUNCT_CHARS.contains(n))
                && !src[end..].starts_with("//")
                && !src[end..].starts_with("/*");
            let span = self.body_span(src, start, end);
            trees.push(Tree::Punct { ch: c, joint, span });
            return Ok(end);
        }
        Err(format!("the test's lexer does not know `{c}` at {start}"))
    }

    /// Adds the identifier `name` of the body.
    fn push_ident(&mut self, trees: &mut Vec<Tree>, name: &str, raw: bool, span: u32) {
        self.leaf_texts.insert(span as usize, name.to_owned());
        trees.push(Tree::Ident {
            text: name.to_owned(),
            raw,
            span,
        });
    }

    /// Adds the literal `text` of the body.
    fn push_literal(&mut self, trees: &mut Vec<Tree>, text: &str, span: u32) {
        self.leaf_texts.insert(span as usize, text.to_owned());
        trees.push(Tree::Literal {
            text: text.to_owned(),
            span,
        });
    }

    /// The `ExpandMacro` request for `(::rillow) body` to the macro
    /// `macro_name`, the path at the call site as the runtime's
    /// `macro_rules!` macros pass it.
    fn request(&mut self, dylib: &str, macro_name: &str, body: Vec<Tree>) -> Value {
        let cs = self.call_site;
        let punct = |ch, joint| Tree::Punct {
            ch,
            joint,
            span: cs,
        };
        let path = Tree::Group {
            delimiter: PARENTHESIS,
            open: cs,
            close: cs,
            children: vec![
                punct(':', true),
                punct(':', false),
                Tree::Ident {
                    text: "rillow".to_owned(),
                    raw: false,
                    span: cs,
                },
            ],
        };
        let mut children = vec![path];
        children.extend(body);
        let root = Tree::Group {
            delimiter: INVISIBLE,
            open: cs,
            close: cs,
            children,
        };
        let spans: Vec<u32> = self.spans.iter().flatten().copied().collect();
        json!({"ExpandMacro": {
            "lib": dylib,
            "env": [],
            "current_dir": null,
            "macro_body": write_flat_tree(&root),
            "macro_name": macro_name,
            "attributes": null,
            "has_global_spans": {
                "def_site": self.def_site,
                "call_site": self.call_site,
                "mixed_site": self.mixed_site,
            },
            "span_data_table": spans,
        }})
    }

    /// How `rillow-expand --spans` names the span with data `data`: where it
    /// stands (a line:col, followed by `+` for the empty place just after a
    /// token) and whose context it has, with the tokens they come from.
    fn name_span(&self, data: [u32; 5]) -> Result<(String, usize, bool, usize), String> {
        let [file, ast, start, end, ctx] = data;
        let here = |i: &usize| self.spans[*i][0] == file && self.spans[*i][1] == ast;
        let position = if start == end {
            (0..self.spans.len())
                .find(|i| here(i) && self.spans[*i][3] == end && self.labels[*i] != "cs")
                .map(|i| (i, true))
        } else {
            (0..self.spans.len())
                .find(|i| here(i) && self.spans[*i][2] == start && self.spans[*i][3] == end)
                .or_else(|| {
                    self.group_ranges
                        .iter()
                        .find(|(range, _)| *range == [start, end])
                        .map(|(_, open)| *open as usize)
                })
                .map(|i| (i, false))
        };
        let (at, is_end) =
            position.ok_or_else(|| format!("the span {data:?} stands at no input token"))?;
        let whose = (0..self.spans.len())
            .find(|i| self.spans[*i][4] == ctx)
            .ok_or_else(|| format!("the span {data:?} has no input token's context"))?;
        Ok((
            self.labels[at].clone(),
            self.token_of[at],
            is_end,
            self.token_of[whose],
        ))
    }

    /// The suffix of `rillow-expand --spans` for span `data`.
    fn span_suffix(&self, data: [u32; 5]) -> Result<String, String> {
        let (label, at, is_end, whose) = self.name_span(data)?;
        let call_site = self.call_site as usize;
        if at == call_site && whose == call_site && !is_end {
            return Ok(String::new());
        }
        let mut suffix = format!("@{label}");
        if is_end {
            suffix.push('+');
        }
        if whose != at {
            suffix.push('/');
            suffix.push_str(&self.labels[whose]);
        }
        Ok(suffix)
    }

    /// The expansion as `rillow-expand --spans` prints it: every token
    /// followed by where it stands and whose context it has.
    fn spans_text(
        &self,
        tree: &Tree,
        span_data: &dyn Fn(u32) -> Result<[u32; 5], String>,
    ) -> Result<String, String> {
        let mut words = Vec::new();
        let mut pending = vec![Visit::Tree(tree, true)];
        while let Some(visit) = pending.pop() {
            let (word, span) = match visit {
                Visit::Close(delimiter) => {
                    words.push(delimiter_text(delimiter)[1].to_owned());
                    continue;
                }
                Visit::Tree(Tree::Group { children, .. }, true) => {
                    // The root: its tokens, without its delimiters.
                    pending.extend(children.iter().rev().map(|t| Visit::Tree(t, false)));
                    continue;
                }
                Visit::Tree(
                    Tree::Group {
                        delimiter,
                        open,
                        children,
                        ..
                    },
                    false,
                ) => {
                    pending.push(Visit::Close(*delimiter));
                    pending.extend(children.iter().rev().map(|t| Visit::Tree(t, false)));
                    (delimiter_text(*delimiter)[0].to_owned(), *open)
                }
                Visit::Tree(Tree::Ident { text, raw, span }, _) => (ident_text(text, *raw), *span),
                Visit::Tree(Tree::Punct { ch, span, .. }, _) => (ch.to_string(), *span),
                Visit::Tree(Tree::Literal { text, span }, _) => (text.clone(), *span),
            };
            words.push(word + &self.span_suffix(span_data(span)?)?);
        }
        Ok(words.join(" "))
    }

    /// Every identifier and literal of the input that the expansion keeps
    /// (all but those in `lowered`) comes back with its own span: file,
    /// range and context.
    fn check_own_spans(
        &self,
        tree: &Tree,
        span_data: &dyn Fn(u32) -> Result<[u32; 5], String>,
    ) -> Result<(), String> {
        let mut returned = HashSet::new();
        let mut pending = vec![tree];
        while let Some(tree) = pending.pop() {
            match tree {
                Tree::Group { children, .. } => pending.extend(children),
                Tree::Ident { text, span, .. } | Tree::Literal { text, span } => {
                    returned.insert((text.clone(), span_data(*span)?));
                }
                Tree::Punct { .. } => {}
            }
        }
        let mut missing = Vec::new();
        let mut checked = 0;
        for (index, data) in self.spans.iter().enumerate() {
            let Some(text) = self.leaf_texts.get(&index) else {
                continue;
            };
            if self.lowered.contains(&index) {
                continue;
            }
            checked += 1;
            if !returned.contains(&(text.clone(), *data)) {
                missing.push(format!("`{text}` at {}", self.labels[index]));
            }
        }
        if checked == 0 {
            return Err("the body has no identifier or literal to check".to_owned());
        }
        if missing.is_empty() {
            Ok(())
        } else {
            Err(format!(
                "these tokens lost their own spans: {}",
                missing.join(", ")
            ))
        }
    }
}

/// A step of a walk over a tree: a tree (the root, or not), or a group's
/// closing delimiter.
enum Visit<'a> {
    Tree(&'a Tree, bool),
    Close(u32),
}

/// How the canonical text writes a delimiter's opening and closing.
fn delimiter_text(delimiter: u32) -> [&'static str; 2] {
    match delimiter {
        PARENTHESIS => ["(", ")"],
        BRACE => ["{", "}"],
        BRACKET => ["[", "]"],
        _ => ["\u{27e6}", "\u{27e7}"],
    }
}

fn ident_text(text: &str, raw: bool) -> String {
    if raw {
        format!("r#{text}")
    } else {
        text.to_owned()
    }
}

/// The offset in the file of byte `at` of the body.
fn offset(at: usize) -> u32 {
    BODY_START + u32::try_from(at).expect("a body offset")
}

/// The 1-based line and column (in characters) of byte `at` of `src`.
fn line_col(src: &str, at: usize) -> String {
    let before = &src[..at];
    let line = before.matches('\n').count() + 1;
    let col = before.rsplit('\n').next().map_or(0, |l| l.chars().count()) + 1;
    format!("{line}:{col}")
}

/// The expansion in `rillow-expand`'s canonical text: tokens separated by a
/// space, none after a joint punctuation character, invisible groups
/// without delimiters.
fn canonical_text(tree: &Tree) -> String {
    let mut out = String::new();
    let mut glue = false;
    let put = |out: &mut String, glue: bool, s: &str| {
        if !out.is_empty() && !glue {
            out.push(' ');
        }
        out.push_str(s);
    };
    let mut pending = vec![Visit::Tree(tree, true)];
    while let Some(visit) = pending.pop() {
        match visit {
            Visit::Close(delimiter) => {
                if delimiter != INVISIBLE {
                    put(&mut out, glue, delimiter_text(delimiter)[1]);
                    glue = false;
                }
            }
            Visit::Tree(Tree::Group { children, .. }, true) => {
                pending.extend(children.iter().rev().map(|t| Visit::Tree(t, false)));
            }
            Visit::Tree(
                Tree::Group {
                    delimiter,
                    children,
                    ..
                },
                false,
            ) => {
                if *delimiter != INVISIBLE {
                    put(&mut out, glue, delimiter_text(*delimiter)[0]);
                    glue = false;
                }
                pending.push(Visit::Close(*delimiter));
                pending.extend(children.iter().rev().map(|t| Visit::Tree(t, false)));
            }
            Visit::Tree(Tree::Ident { text, raw, .. }, _) => {
                put(&mut out, glue, &ident_text(text, *raw));
                glue = false;
            }
            Visit::Tree(Tree::Literal { text, .. }, _) => {
                put(&mut out, glue, text);
                glue = false;
            }
            Visit::Tree(Tree::Punct { ch, joint, .. }, _) => {
                put(&mut out, glue, &ch.to_string());
                glue = *joint;
            }
        }
    }
    out
}

// ---- the flat tree of protocol version 6 ---------------------------------------

/// The flat tree of `root`: groups numbered breadth first, each group's
/// children a range of `token_tree`.
fn write_flat_tree(root: &Tree) -> Value {
    let mut subtree: Vec<u32> = Vec::new();
    let mut literal: Vec<u32> = Vec::new();
    let mut punct: Vec<u32> = Vec::new();
    let mut ident: Vec<u32> = Vec::new();
    let mut token_tree: Vec<u32> = Vec::new();
    let mut text: Vec<String> = Vec::new();
    let mut queue = std::collections::VecDeque::from([root]);
    let mut groups = 1u32;
    let count = |v: &Vec<u32>, per: usize| u32::try_from(v.len() / per).expect("a count");
    while let Some(group) = queue.pop_front() {
        let Tree::Group {
            delimiter,
            open,
            close,
            children,
        } = group
        else {
            unreachable!("only groups are queued");
        };
        let first = count(&token_tree, 1);
        for child in children {
            let entry = match child {
                Tree::Group { .. } => {
                    queue.push_back(child);
                    groups += 1;
                    (groups - 1) << 2
                }
                Tree::Literal { text: lit, span } => {
                    let (symbol, kind, suffix) = split_literal(lit);
                    let mut add = |s: &str| {
                        text.push(s.to_owned());
                        count_strings(&text) - 1
                    };
                    let symbol = add(&symbol);
                    let suffix = suffix.map_or(u32::MAX, |s| add(&s));
                    literal.extend([*span, symbol, kind, suffix]);
                    ((count(&literal, 4) - 1) << 2) | 1
                }
                Tree::Punct { ch, joint, span } => {
                    punct.extend([*span, *ch as u32, u32::from(*joint)]);
                    ((count(&punct, 3) - 1) << 2) | 2
                }
                Tree::Ident {
                    text: name,
                    raw,
                    span,
                } => {
                    text.push(name.clone());
                    ident.extend([*span, count_strings(&text) - 1, u32::from(*raw)]);
                    ((count(&ident, 3) - 1) << 2) | 3
                }
            };
            token_tree.push(entry);
        }
        let end = count(&token_tree, 1);
        subtree.extend([*open, *close, *delimiter, first, end]);
    }
    json!({
        "subtree": subtree,
        "literal": literal,
        "punct": punct,
        "ident": ident,
        "token_tree": token_tree,
        "text": text,
    })
}

fn count_strings(text: &[String]) -> u32 {
    u32::try_from(text.len()).expect("a count")
}

/// A literal of the cases as the flat tree has it: the symbol (without
/// quotes or suffix), the kind and the suffix.
fn split_literal(lit: &str) -> (String, u32, Option<String>) {
    if let Some(inner) = lit.strip_prefix('"') {
        let close = inner.rfind('"').expect("a closing quote");
        let suffix = &inner[close + 1..];
        let suffix = (!suffix.is_empty()).then(|| suffix.to_owned());
        return (inner[..close].to_owned(), LIT_STR, suffix);
    }
    if let Some(inner) = lit.strip_prefix('\'') {
        return (inner.trim_end_matches('\'').to_owned(), LIT_CHAR, None);
    }
    let digits = lit
        .find(|c: char| c.is_ascii_alphabetic())
        .unwrap_or(lit.len());
    let suffix = (digits < lit.len()).then(|| lit[digits..].to_owned());
    (lit[..digits].to_owned(), LIT_INTEGER, suffix)
}

/// The numbers of a JSON array.
fn u32s(value: &Value) -> Result<Vec<u32>, String> {
    value
        .as_array()
        .ok_or_else(|| format!("not an array: {value}"))?
        .iter()
        .map(|n| {
            n.as_u64()
                .and_then(|n| u32::try_from(n).ok())
                .ok_or_else(|| format!("not a u32: {n}"))
        })
        .collect()
}

/// Reads an answer's flat tree back into a tree.
fn read_flat_tree(value: &Value) -> Result<Tree, String> {
    let subtree = u32s(&value["subtree"])?;
    let literal = u32s(&value["literal"])?;
    let punct = u32s(&value["punct"])?;
    let ident = u32s(&value["ident"])?;
    let token_tree = u32s(&value["token_tree"])?;
    let text: Vec<String> = value["text"]
        .as_array()
        .ok_or("no text")?
        .iter()
        .map(|s| {
            s.as_str()
                .map(str::to_owned)
                .ok_or("a text that is no string")
        })
        .collect::<Result<_, _>>()?;
    let string = |i: u32| {
        text.get(i as usize)
            .cloned()
            .ok_or_else(|| format!("no text {i}"))
    };
    let fields = |table: &[u32], per: usize, i: u32| -> Result<Vec<u32>, String> {
        table
            .get(i as usize * per..(i as usize + 1) * per)
            .map(<[u32]>::to_vec)
            .ok_or_else(|| format!("no entry {i}"))
    };
    // Groups are read from the last to the first: a group's children are
    // numbered after it, so they are built by then.
    let groups = subtree.len() / 5;
    let mut built: Vec<Option<Tree>> = (0..groups).map(|_| None).collect();
    for g in (0..groups).rev() {
        let s = fields(&subtree, 5, u32::try_from(g).expect("a group index"))?;
        let (open, close, delimiter, first, end) = (s[0], s[1], s[2], s[3], s[4]);
        let entries = token_tree
            .get(first as usize..end as usize)
            .ok_or("a group's children are out of range")?;
        let mut children = Vec::with_capacity(entries.len());
        for &entry in entries {
            let index = entry >> 2;
            children.push(match entry & 3 {
                0 => built
                    .get_mut(index as usize)
                    .and_then(Option::take)
                    .ok_or_else(|| format!("group {index} is not after group {g}"))?,
                1 => {
                    let l = fields(&literal, 4, index)?;
                    Tree::Literal {
                        text: literal_text(&string(l[1])?, l[2], l[3], &string)?,
                        span: l[0],
                    }
                }
                2 => {
                    let p = fields(&punct, 3, index)?;
                    let ch = char::from_u32(p[1]).ok_or("a punctuation that is no char")?;
                    if p[2] > 1 {
                        return Err(format!("unknown spacing {}", p[2]));
                    }
                    Tree::Punct {
                        ch,
                        joint: p[2] == 1,
                        span: p[0],
                    }
                }
                _ => {
                    let i = fields(&ident, 3, index)?;
                    Tree::Ident {
                        text: string(i[1])?,
                        raw: i[2] != 0,
                        span: i[0],
                    }
                }
            });
        }
        built[g] = Some(Tree::Group {
            delimiter,
            open,
            close,
            children,
        });
    }
    let root = built.first_mut().and_then(Option::take).ok_or("no root")?;
    // A root that is a visible group is the expansion's one group, with the
    // invisible group around it left out.
    Ok(match root {
        Tree::Group { delimiter, .. } if delimiter != INVISIBLE => Tree::Group {
            delimiter: INVISIBLE,
            open: 0,
            close: 0,
            children: vec![root],
        },
        root => root,
    })
}

/// A literal as written, from the flat tree's symbol, kind and suffix.
fn literal_text(
    symbol: &str,
    kind: u32,
    suffix: u32,
    string: &dyn Fn(u32) -> Result<String, String>,
) -> Result<String, String> {
    let hashes = "#".repeat((kind >> 8) as usize);
    let text = match kind & 0xff {
        0 | 3 | 4 => symbol.to_owned(),
        1 => format!("b'{symbol}'"),
        2 => format!("'{symbol}'"),
        5 => format!("\"{symbol}\""),
        6 => format!("r{hashes}\"{symbol}\"{hashes}"),
        7 => format!("b\"{symbol}\""),
        8 => format!("br{hashes}\"{symbol}\"{hashes}"),
        9 => format!("c\"{symbol}\""),
        10 => format!("cr{hashes}\"{symbol}\"{hashes}"),
        other => return Err(format!("unknown literal kind {other}")),
    };
    Ok(match suffix {
        u32::MAX => text,
        s => text + &string(s)?,
    })
}
