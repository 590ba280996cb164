// A stream body with nested blocks, for the layout of rillow-expand --pretty
// (nested.pretty: the expected output without rustfmt).
'outer: for row in rows {
    if row.is_empty() {
        continue 'outer;
    }
    let total = match row.len() {
        1 => { row[0] }
        n => {
            let mut sum = 0;
            for x in &row[..n] { sum += *x; }
            sum
        }
    };
    yield checked(total)?;
}
