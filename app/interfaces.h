// This machine's own addresses: what other computers reach the print port at while it listens on
// every interface.
#pragma once
#include <string>
#include <vector>

namespace ostrelle {

// The families a listener on every interface takes: IPv4 alone on a machine without IPv6.
enum class Families { IPv4, Both };

// MachineAddresses: the address of every interface that is up, each once, the IPv4 ones first,
// then, for a listener of both families, the IPv6 ones. The loopback is left out, and so are the
// IPv6 link-local addresses, which another computer reaches only through a zone of its own.
std::vector<std::string> MachineAddresses(Families families);

}  // namespace ostrelle
