// The tokeniser and the parameter readers over any bytes: every command's parameters read in
// every form the handlers use, with the positions checked against the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zpl/internal/engine/engine.h"
#include "zpl/internal/engine/params.h"
#include "zpl/internal/lexer/lexer.h"

using namespace zpl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto lx = lexer::New(in);
    int64_t last = 0;
    size_t count = 0;
    while (auto c = lx.Next()) {
        if (++count > size + 1) abort();  // every command takes at least one byte
        if (c->Offset < last || c->ParamStart < c->Offset || c->End < c->ParamStart ||
            c->End > static_cast<int64_t>(size) || c->Name.size() > 2)
            abort();
        last = c->End;
        (void)c->Key();
        engine::params p(*c);
        for (size_t i = 0; i <= p.size(); ++i) {
            (void)p.intAt(i, 7);
            (void)p.intAt(i, 7, {-5, 32000});
            (void)p.floatAt(i, 1.5);
            double f = p.floatAt(i, 1.5, {0.5, 10});
            if (!(f >= 0.5 && f <= 10)) abort();
            (void)p.charAt(i, 'N');
            (void)p.yes(i, false);
            (void)engine::parseRotation(p.charAt(i, 'N'));
            auto s = p.str(i);
            if (s.size() > p.raw(i).size()) abort();
            (void)engine::parseInt(p.raw(i));
            (void)engine::parseFloat(p.raw(i));
        }
        for (size_t n = 0; n < 4; ++n) {
            auto [head, rest] = engine::splitHead(*c, n);
            if (head.size() > n) abort();
        }
        (void)engine::withExt(p.str(0), "GRF");
    }
    // The readers over the raw bytes too: a stray prefix or a long number anywhere.
    (void)engine::parseInt(in);
    (void)engine::parseFloat(in);
    (void)lexer::trim(in);
    return 0;
}
