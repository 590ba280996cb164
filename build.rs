//! Compiles the C++ expansion engine (engine/*.cpp and engine/syntax/*.cpp, but
//! for the lexer, below) into a static library that the proc-macro crate
//! links.
//!
//! The engine is most of what a clean build of this crate costs, so it is
//! compiled as few translation units as the build can keep busy: one per
//! `JOBS_PER_UNIT` of Cargo's jobs (`NUM_JOBS`), so one on a machine of up to
//! seven cores. Each unit is generated in `OUT_DIR` and `#include`s a group of
//! the engine's files of about equal cost, so that the standard headers, the
//! engine's own headers and the template code every file uses are compiled
//! once per unit rather than once per file; file-local names are therefore
//! distinct across the engine's files. Each unit is compiled by its own
//! `cc::Build` on its own thread, and the objects all go into one archive,
//! `rillow_engine`, so that the order in which linkers read static libraries
//! does not matter.
//!
//! The text lexer (`syntax/lexer.cpp` and its Unicode tables) is left out:
//! the macro is handed the compiler's tokens and never lexes text (its
//! templates are read by a small reader of their own, `syntax/template.cpp`),
//! and the lexer is the costliest file to compile. The engine's `CMake` build
//! keeps it for the tools, tests and fuzzers.
//!
//! This script is itself compiled on every clean build, before any C++
//! starts, so it is kept plain: loops rather than iterator chains and
//! closures, which cost compile time here for nothing at run time.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::thread;

/// Directories whose `.cpp` files make up the engine, under `engine/` (an
/// include directory of the build, through which the units name them).
const SOURCE_DIRS: [&str; 2] = ["", "syntax"];

/// Engine files, under `engine/`, that the proc-macro crate does not use: the
/// text lexer and the tables only it includes. Not compiled, and their
/// changes do not rerun this script.
const NOT_IN_MACRO: [&str; 2] = ["syntax/lexer.cpp", "syntax/xid_tables.inc"];

/// Extensions of the files the engine build depends on.
const ENGINE_EXTENSIONS: [&str; 5] = ["cpp", "hpp", "h", "def", "inc"];

/// Name of the one static library the proc-macro crate links.
const LIBRARY: &str = "rillow_engine";

/// Cargo jobs per translation unit of the engine. Every unit compiles the
/// headers and the shared template code again (about a quarter of the
/// engine's cost as one unit), and the compile threads of this script take no
/// job tokens from Cargo, so a unit of its own pays only where Cargo has
/// cores to spare beside it. On two cores one unit is the fastest build; on
/// eight, crates such as `syn` rather than the engine decide how long a build
/// of an async program takes, and two units cost little more than one.
const JOBS_PER_UNIT: usize = 4;

/// Estimated compile cost of a mention of `std::`, in bytes of source: code
/// that builds strings and vectors compiles to much more inlined code per
/// line than the grammar's calls into the parser. Only balances the units.
const STD_MENTION_COST: u64 = 800;

/// Environment variables through which `cc` picks the compiler, archiver and
/// flags; each is also read with a target or `HOST_`/`TARGET_` prefix.
const TOOL_VARIABLES: [&str; 4] = ["CXX", "CXXFLAGS", "AR", "ARFLAGS"];

fn main() {
    let root = PathBuf::from(env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR"));
    println!("cargo:rerun-if-changed=build.rs");
    print_tool_variables();
    probe_span_end();

    // Every engine file, with the estimated cost of each `.cpp`.
    let src = root.join("engine");
    let mut sources: Vec<(u64, String)> = Vec::new();
    for dir in SOURCE_DIRS {
        let path = if dir.is_empty() {
            src.clone()
        } else {
            src.join(dir)
        };
        // The directory itself, so that added or removed files are noticed.
        println!("cargo:rerun-if-changed={}", path.display());
        for name in engine_files(&path) {
            let file = path.join(&name);
            let include = if dir.is_empty() {
                name
            } else {
                format!("{dir}/{name}")
            };
            if NOT_IN_MACRO.contains(&include.as_str()) {
                continue;
            }
            println!("cargo:rerun-if-changed={}", file.display());
            if include.ends_with(".cpp") {
                let text = fs::read(&file).unwrap_or_else(|e| fail(&file, e));
                sources.push((cost(&text), include));
            }
        }
    }

    let msvc = env::var("CARGO_CFG_TARGET_ENV").as_deref() == Ok("msvc");
    let opt_level = opt_level(msvc);
    let mut handles = Vec::new();
    let count = (jobs() / JOBS_PER_UNIT).max(1);
    for (index, unit) in units(sources, count).into_iter().enumerate() {
        let dir = out_dir.join(format!("{LIBRARY}_{index}"));
        let build = engine_build(&src, msvc, &opt_level);
        handles.push(thread::spawn(move || {
            compile_unit(build, &unit, index, &dir)
        }));
    }
    let mut library = engine_build(&src, msvc, &opt_level);
    for handle in handles {
        match handle.join() {
            Ok(Ok(object)) => library.object(object),
            Ok(Err(message)) => panic!("compiling the C++ engine failed: {message}"),
            Err(_) => panic!("compiling the C++ engine failed: a compile thread panicked"),
        };
    }
    // Archives the objects and prints the link lines: this library, then the
    // C++ standard library.
    library.cpp_link_stdlib(cpp_stdlib().as_deref());
    library.compile(LIBRARY);
}

/// The `cc::Build` every part of the engine is compiled with: cc's default
/// flags (position-independent code, function sections, the target's
/// options), C++17, and `opt_level` (see `opt_level`).
fn engine_build(src: &Path, msvc: bool, opt_level: &str) -> cc::Build {
    let mut build = cc::Build::new();
    build
        .cpp(true)
        .include(src)
        .opt_level_str(opt_level)
        // Nobody debugs the engine inside rustc, so no debug information,
        // whatever the profile says.
        .debug(false)
        .define("NDEBUG", None)
        // The engine is kept warning-free by its own CMake build; users of the
        // crate are not shown the warnings of whichever compiler they have.
        .warnings(false);
    if msvc {
        // A unit of several files may exceed the default limit on sections.
        build
            .flag("/std:c++17")
            .flag("/EHsc")
            .flag("/utf-8")
            .flag("/bigobj");
    } else {
        build.flag("-std=c++17");
    }
    build
}

/// Writes `unit` (the text of one generated unit) into `dir`, emptied first so
/// that nothing of an earlier split is archived, compiles it there with
/// `build` and returns its object file.
fn compile_unit(
    mut build: cc::Build,
    unit: &str,
    index: usize,
    dir: &Path,
) -> Result<PathBuf, String> {
    if dir.exists() {
        fs::remove_dir_all(dir).map_err(|e| format!("cannot empty {}: {e}", dir.display()))?;
    }
    fs::create_dir_all(dir).map_err(|e| format!("cannot create {}: {e}", dir.display()))?;
    let file = dir.join(format!("{LIBRARY}_{index}.cpp"));
    fs::write(&file, unit).map_err(|e| format!("cannot write {}: {e}", file.display()))?;
    // The unit's own archive is a by-product: only the final one is linked,
    // so nothing is printed for Cargo here.
    build.file(&file).out_dir(dir).cargo_metadata(false);
    build
        .try_compile(&format!("{LIBRARY}_{index}"))
        .map_err(|e| e.to_string())?;
    // cc decides the object's name (it differs between versions), so it is
    // found rather than predicted.
    let mut objects = Vec::new();
    for entry in fs::read_dir(dir).map_err(|e| format!("cannot read {}: {e}", dir.display()))? {
        let path = entry
            .map_err(|e| format!("cannot read {}: {e}", dir.display()))?
            .path();
        let extension = path.extension().and_then(|e| e.to_str());
        if extension == Some("o") || extension == Some("obj") {
            objects.push(path);
        }
    }
    match objects.pop() {
        Some(object) if objects.is_empty() => Ok(object),
        _ => Err(format!("no single object file for {}", file.display())),
    }
}

/// Estimated compile cost of a `.cpp` file: its size, plus `STD_MENTION_COST`
/// for each `std::` in it.
fn cost(text: &[u8]) -> u64 {
    let mut cost = text.len() as u64;
    for i in 5..=text.len() {
        if &text[i - 5..i] == b"std::" {
            cost += STD_MENTION_COST;
        }
    }
    cost
}

/// The optimisation level of the engine, as `cc` takes it.
///
/// Cargo compiles proc macros and their build scripts at opt-level 0 in every
/// profile, release included, unless the user's profile raises it
/// (`[profile.*.build-override]`), and tells this script so in `OPT_LEVEL`.
/// At 0 the engine is compiled with -Og all the same: as one unit it compiles
/// in about 1.2 times the time of -O0 (and 0.6 times that of -O1), and it
/// expands 5.5 times faster than at -O0 (1.8 times slower than at -O1); the
/// expansion runs inside rustc in every later build of every crate that uses
/// the macros, which -O0 would slow down. (Clang's -Og is its -O1.) A raised
/// level is passed on. MSVC has no -Og and its /O1 optimises for size, so
/// MSVC gets /O2.
fn opt_level(msvc: bool) -> String {
    if msvc {
        return "2".to_owned();
    }
    match env::var("OPT_LEVEL") {
        Ok(level) if level != "0" => level,
        _ => "g".to_owned(),
    }
}

/// Cargo's job count, else the machine's number of threads.
fn jobs() -> usize {
    if let Some(n) = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse::<usize>().ok())
    {
        return n.max(1);
    }
    thread::available_parallelism().map_or(1, |n| n.get())
}

/// Splits `sources` (cost, path under `engine/`, in path order) into at most
/// `count` groups of about equal cost (the costliest file first, each into
/// the cheapest group so far) and returns the text of each group's unit, its
/// files in path order.
fn units(sources: Vec<(u64, String)>, count: usize) -> Vec<String> {
    let count = count.min(sources.len()).max(1);
    // Costliest first, ties in path order (the sort is stable), so that the
    // split does not depend on the order in which directories were read. An
    // insertion sort: a few dozen files, and no sorting code to compile.
    let mut order: Vec<usize> = Vec::new();
    for i in 0..sources.len() {
        let mut at = order.len();
        while at > 0 && sources[order[at - 1]].0 < sources[i].0 {
            at -= 1;
        }
        order.insert(at, i);
    }
    let mut totals = vec![0u64; count];
    let mut member = vec![0usize; sources.len()];
    for i in order {
        let mut cheapest = 0;
        for group in 1..count {
            if totals[group] < totals[cheapest] {
                cheapest = group;
            }
        }
        totals[cheapest] += sources[i].0;
        member[i] = cheapest;
    }
    let mut units = Vec::new();
    for group in 0..count {
        let mut text =
            String::from("// Generated by build.rs: engine files compiled as one unit.\n");
        for i in 0..sources.len() {
            if member[i] == group {
                text.push_str("#include \"");
                text.push_str(&sources[i].1);
                text.push_str("\"\n");
            }
        }
        units.push(text);
    }
    units
}

/// First Rust release whose `proc_macro::Span` has `end()` and `line()`.
const SPAN_END_MINOR: u32 = 88;

/// Sets `cfg(rillow_span_end)` when the compiler that builds the crate has
/// `Span::end()` and `Span::line()`, with which the bridge points an error
/// just after a token, as rustc does for a missing `;` (the crate's
/// rust-version is older). The compiler is asked for its version, the usual
/// probe of a build script; a version that cannot be read leaves it unset.
fn probe_span_end() {
    // The single-colon form, which Cargo releases that predate checked cfgs
    // ignore.
    println!("cargo:rustc-check-cfg=cfg(rillow_span_end)");
    let rustc = match env::var_os("RUSTC") {
        Some(rustc) => rustc,
        None => "rustc".into(),
    };
    let output = match std::process::Command::new(rustc).arg("--version").output() {
        Ok(output) if output.status.success() => output.stdout,
        _ => return,
    };
    // "rustc 1.95.0 (59807616e 2026-04-14)", "rustc 1.96.0-nightly (...)".
    let text = String::from_utf8_lossy(&output);
    let version = text.split(' ').nth(1).unwrap_or("");
    let mut parts = version.split('.');
    let major = parts.next().unwrap_or("").parse::<u32>();
    let minor = parts.next().unwrap_or("").parse::<u32>();
    if let (Ok(major), Ok(minor)) = (major, minor) {
        if major > 1 || (major == 1 && minor >= SPAN_END_MINOR) {
            println!("cargo:rustc-cfg=rillow_span_end");
        }
    }
}

/// Asks Cargo to rerun this script when the compiler, archiver or their flags
/// are changed through the environment.
fn print_tool_variables() {
    let target = env::var("TARGET").unwrap_or_default();
    let kind = if env::var("HOST").ok().as_deref() == Some(target.as_str()) {
        "HOST"
    } else {
        "TARGET"
    };
    let mut underscored = String::new();
    for c in target.chars() {
        underscored.push(if c == '-' { '_' } else { c });
    }
    for var in TOOL_VARIABLES {
        println!("cargo:rerun-if-env-changed={var}");
        println!("cargo:rerun-if-env-changed={kind}_{var}");
        println!("cargo:rerun-if-env-changed={var}_{target}");
        println!("cargo:rerun-if-env-changed={var}_{underscored}");
    }
    println!("cargo:rerun-if-env-changed=CRATE_CC_NO_DEFAULTS");
}

/// The names of the engine's files in `dir` (not recursive), sorted so that
/// the build is reproducible (by insertion: a few dozen names).
fn engine_files(dir: &Path) -> Vec<String> {
    let mut names = Vec::new();
    for entry in fs::read_dir(dir).unwrap_or_else(|e| fail(dir, e)) {
        let path = entry.unwrap_or_else(|e| fail(dir, e)).path();
        let extension = path.extension().and_then(|e| e.to_str()).unwrap_or("");
        if !ENGINE_EXTENSIONS.contains(&extension) || !path.is_file() {
            continue;
        }
        let name = match path.file_name().and_then(|n| n.to_str()) {
            Some(name) => name.to_owned(),
            None => panic!("engine file name is not UTF-8: {}", path.display()),
        };
        let mut at = names.len();
        while at > 0 && names[at - 1] > name {
            at -= 1;
        }
        names.insert(at, name);
    }
    names
}

/// Stops the build on an error reading `path`.
fn fail(path: &Path, error: std::io::Error) -> ! {
    panic!("cannot read {}: {error}", path.display())
}

/// The C++ standard library to link, by target: none for MSVC (the compiler
/// picks it), libc++ where it is the system's library, libstdc++ elsewhere.
/// `CXXSTDLIB` in the environment overrides the choice (empty: link none).
fn cpp_stdlib() -> Option<String> {
    println!("cargo:rerun-if-env-changed=CXXSTDLIB");
    if let Ok(lib) = env::var("CXXSTDLIB") {
        return if lib.is_empty() { None } else { Some(lib) };
    }
    let target = env::var("TARGET").unwrap_or_default();
    let lib = if target.contains("msvc") {
        return None;
    } else if target.contains("android") {
        "c++_shared"
    } else if target.contains("apple")
        || target.contains("freebsd")
        || target.contains("openbsd")
        || target.contains("ohos")
        || target.contains("aix")
    {
        "c++"
    } else {
        "stdc++"
    };
    Some(lib.to_owned())
}
