// This machine's own addresses: what other computers reach the print port at while it listens on
// every interface.
#pragma once
#include <string>
#include <vector>

namespace ostrelle {

// MachineAddresses: the IPv4 address of every interface that is up, the loopback left out (a
// listener on 0.0.0.0 takes IPv4 only), each once, in the order the system lists them.
std::vector<std::string> MachineAddresses();

}  // namespace ostrelle
