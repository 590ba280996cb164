// Nothing says what `?` converts the error into, so rustc asks for the
// stream's type, and its help names the stream type by its public path.
fn main() {
    let _parsed = rillow::try_stream! {
        for text in ["1", "x"] {
            let n: i32 = text.parse()?;
            yield n;
        }
    };
}
