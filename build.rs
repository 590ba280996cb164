//! Compiles the C++ expansion engine (src/*.cpp and src/syntax/*.cpp) into a
//! static library that the proc-macro crate links.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};

/// Directories whose `.cpp` files make up the engine.
const SOURCE_DIRS: [&str; 2] = ["src", "src/syntax"];

/// Extensions of the files the engine build depends on.
const ENGINE_EXTENSIONS: [&str; 5] = ["cpp", "hpp", "h", "def", "inc"];

fn main() {
    let root = PathBuf::from(
        env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR is set by Cargo"),
    );
    println!("cargo:rerun-if-changed=build.rs");

    let mut sources = Vec::new();
    for dir in SOURCE_DIRS {
        let dir = root.join(dir);
        // The directory itself, so that added or removed files are noticed.
        println!("cargo:rerun-if-changed={}", dir.display());
        for file in engine_files(&dir) {
            println!("cargo:rerun-if-changed={}", file.display());
            if file.extension().and_then(|e| e.to_str()) == Some("cpp") {
                sources.push(file);
            }
        }
    }

    let msvc = env::var("CARGO_CFG_TARGET_ENV").is_ok_and(|e| e == "msvc");
    let mut build = cc::Build::new();
    build
        .cpp(true)
        .include(root.join("src"))
        .files(&sources)
        // Expansion runs inside rustc on every build of every user crate, most
        // of them debug builds: the engine is always optimised, whatever the
        // profile's opt-level says.
        .opt_level(2)
        .define("NDEBUG", None)
        .cpp_link_stdlib(cpp_stdlib().as_deref());
    if msvc {
        build.flag("/std:c++17").flag("/EHsc").flag("/utf-8");
    } else {
        build.flag("-std=c++17");
    }
    build.compile("rillow_engine");
}

/// The engine's files in `dir` (not recursive), sorted so that the build is
/// reproducible.
fn engine_files(dir: &Path) -> Vec<PathBuf> {
    let entries =
        fs::read_dir(dir).unwrap_or_else(|e| panic!("cannot read {}: {}", dir.display(), e));
    let mut files: Vec<PathBuf> = entries
        .map(|entry| {
            entry
                .unwrap_or_else(|e| panic!("cannot read {}: {}", dir.display(), e))
                .path()
        })
        .filter(|path| {
            path.is_file()
                && path
                    .extension()
                    .and_then(|e| e.to_str())
                    .is_some_and(|e| ENGINE_EXTENSIONS.contains(&e))
        })
        .collect();
    files.sort();
    files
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
    if target.contains("msvc") {
        None
    } else if target.contains("android") {
        Some("c++_shared".to_owned())
    } else if ["apple", "freebsd", "openbsd", "ohos", "aix"]
        .iter()
        .any(|os| target.contains(os))
    {
        Some("c++".to_owned())
    } else {
        Some("stdc++".to_owned())
    }
}
