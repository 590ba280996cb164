// `r?` takes `r` by value, as `?` does by hand: using it again is a use of a
// moved value, even where the success value is `Copy`.
fn main() {
    let _s: rillow::Rillow<Result<i32, String>, _> = rillow::try_stream! {
        let r: Result<i32, String> = Ok(1);
        yield r?;
        yield r?;
    };
}
