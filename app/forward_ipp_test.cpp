// The IPP half of forwarding: the requests, the answers, busy printers, the PNG fallback, and
// real printers as judges.
#include "app/forward.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "app/pdf.h"
#include "app/testing/fake_ipp.h"
#include "app/testing/peers.h"
#include "app/testing/programs.h"
#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/internal/pngenc/pngenc.h"

namespace ostrelle {
namespace {

using namespace std::chrono_literals;
using testing::PrinterAt;
using testing::RawSink;
using Clock = std::chrono::steady_clock;

using testing::FakeIPP;
using testing::IPPMessage;

// Gives the two bytes, high byte first, in which IPP writes lengths: 18, the length of
// "attributes-charset", becomes 0x00 0x12. The braces build a string of exactly two characters, so
// a zero byte stays in it. A value above 65535 loses its upper bits.
std::string u16(size_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// Lays out one IPP attribute: the tag, the name behind its length, the value behind its length. A
// "job-name" attribute of tag 0x42 thus starts 42 00 08. A value with zero bytes has to come as a
// std::string of explicit length, since a plain literal would end at the first zero.
std::string attr(char tag, std::string_view name, std::string_view value) {
    return std::string(1, tag) + u16(name.size()) + std::string(name) + u16(value.size()) + std::string(value);
}

// Compares a whole request with one built by hand from attr and u16, not with the parser alone, so
// a wrong order, tag or length shows even where the parser would accept it.
TEST(SendIPPDocument, RequestBytes) {
    FakeIPP fake;
    Printer p = PrinterAt(fake.address(), "IPP");
    // The line break and the bytes 0x80 and 0xff, which are no valid UTF-8, show that the document
    // is carried as bytes and not converted as text.
    const std::string doc = "%PDF-1.4\n\x80\xff binary";
    ASSERT_TRUE(SendIPPDocument(60s, "application/pdf", "ZPL-Label-20260102-030405-1", doc, p));
    ASSERT_TRUE(SendIPPDocument(60s, "image/png", "ZPL-Label-20260102-030405-2", "PNG", p));

    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/ipp/print");
    EXPECT_EQ(r.headers.at("content-type"), "application/ipp");
    EXPECT_EQ(r.headers.at("content-length"), std::to_string(r.body.size()));
    // The body goes in one piece with a known length: no "Expect: 100-continue", which would have
    // the client wait for an interim answer, and no chunked coding, which takes the place of
    // Content-Length.
    EXPECT_FALSE(r.headers.contains("expect"));
    EXPECT_FALSE(r.headers.contains("transfer-encoding"));

    IPPMessage m;
    ASSERT_TRUE(testing::parseIPP(r.body, m));
    ASSERT_GE(m.requestID, 1);
    // The request id stands in bytes 4 to 7, after two bytes of version and two of operation. It
    // is copied from the request because the test does not fix its value; the check above asks
    // that it is at least 1, as IPP demands.
    std::string id = r.body.substr(4, 4);
    // The header is version 2.0 and operation 0x0002, Print-Job; its explicit length of 4 keeps
    // the zero bytes. Then 0x01 opens the operation attributes, 0x02 the job attributes, and 0x03
    // ends them, with the document right behind. IPP requires the charset and the natural language
    // to come first, in this order.
    std::string want = std::string("\x02\x00\x00\x02", 4) + id + "\x01" +
                       attr(0x47, "attributes-charset", "utf-8") +
                       attr(0x48, "attributes-natural-language", "en-us") +
                       attr(0x45, "printer-uri", "ipp://" + fake.address() + "/ipp/print") +
                       attr(0x42, "requesting-user-name", "Ostrelle") +
                       attr(0x42, "job-name", "ZPL-Label-20260102-030405-1") +
                       attr(0x49, "document-format", "application/pdf") + "\x02" +
                       attr(0x21, "copies", std::string("\x00\x00\x00\x01", 4)) + "\x03" + doc;
    // EXPECT_TRUE on the comparison, unlike EXPECT_EQ, does not print both binary bodies when they
    // differ.
    EXPECT_TRUE(r.body == want);

    IPPMessage second;
    ASSERT_TRUE(testing::parseIPP(reqs[1].body, second));
    // The id counts up by one from request to request, also across separate calls of
    // SendIPPDocument.
    EXPECT_EQ(second.requestID, m.requestID + 1);
    EXPECT_EQ(second.attr("job-name"), "ZPL-Label-20260102-030405-2");
    EXPECT_EQ(second.attr("document-format"), "image/png");
    EXPECT_EQ(second.document, "PNG");
    EXPECT_EQ(fake.connections(), 1) << "the second request should reuse the connection";
}

TEST(SendIPPDocument, Answers) {
    struct Case {
        std::string_view name;
        FakeIPP::Response answer;
        std::string error;  // empty: success
    };
    auto ipp = [](int status) {
        FakeIPP::Response r;
        r.ippStatus = status;
        return r;
    };
    auto http = [](int code, std::string reason) {
        FakeIPP::Response r;
        r.http = code;
        r.reason = std::move(reason);
        return r;
    };
    // Here the case supplies the whole HTTP body itself, so it can be empty, shorter than an IPP
    // header, or carry attributes of its own choosing.
    auto raw = [](std::string body) {
        FakeIPP::Response r;
        r.raw = true;
        r.body = std::move(body);
        return r;
    };
    auto refused = [](int status, std::string message) {
        FakeIPP::Response r;
        r.ippStatus = status;
        r.statusMessage = std::move(message);
        return r;
    };
    // The eight bytes that open an IPP answer: version 2.0, the status with its high byte first,
    // and request id 1. For 0x0400 that is 02 00 04 00 00 00 00 01.
    auto head = [](unsigned status) {
        return std::string{0x02, 0x00, static_cast<char>(status >> 8), static_cast<char>(status & 0xFF), 0, 0, 0, 1};
    };
    // The operation group's tag and its two leading attributes, without the end tag 0x03: each
    // case adds what follows, and the end tag where it wants one.
    const std::string opening = "\x01" + attr(0x47, "attributes-charset", "utf-8") +
                                attr(0x48, "attributes-natural-language", "en");
    const std::string refusal = "IPP: printer returned status client-error-bad-request";
    // Success is 0x0000 to 0x00FF, so 0x00FF passes and 0x0100 fails. Eight bytes are a complete
    // answer; with fewer, "EOF" means nothing came and "unexpected EOF" that something did. The
    // long reason has 250 + 3 * 2 = 256 bytes, one over the limit of 255: the cut falls before the
    // third two-byte character, leaving 254 bytes, and the ellipsis stands outside the quotes. The
    // reason with its language holds two strings, each behind its length, 2 for "de" and 13 for
    // the text, which alone is reported.
    const Case cases[] = {
        {"successful-ok", ipp(0x0000), ""},
        {"successful-ok-ignored-or-substituted-attributes", ipp(0x0001), ""},
        {"top of the successful range", ipp(0x00FF), ""},
        {"client-error-document-format-not-supported", ipp(0x040A),
         "IPP: printer returned status client-error-document-format-not-supported"},
        {"just past the successful range", ipp(0x0100), "IPP: printer returned status 0x0100"},
        {"HTTP 404", http(404, "Not Found"), "IPP: HTTP 404 Not Found"},
        {"HTTP 500", http(500, "Internal Server Error"), "IPP: HTTP 500 Internal Server Error"},
        {"four bytes", raw(std::string("\x02\x00\x00\x00", 4)), "IPP: short response: unexpected EOF"},
        {"no body", raw(""), "IPP: short response: EOF"},
        {"exactly eight bytes", raw(std::string("\x02\x00\x00\x00\x00\x00\x00\x01", 8)), ""},
        // The printer's own reason goes with its status, quoted: it is the printer's text.
        {"the printer's reason", refused(0x040A, "Unsupported document-format mimeMediaType value."),
         "IPP: printer returned status client-error-document-format-not-supported: "
         "\"Unsupported document-format mimeMediaType value.\""},
        {"a reason with a line break, a quote and bytes that are no UTF-8", refused(0x0400, "tray 2\r\n\"A4\" \xff"),
         refusal + ": \"tray 2\\r\\n\\\"A4\\\" \\xff\""},
        {"a reason longer than the attribute may be", refused(0x0400, std::string(250, 'x') + "\u00e9\u00e9\u00e9"),
         refusal + ": \"" + std::string(250, 'x') + "\u00e9\u00e9\"\u2026"},
        {"a success with a reason", refused(0x0001, "some attributes were ignored"), ""},
        {"a reason with its language",
         raw(head(0x0400) + opening + attr(0x35, "status-message", u16(2) + "de" + u16(13) + "Papier fehlt.") + "\x03"),
         refusal + ": \"Papier fehlt.\""},
        {"a status-message among the job's attributes is not the reason",
         raw(head(0x0400) + opening + "\x02" + attr(0x41, "status-message", "job text") + "\x03"), refusal},
        {"an answer cut short in its attributes", raw(head(0x0400) + opening + "\x41\x00\x0estatus-mess"), refusal},
    };
    for (const auto& c : cases) {
        FakeIPP fake([&](const FakeIPP::Request&) { return c.answer; });
        auto r = SendIPPDocument(60s, "application/pdf", "job", "doc", PrinterAt(fake.address(), "IPP"));
        // Success is turned into the empty string, so this one comparison catches a wrong message,
        // a failure that should have been a success, and the reverse.
        EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.name;
    }
}

TEST(IPPStatusName, NamesTheStandardCodesAndKeepsTheOthersInHex) {
    // 0x0412 and 0x0509 have names while their successors 0x0413 and 0x050a do not, so a lookup
    // that is off by one at the end of either range shows up. Codes without a name keep four
    // digits in lower case.
    const std::pair<unsigned, std::string_view> cases[] = {
        {0x0400, "client-error-bad-request"},
        {0x040A, "client-error-document-format-not-supported"},
        {0x0412, "client-error-document-access-error"},
        {0x0413, "0x0413"},
        {0x0500, "server-error-internal-error"},
        {0x0502, "server-error-service-unavailable"},
        {0x0507, "server-error-busy"},
        {0x0509, "server-error-multiple-document-jobs-not-supported"},
        {0x050a, "0x050a"},
        {0x0100, "0x0100"},
        {0xffff, "0xffff"},
    };
    // The code printed on a failure is decimal: 0x0413 appears as 1043.
    for (const auto& [code, name] : cases) EXPECT_EQ(IPPStatusName(code), name) << code;
}

TEST(SendIPPDocument, EndpointBytesAreEscapedInPathAndPrinterURI) {
    struct Case {
        std::string endpoint, path;
    };
    // '?' and '#' would start a query or a fragment, so they are escaped to stay in the path. A
    // '%' followed by two hexadecimal digits counts as an escape already and is kept ("%41"),
    // while the one before '/' becomes "%25". Bytes outside ASCII and control bytes are escaped
    // one by one: the two bytes of the accented letter give "%C3%A9". The last case lists
    // punctuation that a path may hold as it is.
    const Case cases[] = {
        {"/ipp/print", "/ipp/print"},
        {"/printers/Shipping Desk 2", "/printers/Shipping%20Desk%202"},
        {"/a?b#c", "/a%3Fb%23c"},
        {"/50%/%41ok", "/50%25/%41ok"},
        {"/caf\xc3\xa9\x01", "/caf%C3%A9%01"},
        {"/keep-._~!$&'()*+,;=:@", "/keep-._~!$&'()*+,;=:@"},
    };
    // One server takes all the cases and its list of requests grows, which is why the loop looks
    // at the last one.
    FakeIPP fake;
    for (const auto& c : cases) {
        Printer p = PrinterAt(fake.address(), "IPP");
        p.ippEndpoint = c.endpoint;
        ASSERT_TRUE(SendIPPDocument(60s, "image/png", "job", "doc", p)) << c.endpoint;
        auto reqs = fake.requests();
        EXPECT_EQ(reqs.back().target, c.path);
        IPPMessage m;
        ASSERT_TRUE(testing::parseIPP(reqs.back().body, m));
        // The printer-uri has to name the same resource as the HTTP target, so the escaped path is
        // expected in both.
        EXPECT_EQ(m.attr("printer-uri"), "ipp://" + fake.address() + c.path);
    }
}

TEST(SendIPPDocument, AttributeTooLongFailsBeforeSending) {
    FakeIPP fake;
    Printer p = PrinterAt(fake.address(), "IPP");
    // A value's length has two bytes, so 65535 is the most it can state; 65536 would be written as
    // 0 and the printer would take the name's bytes for further attributes.
    auto r = SendIPPDocument(60s, "image/png", std::string(65536, 'j'), "doc", p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "IPP: attribute job-name is 65536 bytes long; at most 65535 fit");
    EXPECT_TRUE(SendIPPDocument(60s, "image/png", std::string(65535, 'j'), "doc", p));
    // The one request is that of the name that just fits: the name that is too long was refused
    // before anything was sent.
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(SendIPPDocument, RequestFailures) {
    // Nothing listens on this address, so the connect is refused at once and the limit of 60 s
    // plays no part.
    std::string closed = testing::freeLocalAddress();
    auto r = SendIPPDocument(60s, "image/png", "job", "doc", PrinterAt(closed, "IPP"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connect to " + closed + ": connection refused");

    // HTTPS to a printer that speaks plain HTTP fails in the handshake.
    FakeIPP fake;
    Printer tls = PrinterAt(fake.address(), "IPP");
    tls.useTLS = true;
    // The limit is short because the plain server may leave the TLS greeting unanswered; the
    // handshake then lasts until the limit ends it.
    r = SendIPPDocument(1s, "image/png", "job", "doc", tls);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("TLS handshake with " + fake.address() + ": "))
        << r.error().message();

    // The caller's deadline cuts a printer that does not answer: long before it would.
    FakeIPP slow([](const FakeIPP::Request&) {
        FakeIPP::Response r;
        r.silent = true;
        return r;
    });
    auto start = Clock::now();
    r = SendIPPDocument(500ms, "image/png", "job", "doc", PrinterAt(slow.address(), "IPP"));
    ASSERT_FALSE(r);
    // The bound lies well above the limit of 500 ms to leave room for a slow machine, yet far
    // below the 60 s the other calls allow. The message gives the limit in seconds, 500 ms as "0.5
    // s".
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(r.error().message(), "no answer from " + slow.address() + " within 0.5 s");
}

TEST(SendIPPDocument, VerifiesPrinterCertificates) {
    testing::UntrustedTLSServer tls;
    ASSERT_TRUE(tls.ok()) << tls.error();
    Printer p = PrinterAt("127.0.0.1:" + std::to_string(tls.port()), "IPP");
    p.useTLS = true;
    auto r = SendIPPDocument(10s, "image/png", "job", "doc", p);
    ASSERT_FALSE(r) << "a self-signed certificate was trusted";
    EXPECT_TRUE(r.error().message().starts_with("TLS handshake with 127.0.0.1:")) << r.error().message();
    // The prefix alone would also match a handshake that failed for another reason, such as a
    // timeout; the word "certificate" ties the failure to the verification.
    EXPECT_NE(r.error().message().find("certificate"), std::string::npos) << r.error().message();
}

// The check meets a TLS printer as its jobs do: a certificate that a job would refuse fails the
// check too, and so does a printer that does not speak TLS at all.
TEST(CheckPrinter, TLSPrinterGetsTheJobsHandshake) {
    testing::UntrustedTLSServer untrusted;
    ASSERT_TRUE(untrusted.ok()) << untrusted.error();
    const std::string addr = "127.0.0.1:" + std::to_string(untrusted.port());
    Printer p = PrinterAt(addr, "IPP");
    p.useTLS = true;
    // CheckPrinter takes a point in time as its deadline, where SendIPPDocument takes a duration
    // that starts anew with each request.
    auto c = CheckPrinter(Clock::now() + 10s, p);
    ASSERT_FALSE(c) << "a self-signed certificate passed the check";
    EXPECT_TRUE(c.error().message().starts_with("TLS handshake with " + addr + ": ")) << c.error().message();
    EXPECT_NE(c.error().message().find("certificate"), std::string::npos) << c.error().message();
    auto job = SendIPPDocument(10s, "image/png", "job", "doc", p);
    ASSERT_FALSE(job);
    // Cuts the prefix with the address off the check's message and looks for the remaining reason
    // at the end of the job's, so the check and the job must fail for the same reason in the same
    // words.
    EXPECT_TRUE(job.error().message().ends_with(c.error().message().substr(("TLS handshake with " + addr + ": ").size())))
        << job.error().message() << " | " << c.error().message();

    FakeIPP plain;
    Printer q = PrinterAt(plain.address(), "IPP");
    EXPECT_TRUE(CheckPrinter(Clock::now() + 10s, q));
    // The server and its address stay the same and just the flag changes: having passed without
    // TLS, it can fail now through the handshake alone. The connect limit of 500 ms given below
    // applies long before the deadline of 10 s.
    q.useTLS = true;
    // It never answers the greeting: the handshake ends at the connect limit.
    auto h = CheckPrinter(Clock::now() + 10s, q, ForwardLimits{500ms, 1s});
    ASSERT_FALSE(h);
    EXPECT_TRUE(h.error().message().starts_with("TLS handshake with " + plain.address() + ": ")) << h.error().message();
    // A raw printer has no TLS, whatever the record says.
    RawSink sink;
    Printer raw = PrinterAt(sink.address());
    raw.useTLS = true;
    EXPECT_TRUE(CheckPrinter(Clock::now() + 10s, raw));
}

TEST(SendIPPDocument, IgnoresProxyEnvironment) {
    // The proxy variables point to an address that refuses connections, so a client that heeded
    // them would fail here instead of reaching the printer.
    std::string closed = testing::freeLocalAddress();
    const char* vars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* v : vars) setenv(v, ("http://" + closed).c_str(), 1);
    // An exception for local addresses in no_proxy would let the test pass even with a client that
    // uses proxies, so both spellings are removed.
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    FakeIPP fake;
    auto r = SendIPPDocument(10s, "image/png", "job", "doc", PrinterAt(fake.address(), "IPP"));
    // Cleared before the checks, so that later tests in the same process do not run with a dead
    // proxy in their environment.
    for (const char* v : vars) unsetenv(v);
    EXPECT_TRUE(r) << r.error().message();
    EXPECT_EQ(fake.requests().size(), 1u);
}

// A label of w x h dots with a black frame, and its PNG.
RenderedLabel makeLabel(int64_t w, int64_t h) {
    // The bitmap is drawn through a pointer that may change it and handed out below as const, so
    // copies of the label can share it without altering it.
    auto b = std::make_shared<zpl::bitmap::Bitmap>(zpl::bitmap::New(w, h));
    // The top and bottom rows, then the left and right columns; the corners are set twice, which
    // does no harm. Both sizes must be at least 1, or the last row or column would have index -1.
    for (int64_t x = 0; x < w; ++x) {
        b->Set(x, 0, true);
        b->Set(x, h - 1, true);
    }
    for (int64_t y = 0; y < h; ++y) {
        b->Set(0, y, true);
        b->Set(w - 1, y, true);
    }
    std::string png;
    // An ASSERT cannot stand here: it returns without a value, which a function that returns a
    // label does not allow. A failed encoding is recorded and the label is returned all the same.
    EXPECT_TRUE(zpl::pngenc::Encode(png, *b, 6));
    return {zpl::bitmap::Image(std::shared_ptr<const zpl::bitmap::Bitmap>(b)), std::make_shared<const std::string>(png)};
}

// Parses the server's requests in the order it lists them. A body that does not parse fails the
// test but still adds an entry, so the size of the result equals the number of requests and
// indexes stay in step.
std::vector<IPPMessage> messages(FakeIPP& fake) {
    std::vector<IPPMessage> out;
    for (const auto& r : fake.requests()) {
        IPPMessage m;
        EXPECT_TRUE(testing::parseIPP(r.body, m));
        out.push_back(std::move(m));
    }
    return out;
}

TEST(SendIPP, EachLabelIsAJobOfItsOwn) {
    FakeIPP fake;
    // The sizes all differ, so a label sent twice or out of order would not match the PDF expected
    // at its place.
    const std::vector<RenderedLabel> labels = {makeLabel(40, 30), makeLabel(16, 16), makeLabel(9, 70)};
    ASSERT_TRUE(SendIPP(60s, labels, 12, PrinterAt(fake.address(), "IPP")));
    auto ms = messages(fake);
    ASSERT_EQ(ms.size(), 3u);
    // "ZPL-Label-" has 10 characters and the local time 15: eight digits, a hyphen, six digits, as
    // in 20260102-030405.
    const std::string stamp = ms[0].attr("job-name").substr(10, 15);
    // The pattern lets the seconds go up to 69, so it also takes the 60 of a leap second.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(20\d{6}-[0-2]\d[0-5]\d[0-6]\d)"))) << stamp;
    for (size_t i = 0; i < ms.size(); ++i) {
        // Every name must carry the first label's time: the time is taken once for the job, and
        // does not move on when sending runs into the next second.
        EXPECT_EQ(ms[i].attr("job-name"), "ZPL-Label-" + stamp + "-" + std::to_string(i + 1));
        EXPECT_EQ(ms[i].attr("document-format"), "application/pdf");
        EXPECT_EQ(ms[i].document, LabelPDF(labels[i].Image, 12)) << "label " << i;
        EXPECT_EQ(ms[i].requestID, ms[0].requestID + int32_t(i));
    }
    // The labels go one after another over a single connection, without a new connect for each.
    EXPECT_EQ(fake.connections(), 1);
}

TEST(SendIPP, PNGFallback) {
    struct Case {
        std::string_view name;
        FakeIPP::Response pdf, png;
        size_t requests;  // for a job of two labels
        std::string error;
    };
    auto ipp = [](int status) {
        FakeIPP::Response r;
        r.ippStatus = status;
        return r;
    };
    FakeIPP::Response notFound;
    notFound.http = 404;
    notFound.reason = "Not Found";
    FakeIPP::Response shortAnswer;
    shortAnswer.raw = true;
    shortAnswer.body = "\x02";
    // With two labels, PDFs that are taken make 2 requests; PDFs refused with the PNG taken make
    // 4, in the order PDF, PNG, PDF, PNG; and a first label refused in both forms makes 2, as the
    // second label is no longer tried. An HTTP error leads to the PNG just as an IPP refusal does.
    const Case cases[] = {
        {"PDF taken", ipp(0), ipp(0x040A), 2, ""},
        {"PDF refused, PNG taken", ipp(0x040A), ipp(0), 4, ""},
        {"both refused", ipp(0x040A), ipp(0x040B), 2,
         "IPP: printer returned status client-error-document-format-not-supported (PNG fallback: IPP: printer "
         "returned status client-error-attributes-or-values-not-supported); 0 of 2 labels reached the printer"},
        {"HTTP error, then short answer", notFound, shortAnswer, 2,
         "IPP: HTTP 404 Not Found (PNG fallback: IPP: short response: unexpected EOF); 0 of 2 labels reached the "
         "printer"},
    };
    const std::vector<RenderedLabel> labels = {makeLabel(20, 10), makeLabel(10, 20)};
    for (const auto& c : cases) {
        // The answer depends on the format asked for, so the same server can refuse one form and
        // take the other.
        FakeIPP fake([&](const FakeIPP::Request& req) {
            IPPMessage m;
            testing::parseIPP(req.body, m);
            return m.attr("document-format") == "image/png" ? c.png : c.pdf;
        });
        auto r = SendIPP(60s, labels, 8, PrinterAt(fake.address(), "IPP"));
        EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.name;
        auto ms = messages(fake);
        ASSERT_EQ(ms.size(), c.requests) << c.name;
        for (size_t i = 0; i < ms.size(); ++i) {
            if (ms[i].attr("document-format") != "image/png") continue;
            // Among 4 requests the PNGs are numbers 1 and 3, and i / 2 gives labels 0 and 1. Among
            // 2 the PNG belongs to the first label.
            EXPECT_EQ(ms[i].document, *labels[c.requests == 4 ? i / 2 : 0].PNG) << c.name;
            // Looking at i - 1 relies on a PNG never being the first request: it follows the PDF
            // of the same label.
            EXPECT_EQ(ms[i].attr("job-name"), ms[i - 1].attr("job-name")) << c.name << ": the fallback keeps the name";
        }
    }
}

// A job that fails partway says how many of its labels the printer has, so that a user who sends
// it again knows what is printed already.
TEST(SendIPP, FailurePartwaySaysHowManyLabelsReachedThePrinter) {
    struct Case {
        std::string_view name;
        size_t labels, takes;  // the printer takes the first `takes` labels, then answers `then`
        FakeIPP::Response then;
        std::string error;  // with <addr> for the printer's address
    };
    FakeIPP::Response refuse;
    refuse.ippStatus = 0x040A;
    FakeIPP::Response silent;
    silent.silent = true;
    // The count covers the labels taken before the failure, not the one that failed: three taken
    // of five gives "3 of 5". A job of a single label gets no count, since the error already says
    // it all.
    const Case cases[] = {
        {"refused after three of five", 5, 3, refuse,
         "IPP: printer returned status client-error-document-format-not-supported (PNG fallback: IPP: printer "
         "returned status client-error-document-format-not-supported); 3 of 5 labels reached the printer"},
        {"silent after one of two", 2, 1, silent,
         "no answer from <addr> within 1 s; 1 of 2 labels reached the printer"},
        {"a single label refused", 1, 0, refuse,
         "IPP: printer returned status client-error-document-format-not-supported (PNG fallback: IPP: printer "
         "returned status client-error-document-format-not-supported)"},
    };
    for (const auto& c : cases) {
        FakeIPP fake([&](const FakeIPP::Request& req) {
            IPPMessage m;
            testing::parseIPP(req.body, m);
            const std::string& name = m.attr("job-name");
            // The label's number is what follows the last hyphen of the job name, as in
            // "...-030405-4". The PNG fallback keeps the name, so a label past the limit is
            // refused in both forms.
            size_t n = std::stoul(name.substr(name.rfind('-') + 1));
            return n <= c.takes ? FakeIPP::Response{} : c.then;
        });
        // The vector holds copies of one label; the number in the job name, not the picture, tells
        // them apart.
        std::vector<RenderedLabel> labels(c.labels, makeLabel(20, 10));
        auto r = SendIPP(1s, labels, 8, PrinterAt(fake.address(), "IPP"));
        ASSERT_FALSE(r) << c.name;
        std::string want = c.error;
        // The server's address is known once it runs, so the table holds the six characters
        // "<addr>" and the real address is put in here.
        if (auto at = want.find("<addr>"); at != std::string::npos) want.replace(at, 6, fake.address());
        EXPECT_EQ(r.error().message(), want) << c.name;
    }
}

// A printer that does not answer in time is not asked for the PNG: that would wait out a second
// limit, and the PDF it did not answer may be printing. One that fails both forms alike, by
// refusing the connection or by hanging up, is named once.
TEST(SendIPP, PrinterThatDoesNotAnswerIsNotAskedForThePNG) {
    const std::vector<RenderedLabel> labels = {makeLabel(20, 10)};
    std::string closed = testing::freeLocalAddress();
    // A refused connect costs no waiting, so the PNG is tried as well; it fails with the same
    // text, which is then not repeated.
    auto r = SendIPP(60s, labels, 8, PrinterAt(closed, "IPP"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "connect to " + closed + ": connection refused (PNG fallback: the same)");

    FakeIPP silent([](const FakeIPP::Request&) {
        FakeIPP::Response r;
        r.silent = true;
        return r;
    });
    auto start = Clock::now();
    auto s = SendIPP(1s, labels, 8, PrinterAt(silent.address(), "IPP"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "no answer from " + silent.address() + " within 1 s");
    // A second request here would be the PNG, sent after the limit of 1 s had already passed for
    // the PDF.
    EXPECT_EQ(silent.requests().size(), 1u);
    EXPECT_LT(Clock::now() - start, 10s);

    // It answers and closes without a status, for either form.
    FakeIPP closing([](const FakeIPP::Request&) {
        FakeIPP::Response r;
        r.hangUp = true;
        return r;
    });
    auto c = SendIPP(10s, labels, 8, PrinterAt(closing.address(), "IPP"));
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().message().ends_with(" (PNG fallback: the same)")) << c.error().message();
    // One request for each form: the server was reached and hung up both times, so this failure,
    // unlike silence, does lead to the PNG.
    EXPECT_EQ(closing.requests().size(), 2u);
}

TEST(SendIPPDocument, BusyPrinterIsAskedAgain) {
    // Busy twice, then taken: the same document goes again after pauses of 100 and 200 ms.
    std::mutex mu;
    // The handler can run on another thread than the test, hence the lock around the list.
    std::vector<Clock::time_point> seen;
    FakeIPP busyTwice([&](const FakeIPP::Request&) {
        std::lock_guard lk(mu);
        seen.push_back(Clock::now());
        FakeIPP::Response r;
        // The first request gets server-error-busy, the second server-error-service-unavailable
        // and the third success, so both codes are shown to lead to another try.
        r.ippStatus = seen.size() <= 2 ? (seen.size() == 1 ? 0x0507 : 0x0502) : 0;
        return r;
    });
    auto r = SendIPPDocument(60s, "application/pdf", "job", "%PDF", PrinterAt(busyTwice.address(), "IPP"));
    EXPECT_TRUE(r) << r.error().message();
    auto ms = messages(busyTwice);
    ASSERT_EQ(ms.size(), 3u);
    for (const auto& m : ms) EXPECT_EQ(m.document, "%PDF");
    ASSERT_EQ(seen.size(), 3u);
    // The pauses are checked from below alone: a loaded machine can make them longer, never
    // shorter.
    EXPECT_GE(seen[1] - seen[0], 100ms);
    EXPECT_GE(seen[2] - seen[1], 200ms);

    // Busy for longer than a request may take: the limit is each request's own, and a printer
    // that answers is waited for.
    std::atomic<int> asked{0};
    FakeIPP busyLong([&](const FakeIPP::Request&) {
        FakeIPP::Response r;
        // Four answers of busy and then success: the pauses add up to 100 + 200 + 400 + 800 = 1500
        // ms, more than the 1 s allowed to a request, so a limit on the whole call would have
        // ended it.
        r.ippStatus = ++asked <= 4 ? 0x0507 : 0;
        return r;
    });
    auto start = Clock::now();
    auto l = SendIPPDocument(1s, "application/pdf", "job", "%PDF", PrinterAt(busyLong.address(), "IPP"));
    EXPECT_TRUE(l) << l.error().message();
    EXPECT_EQ(asked, 5);
    EXPECT_GE(Clock::now() - start, 1500ms) << "the pauses of 100, 200, 400 and 800 ms";

    // Busy for ever: only the caller ends it.
    std::stop_source stop;
    std::atomic<int> n{0};
    FakeIPP busy([&](const FakeIPP::Request&) {
        // The stop is asked for while the third request is being answered, so it meets the sender
        // waiting for that answer or about to pause. Either way no fourth request may follow.
        if (++n == 3) stop.request_stop();
        FakeIPP::Response r;
        r.ippStatus = 0x0507;
        return r;
    });
    auto b = SendIPPDocument(10s, "application/pdf", "job", "%PDF", PrinterAt(busy.address(), "IPP"), stop.get_token());
    ASSERT_FALSE(b);
    // Callers tell a cancelled job from a failed one by the error's kind, not by its text.
    EXPECT_TRUE(b.error().is(zpl::base::ErrKind::Canceled));
    EXPECT_EQ(b.error().message(), "IPP request to " + busy.address() + ": cancelled");
    EXPECT_EQ(busy.requests().size(), 3u);

    // Any other refusal is not asked again.
    FakeIPP refusing([](const FakeIPP::Request&) {
        FakeIPP::Response r;
        r.ippStatus = 0x0400;
        return r;
    });
    auto x = SendIPPDocument(60s, "application/pdf", "job", "%PDF", PrinterAt(refusing.address(), "IPP"));
    ASSERT_FALSE(x);
    EXPECT_EQ(x.error().message(), "IPP: printer returned status client-error-bad-request");
    EXPECT_EQ(refusing.requests().size(), 1u);
}

TEST(SendIPPDocument, StatusAndReasonAreAllThatIsRead) {
    // The printer sends its status, and its reason, then stalls the rest of its answer: they decide.
    struct Case {
        std::string_view name;
        int status;
        std::string message, error;
    };
    const Case cases[] = {
        {"a success", 0x0000, "", ""},
        {"a refusal", 0x0400, "No.", "IPP: printer returned status client-error-bad-request: \"No.\""},
    };
    for (const auto& c : cases) {
        FakeIPP stalling([&](const FakeIPP::Request&) {
            FakeIPP::Response r;
            r.ippStatus = c.status;
            r.statusMessage = c.message;
            // The answer never gets finished, so a sender that read up to its end would sit there
            // until its limit of 60 s; the check below allows 10 s.
            r.stall = true;
            return r;
        });
        auto start = Clock::now();
        auto r = SendIPPDocument(60s, "application/pdf", "job", "%PDF", PrinterAt(stalling.address(), "IPP"));
        EXPECT_EQ(r ? "" : r.error().message(), c.error) << c.name;
        EXPECT_LT(Clock::now() - start, 10s) << c.name;
    }
}

TEST(SendIPP, NoLabelsSendsNothing) {
    FakeIPP fake;
    EXPECT_TRUE(SendIPP(60s, {}, 8, PrinterAt(fake.address(), "IPP")));
    EXPECT_TRUE(fake.requests().empty());
}

// A real IPP printer takes one job at a time and answers busy meanwhile: every label of a job
// arrives once, in order, though the job takes far longer than one request may.
TEST(SendIPP, RealIPPPrinterGetsEveryLabelOnce) {
    const size_t count = 10;
    std::vector<RenderedLabel> labels;
    // The widths run from 40 to 112 dots in steps of 8, so each label has a PDF of its own and a
    // swapped pair would be noticed.
    for (size_t i = 0; i < count; ++i) labels.push_back(makeLabel(40 + static_cast<int>(i) * 8, 30));
    // It prints for 400 ms a job, so each label after the first finds it busy, and the job takes
    // longer than the 2 s a request may.
    testing::IPPEvePrinter ippeve("application/pdf,image/png", 400ms);
    // Where the printer program cannot run the test is skipped; where it can run but does not come
    // up, the next line makes it a failure.
    if (!ippeve.runsHere()) GTEST_SKIP() << ippeve.error();
    ASSERT_TRUE(ippeve.ok()) << ippeve.error();
    auto r = SendIPP(2s, labels, 8, PrinterAt("127.0.0.1:" + std::to_string(ippeve.port()), "IPP"));
    EXPECT_TRUE(r) << r.error().message();
    // SendIPP returns when the printer has accepted the last job, which it may still be printing,
    // so the documents are waited for.
    auto docs = ippeve.documents(count, 30s);
    ASSERT_EQ(docs.size(), count);
    for (size_t i = 0; i < count; ++i) {
        // The printer's file name ends in the job name's number and the format's extension, which
        // shows both the order and that no label fell back to PNG.
        EXPECT_TRUE(docs[i].first.ends_with("-" + std::to_string(i + 1) + ".pdf")) << docs[i].first;
        EXPECT_EQ(docs[i].second, LabelPDF(labels[i].Image, 8)) << "label " << i + 1;
    }
}

// A real IPP printer judges the requests: it takes a document only in a format it offers.
TEST(SendIPP, RealIPPPrinter) {
    const std::vector<RenderedLabel> labels = {makeLabel(203, 101)};
    {
        testing::IPPEvePrinter ippeve("application/pdf,image/png");
        if (!ippeve.runsHere()) GTEST_SKIP() << ippeve.error();
        ASSERT_TRUE(ippeve.ok()) << ippeve.error();
        auto r = SendIPP(60s, labels, 8, PrinterAt("127.0.0.1:" + std::to_string(ippeve.port()), "IPP"));
        EXPECT_TRUE(r) << r.error().message();
        auto docs = ippeve.documents(1, 5s);
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_TRUE(docs[0].first.ends_with(".pdf")) << docs[0].first;
        EXPECT_EQ(docs[0].second, LabelPDF(labels[0].Image, 8));
    }
    {
        // This printer offers PNG alone, so it refuses the PDF itself and the fallback is put to a
        // real judge. Where the program cannot run, the block above has already skipped the test.
        testing::IPPEvePrinter ippeve("image/png");
        ASSERT_TRUE(ippeve.ok()) << ippeve.error();
        auto r = SendIPP(60s, labels, 8, PrinterAt("127.0.0.1:" + std::to_string(ippeve.port()), "IPP"));
        EXPECT_TRUE(r) << r.error().message();
        auto docs = ippeve.documents(1, 5s);
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_TRUE(docs[0].first.ends_with(".png")) << docs[0].first;
        EXPECT_EQ(docs[0].second, *labels[0].PNG);
    }
    {
        // Neither form: each refusal comes with the printer's own reason.
        testing::IPPEvePrinter ippeve("image/pwg-raster");
        ASSERT_TRUE(ippeve.ok()) << ippeve.error();
        auto r = SendIPP(60s, labels, 8, PrinterAt("127.0.0.1:" + std::to_string(ippeve.port()), "IPP"));
        ASSERT_FALSE(r);
        // Which client error the printer picks and how it words its reason are left open, but the
        // reason must not be empty. The match spans the whole message, so a count of labels at its
        // end would fail it; a job of one label has none.
        const std::string refused = "IPP: printer returned status client-error-[a-z-]+: \"[^\"]+\"";
        EXPECT_TRUE(std::regex_match(r.error().message(), std::regex(refused + " \\(PNG fallback: " + refused + "\\)")))
            << r.error().message();
        // SendIPP has already returned with both refusals, so there is nothing to wait for and the
        // time allowed is zero.
        EXPECT_TRUE(ippeve.documents(1, 0ms).empty());
    }
}

}  // namespace
}  // namespace ostrelle
