// What the Windows host facade keeps of a results stream.
#pragma once

#include <cstdio>

namespace win32 {

// Drops what host::write_results keeps of a stream (whether it is a
// console, the end of a cut sequence), before the stream is closed.
void forget_results_stream(std::FILE* stream);

}  // namespace win32
