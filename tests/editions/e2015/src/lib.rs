//! Tests only: stream bodies written in a 2015 crate behave as the same code
//! written by hand in it (tests/edition.rs).
#![forbid(unsafe_code)]
