//! Compiles the C++ expansion engine (src/*.cpp and src/syntax/*.cpp) into a
//! static library that the proc-macro crate links.
//!
//! The engine is most of a clean build of this crate, and `cc` compiles the
//! files of one `cc::Build` one after another, so the files are split into
//! groups of about equal cost, one per compile thread (as many as Cargo's
//! `NUM_JOBS`). Each group becomes one generated translation unit in
//! `OUT_DIR` that `#include`s the group's files, so that the standard headers
//! and the template code every file uses are compiled once per group rather
//! than once per file; file-local names are therefore distinct across the
//! engine's files. Each unit is compiled by its own `cc::Build` on its own
//! thread, and the objects all go into one archive, `rillow_engine`, so that
//! the order in which linkers read static libraries does not matter.

use std::env;
use std::fs;
use std::path::{Path, PathBuf};
use std::thread;

/// Directories whose `.cpp` files make up the engine.
const SOURCE_DIRS: [&str; 2] = ["src", "src/syntax"];

/// Extensions of the files the engine build depends on.
const ENGINE_EXTENSIONS: [&str; 5] = ["cpp", "hpp", "h", "def", "inc"];

/// Name of the one static library the proc-macro crate links.
const LIBRARY: &str = "rillow_engine";

/// Cost of a file in a unit beyond its own size, in bytes of source (the
/// standard headers are shared by the whole unit, so this is small).
const PER_FILE_COST: u64 = 2 * 1024;

/// Environment variables through which `cc` picks the compiler, archiver and
/// flags; each is also read with a target or `HOST_`/`TARGET_` prefix.
const TOOL_VARIABLES: [&str; 4] = ["CXX", "CXXFLAGS", "AR", "ARFLAGS"];

fn main() {
    let root = PathBuf::from(
        env::var_os("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR is set by Cargo"),
    );
    let out_dir = PathBuf::from(env::var_os("OUT_DIR").expect("OUT_DIR is set by Cargo"));
    println!("cargo:rerun-if-changed=build.rs");
    print_tool_variables();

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
    let groups = balanced_groups(&sources, jobs().min(sources.len()).max(1));
    let results: Vec<Result<Vec<PathBuf>, String>> = thread::scope(|scope| {
        let handles: Vec<_> = groups
            .iter()
            .enumerate()
            .map(|(index, group)| {
                let dir = out_dir.join(format!("{LIBRARY}_{index}"));
                let root = &root;
                scope.spawn(move || compile_unit(root, msvc, group, index, &dir))
            })
            .collect();
        handles
            .into_iter()
            .map(|handle| {
                handle
                    .join()
                    .unwrap_or_else(|_| Err("a compile thread panicked".into()))
            })
            .collect()
    });

    let mut library = engine_build(&root, msvc);
    library.cpp_link_stdlib(cpp_stdlib().as_deref());
    for result in results {
        match result {
            Ok(objects) => {
                for object in objects {
                    library.object(object);
                }
            }
            Err(message) => panic!("compiling the C++ engine failed: {message}"),
        }
    }
    // Archives the objects and prints the link lines: this library, then the
    // C++ standard library.
    library.compile(LIBRARY);
}

/// The `cc::Build` every part of the engine is compiled with: cc's default
/// flags (position-independent code, function sections, the target's
/// options), C++17, and the optimisation below, whatever the profile says.
fn engine_build(root: &Path, msvc: bool) -> cc::Build {
    let mut build = cc::Build::new();
    build
        .cpp(true)
        .include(root.join("src"))
        // Expansion runs inside rustc on every build of every user crate, most
        // of them debug builds, so the engine is always optimised: -O1 expands
        // as fast as -O2 and compiles faster; MSVC's /O1 optimises for size
        // instead, so MSVC gets /O2. Nobody debugs the engine inside rustc, so
        // no debug information.
        .opt_level(if msvc { 2 } else { 1 })
        .debug(false)
        .define("NDEBUG", None)
        // The engine is kept warning-free by its own CMake build; users of the
        // crate are not shown the warnings of whichever compiler they have.
        .warnings(false);
    if msvc {
        // A unit of several files may exceed the default limit on sections.
        build.flag("/std:c++17").flag("/EHsc").flag("/utf-8").flag("/bigobj");
    } else {
        build.flag("-std=c++17");
    }
    build
}

/// Writes the unit that includes `files` into `dir` (emptied first, so that
/// nothing of an earlier split is archived), compiles it there and returns
/// its object file.
fn compile_unit(
    root: &Path,
    msvc: bool,
    files: &[PathBuf],
    index: usize,
    dir: &Path,
) -> Result<Vec<PathBuf>, String> {
    if dir.exists() {
        fs::remove_dir_all(dir).map_err(|e| format!("cannot empty {}: {}", dir.display(), e))?;
    }
    fs::create_dir_all(dir).map_err(|e| format!("cannot create {}: {}", dir.display(), e))?;
    let unit = dir.join(format!("{LIBRARY}_{index}.cpp"));
    fs::write(&unit, unit_source(root, files)?)
        .map_err(|e| format!("cannot write {}: {}", unit.display(), e))?;
    let mut build = engine_build(root, msvc);
    // The unit's own archive is a by-product: only the final one is linked,
    // so nothing is printed for Cargo here.
    build.file(&unit).out_dir(dir).cargo_metadata(false);
    build
        .try_compile(&format!("{LIBRARY}_{index}"))
        .map_err(|e| e.to_string())?;
    let mut objects = Vec::new();
    collect_objects(dir, &mut objects)?;
    if objects.len() != 1 {
        return Err(format!(
            "{} objects for one unit in {}",
            objects.len(),
            dir.display()
        ));
    }
    Ok(objects)
}

/// The text of a unit: one `#include` per file, by its path under `src/`
/// (an include directory of the build), with `/` as separator on every host.
fn unit_source(root: &Path, files: &[PathBuf]) -> Result<String, String> {
    let src = root.join("src");
    let mut text = String::from("// Generated by build.rs: engine files compiled as one unit.\n");
    for file in files {
        let relative = file
            .strip_prefix(&src)
            .map_err(|_| format!("{} is not under {}", file.display(), src.display()))?;
        let parts: Vec<String> = relative
            .components()
            .map(|part| part.as_os_str().to_string_lossy().into_owned())
            .collect();
        text.push_str(&format!("#include \"{}\"\n", parts.join("/")));
    }
    Ok(text)
}

/// Adds the object files under `dir` to `objects`. cc decides their names
/// (and, in some versions, subdirectories), so they are found rather than
/// predicted.
fn collect_objects(dir: &Path, objects: &mut Vec<PathBuf>) -> Result<(), String> {
    let entries = fs::read_dir(dir).map_err(|e| format!("cannot read {}: {}", dir.display(), e))?;
    for entry in entries {
        let path = entry
            .map_err(|e| format!("cannot read {}: {}", dir.display(), e))?
            .path();
        if path.is_dir() {
            collect_objects(&path, objects)?;
        } else if matches!(path.extension().and_then(|e| e.to_str()), Some("o" | "obj")) {
            objects.push(path);
        }
    }
    Ok(())
}

/// Number of compile threads: Cargo's job count, else the machine's.
fn jobs() -> usize {
    env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse::<usize>().ok())
        .or_else(|| thread::available_parallelism().ok().map(|n| n.get()))
        .unwrap_or(1)
        .max(1)
}

/// Splits `files` into `count` groups of about equal cost (the file's size
/// plus `PER_FILE_COST`): the costliest file first, each into the cheapest
/// group so far. Each group keeps its files in path order.
fn balanced_groups(files: &[PathBuf], count: usize) -> Vec<Vec<PathBuf>> {
    let mut weighted: Vec<(u64, &PathBuf)> = files
        .iter()
        .map(|file| {
            let size = fs::metadata(file)
                .unwrap_or_else(|e| panic!("cannot read {}: {}", file.display(), e))
                .len();
            (size + PER_FILE_COST, file)
        })
        .collect();
    // Ties broken by path, so that the split does not depend on file order.
    weighted.sort_by(|a, b| b.0.cmp(&a.0).then_with(|| a.1.cmp(b.1)));
    let mut groups: Vec<(u64, Vec<PathBuf>)> = vec![(0, Vec::new()); count];
    for (weight, file) in weighted {
        let cheapest = groups
            .iter_mut()
            .min_by_key(|(total, _)| *total)
            .expect("at least one group");
        cheapest.0 += weight;
        cheapest.1.push(file.clone());
    }
    groups
        .into_iter()
        .map(|(_, mut group)| {
            group.sort();
            group
        })
        .filter(|group| !group.is_empty())
        .collect()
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
    for var in TOOL_VARIABLES {
        println!("cargo:rerun-if-env-changed={var}");
        println!("cargo:rerun-if-env-changed={kind}_{var}");
        println!("cargo:rerun-if-env-changed={var}_{target}");
        println!(
            "cargo:rerun-if-env-changed={var}_{}",
            target.replace('-', "_")
        );
    }
    println!("cargo:rerun-if-env-changed=CRATE_CC_NO_DEFAULTS");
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
