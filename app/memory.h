// How the program's allocator is set up: large buffers (job bytes, label bitmaps, PNG files) go
// straight back to the system when freed instead of staying in the heap of the thread that
// freed them, so a burst of large jobs does not leave the process large.
#pragma once

namespace ostrelle {

// TuneAllocator is called once at start, before any other thread runs.
void TuneAllocator();

}  // namespace ostrelle
