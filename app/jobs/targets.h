// Where a job goes and how one delivery goes there: the printers a mode sends to, the deliveries
// settled without sending anything, and the sending itself. Free functions over plain records;
// none of them keeps state.
#pragma once
#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "app/forward.h"
#include "app/jobs/loopback.h"
#include "app/models.h"
#include "app/store.h"

namespace ostrelle::jobs {

using Clock = std::chrono::steady_clock;

// What a delivery cut short by the quit says.
inline constexpr std::string_view Quitting = "cancelled: the program is quitting";

// Limits of one delivery: from its own start to its end (the time it waits behind the printer's
// earlier deliveries does not count), and the forwarding's own below it.
struct DeliveryLimits {
    std::chrono::milliseconds delivery{60000};
    ForwardLimits forward;
};

// Targets are the printers a job in this mode goes to, in order; an error when the mode names
// none that can take it (no selection, an empty group, a forward target that is this program, a
// store error). Relay members that cannot be loaded are left out; one that is this program is
// settled by its delivery.
Result<std::vector<Printer>> Targets(std::string_view mode, const Settings& s, Store& store);

// NeedsLabels: some target takes rendered labels rather than the job's bytes.
bool NeedsLabels(std::span<const Printer> targets);

// Settled is the result of a delivery that sends nothing (the printer is this program's own port,
// or takes labels the job does not have), or none when the target is to be sent to. The job's
// worker asks it without a name lookup; the delivery asks it again with one as it starts.
std::optional<Status> Settled(const Printer& target, const Status& renderErr, size_t labels, const Settings& s,
                              Lookup lookup = Lookup::Names);

// Send sends a job to one target within the limit: the bytes to a raw printer on one connection,
// the labels to an IPP one, each request within the limit from its own start, for as long as a
// busy printer keeps answering; a raw printer that took the job before (`tookLast`) and answers
// no connect now is waited for as busy. A stop request cancels it with the Quitting text (kind
// Canceled), and how many of its labels had reached the printer when it went partway.
Status Send(const Printer& target, std::string_view data, std::span<const RenderedLabel> labels, const Settings& s,
            std::chrono::milliseconds limit, const ForwardLimits& limits, std::stop_token stop,
            bool tookLast = false);

// DeliveryOf is the record of a delivery to the target that began at `start` with that result.
Delivery DeliveryOf(const Printer& target, const Status& result, Clock::time_point start);

// Deliver is one whole delivery: settled, or sent within its limit from now.
Delivery Deliver(const Printer& target, std::string_view data, const Status& renderErr,
                 std::span<const RenderedLabel> labels, const Settings& s, const DeliveryLimits& limits,
                 std::stop_token stop);

}  // namespace ostrelle::jobs
