/*
 * Picks a job's printers from its mode, then handles one delivery at a time: Deliver asks Settled
 * for a ready answer, calls Send when there is none, and hands either result to DeliveryOf for the
 * record. The printer's type steers the way, since raw printers take the job's bytes and IPP
 * printers take rendered labels. Failures travel back as Result and Status values.
 */
#include "app/jobs/targets.h"

#include <algorithm>

#include "app/jobs/loopback.h"
#include "zpl/internal/base/format.h"

namespace ostrelle::jobs {

using zpl::base::ErrKind;
using zpl::base::errorf;
using zpl::base::fail;
using zpl::base::format;

Result<std::vector<Printer>> Targets(std::string_view mode, const Settings& s, Store& store) {
    if (mode == ModeRelay) {
        if (s.relayGroupID == 0) return fail("Relay mode is on but no relay group is selected.");
        auto g = store.GetRelayGroup(s.relayGroupID);
        if (!g) return std::unexpected(g.error());
        std::vector<Printer> out;
        for (int64_t id : g->printerIDs)
            if (auto p = store.GetPrinter(id)) out.push_back(std::move(*p));
        // The test is on the printers that loaded, not on the group's list: a group whose single
        // member was deleted ends here just like one without members.
        if (out.empty()) return fail(format("Relay group %q has no printers.", g->name));
        return out;
    }
    if (mode == ModeForward) {
        if (s.forwardPrinterID == 0) return fail("Forward mode is on but no printer is selected.");
        auto p = store.GetPrinter(s.forwardPrinterID);
        if (!p) return std::unexpected(p.error());
        if (IsSelf(*p, s, Lookup::Numbers))
            return fail(format("%s is this emulator (port %d); forwarding to it would loop forever.", p->printerName,
                               s.port));
        return std::vector<Printer>{std::move(*p)};
    }
    // A mode that is neither relay nor forward succeeds with an empty list; having no printers is
    // not an error there.
    return std::vector<Printer>{};
}

bool NeedsLabels(std::span<const Printer> targets) {
    return std::any_of(targets.begin(), targets.end(), [](const Printer& p) { return TypeOf(p) == PrinterType::IPP; });
}

std::optional<Status> Settled(const Printer& target, const Status& renderErr, size_t labels, const Settings& s,
                              Lookup lookup) {
    if (IsSelf(target, s, lookup)) return fail("this is the emulator's own port; skipped so the job does not loop");
    // Raw printers leave before the rendering is looked at, so a failed render does not hold back
    // their bytes.
    if (TypeOf(target) == PrinterType::ZPL) return std::nullopt;
    // Tested before the count: a failed render can come with 0 labels, and "nothing to print"
    // would then hide its cause.
    if (!renderErr) return fail(errorf("could not render the label: %w", renderErr.error()));
    if (labels == 0) return fail("nothing to print");
    return std::nullopt;
}

Status Send(const Printer& target, std::string_view data, std::span<const RenderedLabel> labels, const Settings& s,
            std::chrono::milliseconds limit, const ForwardLimits& limits, std::stop_token stop, bool tookLast) {
    // A raw job is one connection within the limit; each of an IPP job's requests has it anew.
    Status sent = TypeOf(target) == PrinterType::ZPL ? SendRaw(limit, data, target, limits, stop, tookLast)
                                                     : SendIPP(limit, labels, s.dpmm, target, stop);
    if (!sent && sent.error().is(ErrKind::Canceled)) {
        // A job cancelled partway still says how many of its labels went.
        const std::string& m = sent.error().message();
        const size_t tail = m.rfind("; ");
        // Both tests must hold before the tail is kept: from a message ending in "; 2 of 5 labels
        // reached the printer" that part is appended to Quitting, while any other "; " in an error
        // text is dropped.
        const bool counted = tail != std::string::npos && m.ends_with("labels reached the printer");
        return fail(Error(std::string(Quitting) + (counted ? m.substr(tail) : ""), ErrKind::Canceled));
    }
    return sent;
}

Delivery DeliveryOf(const Printer& target, const Status& result, Clock::time_point start) {
    Delivery d;
    d.printerID = target.printerID;
    d.printerName = target.printerName;
    d.ok = bool(result);
    if (!result) d.error = result.error().message();
    d.millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return d;
}

Delivery Deliver(const Printer& target, std::string_view data, const Status& renderErr,
                 std::span<const RenderedLabel> labels, const Settings& s, const DeliveryLimits& limits,
                 std::stop_token stop) {
    const auto start = Clock::now();
    if (auto now = Settled(target, renderErr, labels.size(), s)) return DeliveryOf(target, *now, start);
    // Send runs while the arguments are evaluated, before DeliveryOf reads the clock, so millis
    // covers the sending as well as the check above.
    return DeliveryOf(target, Send(target, data, labels, s, limits.delivery, limits.forward, stop), start);
}

}  // namespace ostrelle::jobs
