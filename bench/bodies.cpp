#include "bodies.hpp"

namespace rillow::bench {

namespace {

// One unit of about 190 tokens; `N` is replaced by a counter so that names
// vary the way they do in real code.
constexpr const char* kUnit = R"(
let mut total_N = 0u64;
let items_N: Vec<u32> = (0..16).map(|x| x * 2 + 1).collect();
for item in items_N.iter() {
    if *item % 3 == 0 { continue; }
    total_N += u64::from(*item);
}
match lookup_N(&items_N, total_N) {
    Some(found) if found > 10 => { yield found as u64; }
    Some(found) => println!("small {} of {}", found, total_N),
    None => return,
}
let parsed_N = input_N.trim().parse::<i64>()?;
for await chunk in source_N.by_ref() {
    let chunk = chunk?;
    yield chunk.len() as u64 + total_N;
}
let closure_N = move |a: u32, b: u32| -> u32 { a.wrapping_mul(b).rotate_left(3) };
yield closure_N(parsed_N as u32, 7) as u64;
)";

}  // namespace

std::string generate_body(size_t tokens) {
  constexpr size_t kUnitTokens = 190;
  std::string out;
  size_t units = tokens / kUnitTokens + 1;
  out.reserve(units * 700);
  for (size_t i = 0; i < units; ++i) {
    std::string n = std::to_string(i);
    for (const char* p = kUnit; *p; ++p) {
      if (*p == 'N' && p[-1] == '_') {
        out += n;
      } else {
        out.push_back(*p);
      }
    }
  }
  return out;
}

}  // namespace rillow::bench
