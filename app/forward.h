// Forwarding to real printers: a "ZPL" printer receives the job's bytes unchanged over raw TCP;
// an "IPP" printer receives each rendered label as an IPP Print-Job over HTTP or HTTPS (a PDF,
// or the PNG when the PDF is refused). A raw call and each IPP request are bounded by the
// caller's limit, which does not count the wait for a busy printer; every call ends at once,
// with an error of kind Canceled, when its stop token is asked to stop. A failure to reach the
// printer at all (refused, unreachable, no answer in time) has kind Unreachable.
#pragma once
#include <chrono>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/models.h"

namespace ostrelle {

using Deadline = std::chrono::steady_clock::time_point;

// Limits below the caller's deadline, the same for every printer; tests shorten them.
struct ForwardLimits {
    std::chrono::milliseconds connect{5000};    // a TCP connect (and a TLS handshake after it)
    std::chrono::milliseconds rawWrite{30000};  // writing a raw job's bytes
    std::chrono::milliseconds rawEnd{2000};     // after them, waiting for the printer's end
    // A raw printer that took the job before and now answers no connect is printing: it is
    // tried again for this long.
    std::chrono::milliseconds busy{300000};
};

// SendRaw sends the job's bytes unchanged, ends its side of the connection and waits for the
// printer's end (what the printer sends meanwhile is read and dropped), all within the limit
// from the start of the connection the printer takes. It succeeds when the printer closes after
// taking every byte, or keeps its side open for 2 s after them. Failures:
// "connect to <address>: ..." when it cannot connect within 5 seconds, "send to <address>: ..."
// when the bytes cannot be written within 30 seconds, and "send to <address>: connection reset
// by peer" when the printer resets the connection, or closes it on bytes it had not read, which
// throws them away. `tookLast`: the printer took the job sent to it before this one; one that
// answers no connect now is busy printing, not gone, and is tried again for up to 5 minutes
// before "connect to <address>: no answer for 300 s".
Status SendRaw(std::chrono::milliseconds limit, std::string_view data, const Printer& printer,
               const ForwardLimits& limits = {}, std::stop_token stop = {}, bool tookLast = false);

// CheckPrinter opens a connection to the printer as a job would and closes it again: a TCP
// connection, and for an IPP printer that uses TLS the same handshake and certificate check as
// its jobs get. Errors: the dialer's own ("connection refused"), or
// "TLS handshake with <address>: <the HTTP client's message>".
Status CheckPrinter(Deadline deadline, const Printer& printer, const ForwardLimits& limits = {});

// SendIPP sends every label as an IPP job of its own, named "ZPL-Label-<local time>-<n>" (n from
// 1): the label's PDF, or its PNG when the printer refuses the PDF. Each request has requestLimit
// (at most 30 s) from its own start to get its answer, so a job of many labels is not bounded as a
// whole; a printer that answers busy is waited for (see SendIPPDocument). The first label refused
// in both forms ends it with "<PDF error> (PNG fallback: <PNG error>)", or with
// "<error> (PNG fallback: the same)" when both failed alike; a label whose PDF found no printer to
// answer it (no connection, or no answer in time) ends it with that error alone, no PNG sent. A
// job of several labels adds how many reached the printer before the one that failed:
// "...; 3 of 10 labels reached the printer". No labels: nothing is sent.
Status SendIPP(std::chrono::milliseconds requestLimit, std::span<const RenderedLabel> labels, int64_t dpmm,
               const Printer& printer, std::stop_token stop = {});

// SendIPPDocument sends one IPP Print-Job carrying the document in the given format
// ("application/pdf" or "image/png") under the job name, over HTTPS when the printer uses TLS;
// each request has requestLimit (at most 30 s) to get its answer. A printer that answers
// server-error-busy or server-error-service-unavailable gets the same request again after a
// pause (100 ms, doubling up to 2 s), for as long as it keeps answering so: only a stop request,
// or a request that gets no answer, ends the wait. Failures, in the raw path's words where the
// request got no answer: "connect to <address>: <reason>", "no answer from <address> within
// <n> s", "no answer from <address>: <reason>", "send to <address>: <reason>",
// "TLS handshake with <address>: <the HTTP client's message>", "IPP request to <address>: <the
// HTTP client's message>" for anything else; and for an answer "IPP: HTTP <status>",
// "IPP: short response: ...", "IPP: printer returned status <name>" with the status code's name
// ("client-error-document-format-not-supported"), or 0x<code> for a code without one, followed
// by ': "<the printer's status-message>"' when its answer gives one (quoted, at most 255 bytes).
Status SendIPPDocument(std::chrono::milliseconds requestLimit, std::string_view format, std::string_view jobName,
                       std::string_view document, const Printer& printer, std::stop_token stop = {});

// IPPStatusName is the name of an IPP status code ("server-error-busy"), or "0x<code>" with four
// lower-case hexadecimal digits for a code that has none.
std::string IPPStatusName(unsigned status);

}  // namespace ostrelle
