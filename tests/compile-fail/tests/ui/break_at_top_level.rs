// `break` and `continue` outside every loop of the body: the errors of an
// `async` block by hand, at the keyword; inside a loop or a labelled block
// of the body they are the user's.
fn main() {
    let _s = rillow::stream! {
        yield 1;
        loop {
            break;
        }
        'block: {
            break 'block;
        }
        break;
    };
    let _t = rillow::stream! {
        yield 1;
        continue;
    };
}
