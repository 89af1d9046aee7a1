// How the program's allocator is set up: large buffers (job bytes, label bitmaps, PNG files) go
// back to the system soon after they are freed instead of staying in the heap of the thread that
// freed them, so a burst of large jobs does not leave the process large; repeated labels reuse
// their blocks without touching fresh pages.
#pragma once

namespace ostrelle {

// PreferHugePages is called first thing in main. Where the system gives transparent huge pages to
// the programs that ask for them, it starts the program again, once, with glibc told to ask for
// its large blocks (GLIBC_TUNABLES is read only when a program starts): a fresh block of
// megabytes then costs a few page faults instead of one per 4 KiB page, which on a virtual
// machine is most of the cost of a large job. Before anything else runs the variable is put back
// as it was, so programs started from here do not inherit it. It returns when that is done, or
// when nothing is to be done or it cannot be done.
void PreferHugePages(char** argv);

// TuneAllocator is called once at start, before any other thread runs.
void TuneAllocator();

// ReturnFreeMemory gives the pages the allocator holds unused back to the system now: after the
// history is cleared, what it held should leave the process at once.
void ReturnFreeMemory();

}  // namespace ostrelle
