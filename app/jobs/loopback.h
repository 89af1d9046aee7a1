// Whether a printer is this program's own print port, so that a job sent there would come back in.
#pragma once
#include "app/models.h"

namespace ostrelle {

// IsSelf: the printer is this emulator's own print port: a raw printer on the print port whose
// address, resolved now as a delivery resolves it, is a loopback or unspecified address, or one
// of this machine's addresses while listening on all of them. Every spelling of such an address
// counts ("127.1", "0x7f000001", "[::1]", "::ffff:127.0.0.1", a name of this machine). A name
// that does not resolve is not this emulator: its delivery fails on its own.
//
// The job's worker asks without a name lookup (`Lookup::Numbers`: address numbers and
// "localhost" only), so that a slow name server never holds up every job; a delivery asks with
// it as it starts (`Lookup::Names`), where the wait is its own.
enum class Lookup { Numbers, Names };
bool IsSelf(const Printer& printer, const Settings& settings, Lookup lookup = Lookup::Names);

}  // namespace ostrelle
