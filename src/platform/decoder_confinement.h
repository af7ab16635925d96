#pragma once

// The decoding helper's confinement, set by the helper itself once it is
// ready to decode and for the rest of its life: no new privileges, and a
// system-call filter that leaves it what decoding needs. It reads the
// pictures whose descriptors it was handed, takes requests on standard
// input, writes replies on standard output and console lines on standard
// error, and may allocate, unmap, wait, sleep, read the clocks, run threads
// and end. Any other call (an open, a socket, an exec, a mapping that can
// run code) ends the process at once (SIGSYS), so that a decoder taken
// over by a crafted file can read no file of the user's, reach nothing and
// start nothing.
namespace DecoderConfinement {

// False, with nothing confined, where the kernel or the library refuses.
bool confine();

} // namespace DecoderConfinement
