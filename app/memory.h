// How the program's allocator is set up: large buffers (job bytes, label bitmaps, PNG files) go
// back to the system soon after they are freed instead of staying in the heap of the thread that
// freed them, so a burst of large jobs does not leave the process large; repeated labels reuse
// their blocks without touching fresh pages.
#pragma once

namespace ostrelle {

// TuneAllocator is called once at start, before any other thread runs.
void TuneAllocator();

// ReturnFreeMemory gives the pages the allocator holds unused back to the system now: after the
// history is cleared, what it held should leave the process at once.
void ReturnFreeMemory();

}  // namespace ostrelle
