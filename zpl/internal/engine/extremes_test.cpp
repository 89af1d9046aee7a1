// Every number a job gives to place or size something, at the extremes of what a job can write:
// the smallest and largest 64-bit values, plus and minus 2^31 and 2^53, 0 and plus and minus 1,
// at every density and in every turn. No job may crash, touch memory outside a raster, or print
// anything but the same labels and warnings each time it runs.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/zpl.h"

namespace zpl::engine {
namespace {

constexpr std::string_view extremes[] = {
    "-9223372036854775808", "9223372036854775807", "-2147483648", "2147483648", "-9007199254740992",
    "9007199254740992",     "0",                   "1",           "-1",
};
constexpr int64_t densities[] = {6, 8, 12, 24};
constexpr char turns[] = {'N', 'R', 'I', 'B'};

std::string fill(std::string_view body, std::string_view v, char r) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body.substr(i, 3) == "{v}") {
            out += v;
            i += 2;
        } else if (body.substr(i, 3) == "{r}") {
            out += r;
            i += 2;
        } else {
            out += body[i];
        }
    }
    return out;
}

// What a field can be at one origin: a line of text and the ^FT chain after it, a ^FB block, a
// mask graphic, a rectangle graphic, a linear barcode with its line and a matrix symbol.
std::string content(std::string_view origin) {
    const std::string o(origin);
    return o + "^A0,40^FDHello^FS^FT^A0,30^FDchained^FS" + o + "^A0,30^FB300,2,,C^FDa block of two lines^FS" + o +
           "^GE60,40,3^FS" + o + "^GB80,60,4^FS" + o + "^BC,50^FD12345^FS" + o + "^BX,4,200^FDData^FS";
}

// A barcode of the command and parameters `cmd` (whose "{r}" is the turn) with data it encodes.
std::string symbol(std::string_view cmd, std::string_view data) {
    return "^FO40,40" + std::string(cmd) + "^FD" + std::string(data) + "^FS";
}

struct Case {
    std::string name;
    std::string body;  // one format's commands: "{v}" is the number, "{r}" the turn
    bool copies = false;
    // The body gives the label its size. Every other case prints on a label of 2 x 2 inches:
    // larger ones hold nothing more to test and cost the sanitizer build more time than the
    // fields do.
    bool sized = false;
};

std::vector<Case> cases() {
    std::vector<Case> c = {
        {"FO_x", content("^FO{v},40")},
        {"FO_y", content("^FO40,{v}")},
        {"FO_justification", content("^FO40,40,{v}")},
        {"FT_x", content("^FT{v},80")},
        {"FT_y", content("^FT40,{v}")},
        {"FT_justification", content("^FT40,80,{v}")},
        {"LH_x", "^LH{v},0" + content("^FO40,40") + "^A0,30^FDat home^FS"},
        {"LH_y", "^LH0,{v}" + content("^FT40,80") + "^A0,30^FDat home^FS"},
        {"LT", "^LT{v}" + content("^FO40,40")},
        {"LS", "^LS{v}" + content("^FO40,40")},
        {"PW", "^LL200^PW{v}" + content("^FO40,40"), false, true},
        {"LL", "^PW200^LL{v}" + content("^FO40,40"), false, true},
        {"FM_x", "^FO40,40^BC,50^FM{v},40,300,300^FD12345^FS^FO40,40^B7,8^FM{v},40,300,300^FDstructured^FS"},
        {"FM_y", "^FO40,40^BC,50^FM40,{v},300,300^FD12345^FS^FO40,40^B7,8^FM40,{v},300,300^FDstructured^FS"},
        {"GB_width", "^FO20,20^GB{v},50,3^FS^FO20,20^GB{v},50,3,B,4^FS"},
        {"GB_height", "^FO20,20^GB50,{v},3^FS^FO20,20^GB50,{v},3,B,4^FS"},
        {"GB_thickness", "^FO20,20^GB50,50,{v}^FS^FO20,20^GB50,50,{v},B,4^FS"},
        {"GB_rounding", "^FO20,20^GB50,50,3,B,{v}^FS"},
        {"GC_diameter", "^FO20,20^GC{v},3^FS"},
        {"GC_thickness", "^FO20,20^GC50,{v}^FS"},
        {"GD_width", "^FO20,20^GD{v},50,3^FS"},
        {"GD_height", "^FO20,20^GD50,{v},3,B,L^FS"},
        {"GD_thickness", "^FO20,20^GD50,50,{v}^FS"},
        {"GE_width", "^FO20,20^GE{v},50,3^FS"},
        {"GE_height", "^FO20,20^GE50,{v},3^FS"},
        {"GE_thickness", "^FO20,20^GE50,50,{v}^FS"},
        {"GF_bytes", "^FO20,20^GFA,{v},8,2,FFFF00FF00FFFF00^FS"},
        {"GF_field_bytes", "^FO20,20^GFA,8,{v},2,FFFF00FF00FFFF00^FS"},
        {"GF_bytes_per_row", "^FO20,20^GFA,8,8,{v},FFFF00FF00FFFF00^FS"},
        {"FB_width", "^FO20,20^A0,30^FB{v},3,5,J,10^FDsome words in a block of text^FS"},
        {"FB_lines", "^FO20,20^A0,30^FB300,{v},5,J,10^FDsome words in a block of text^FS"},
        {"FB_spacing", "^FO20,20^A0,30^FB300,3,{v},J,10^FDsome words in a block of text^FS"},
        {"FB_indent", "^FO20,20^A0,30^FB300,3,5,J,{v}^FDsome words in a block of text^FS"},
        {"TB_width", "^FO20,20^A0,30^TB{r},{v},100^FDsome words in a box^FS"},
        {"TB_height", "^FO20,20^A0,30^TB{r},200,{v}^FDsome words in a box^FS"},
        {"A_height", "^FO20,20^A0,{v},30^FDHi^FS^FO20,200^AD,{v}^FDHi^FS"},
        {"A_width", "^FO20,20^A0,30,{v}^FDHi^FS^FO20,200^AD,30,{v}^FDHi^FS"},
        {"FP_gap", "^FO20,20^A0,30^FPH,{v}^FDgap^FS^FT^FDon^FS^FO20,200^A0,30^FPV,{v}^FDgap^FS^FT^FDon^FS"},
        {"SN_start", "^PQ3^FO20,20^A0,30^SN{v},1,Y^FS^FO20,100^A0,30^SN9{v},1,N^FS", true},
        {"SN_increment", "^PQ3^FO20,20^A0,30^SN001,{v},Y^FS^FO20,100^A0,30^SNx99,{v},N^FS", true},
        {"PQ_replicates", "^PQ3,,{v}^FO20,20^A0,30^SN001,1,Y^FS", true},
        {"DG_bytes", "~DGR:G.GRF,{v},2,FFFF00FF00FFFF00^FO20,20^XGR:G.GRF,2,3^FS"},
        {"DG_bytes_per_row", "~DGR:G.GRF,8,{v},FFFF00FF00FFFF00^FO20,20^XGR:G.GRF,2,3^FS"},
        {"DY_bytes", "~DYR:Y,A,G,{v},2,FFFF00FF00FFFF00^FO20,20^XGR:Y.GRF^FS"},
        {"DY_bytes_per_row", "~DYR:Y,A,G,8,{v},FFFF00FF00FFFF00^FO20,20^XGR:Y.GRF^FS"},
        {"XG_magnification", "~DGR:G.GRF,8,2,FFFF00FF00FFFF00^FO20,20^XGR:G.GRF,{v},{v}^FS"},
    };
    // A downloaded bitmap font with one number of its header or of a glyph given, set in a line,
    // a ^FB block, a ^TB box and a barcode's interpretation line.
    const std::string uses =
        "^FO20,20^A@{r},20,20,R:X.FNT^FDABA B^FS^FT^A@{r},20,20,R:X.FNT^FDBA^FS"
        "^FO20,100^A@{r},20,20,R:X.FNT^FB200,2,,J^FDAB AB BA^FS^FO20,200^A@{r},20,20,R:X.FNT^BC,40^FD1234^FS"
        "^FO20,300^A@{r},20,20,R:X.FNT^TB{r},100,60^FDAB AB^FS^FO20,400^A@{r},20,20,R:X.FNT^FPV,2^FDAB^FS";
    const std::string glyphB = "#42.8.8.0.8.10.FF00FF00FF00FF00";
    const std::pair<std::string_view, std::string> fonts[] = {
        {"DB_height", "~DBR:X.FNT,N,{v},10,8,10,2,x,#41.8.8.0.8.10.FFFFFFFFFFFFFFFF" + glyphB},
        {"DB_width", "~DBR:X.FNT,N,10,{v},8,10,2,x,#41.8.8.0.8.10.FFFFFFFFFFFFFFFF" + glyphB},
        {"DB_base", "~DBR:X.FNT,N,10,10,{v},10,2,x,#41.8.8.0.8.10.FFFFFFFFFFFFFFFF" + glyphB},
        {"DB_space", "~DBR:X.FNT,N,10,10,8,{v},2,x,#41.8.8.0.8.10.FFFFFFFFFFFFFFFF" + glyphB},
        {"DB_glyph_rows", "~DBR:X.FNT,N,10,10,8,10,2,x,#41.{v}.8.0.8.10.FFFFFFFFFFFFFFFF" + glyphB},
        {"DB_glyph_columns", "~DBR:X.FNT,N,10,10,8,10,2,x,#41.8.{v}.0.8.10.FFFFFFFFFFFFFFFF" + glyphB},
        {"DB_glyph_x", "~DBR:X.FNT,N,10,10,8,10,2,x,#41.8.8.{v}.8.10.FFFFFFFFFFFFFFFF" + glyphB},
        {"DB_glyph_y", "~DBR:X.FNT,N,10,10,8,10,2,x,#41.8.8.0.{v}.10.FFFFFFFFFFFFFFFF" + glyphB},
        {"DB_glyph_advance", "~DBR:X.FNT,N,10,10,8,10,2,x,#41.8.8.0.8.{v}.FFFFFFFFFFFFFFFF" + glyphB},
    };
    for (const auto& [name, font] : fonts) c.push_back({std::string(name), font + uses});
    const std::string linear = symbol("^BC{r}", "12345") + "^FO40,300^B3{r}^FDABC^FS^FO40,600^BE{r}^FD12345678901^FS" +
                               "^FO40,900^B7{r}^FDpdf^FS^FO300,900^BZ{r}^FD12345^FS";
    c.push_back({"BY_module", "^BY{v}" + linear});
    c.push_back({"BY_ratio", "^BY2,{v}" + linear});
    c.push_back({"BY_height", "^BY2,3,{v}" + linear});
    // The heights and magnifications of every barcode command, and the row and column counts of
    // the stacked and matrix symbols.
    const std::pair<std::string_view, std::string_view> symbols[] = {
        {"^B1{r},N,{v}", "0123456789"},
        {"^B2{r},{v}", "12345670"},
        {"^B3{r},N,{v}", "ABC123"},
        {"^B4{r},{v}", "CODE 49"},
        {"^B4{r},{v},A", "CODE 49"},
        {"^B5{r},{v}", "12345678901"},
        {"^B7{r},{v}", "PDF417 data"},
        {"^B7{r},4,{v}", "PDF417 data"},
        {"^B7{r},4,2,{v}", "PDF417 data"},
        {"^B7{r},4,2,,{v}", "PDF417 data"},
        {"^B8{r},{v}", "1234567"},
        {"^B9{r},{v}", "01234500007"},
        {"^BA{r},{v}", "CODE93"},
        {"^BB{r},{v}", "CODABLOCK DATA"},
        {"^BB{r},20,Y,{v}", "CODABLOCK DATA"},
        {"^BB{r},20,Y,,{v}", "CODABLOCK DATA"},
        {"^BB{r},20,Y,,{v},A", "CODABLOCK DATA"},
        {"^BC{r},{v}", "12345678"},
        {"^BE{r},{v}", "123456789012"},
        {"^BF{r},{v}", "micro pdf"},
        {"^BF{r},10,{v}", "micro pdf"},
        {"^BI{r},{v}", "123456"},
        {"^BJ{r},{v}", "123456"},
        {"^BK{r},N,{v}", "123456"},
        {"^BL{r},{v}", "ABC123"},
        {"^BM{r},B,{v}", "123456"},
        {"^BO{r},{v}", "Aztec data"},
        {"^BO{r},4,N,{v}", "Aztec data"},
        {"^BP{r},N,{v}", "12345"},
        {"^BQ{r},2,{v}", "QA,QR data"},
        {"^BR{r},1,{v}", "0123456789012"},
        {"^BR{r},7,2,1,{v}", "03600029145|(10)ABC"},
        {"^BR{r},6,2,1,22,{v}", "(01)00012345678905(10)ABC123"},
        {"^BS{r},{v}", "12"},
        {"^BT{r},{v}", "123456,ABCD"},
        {"^BT{r},2,2,{v}", "123456,ABCD"},
        {"^BT{r},2,2,40,{v}", "123456,ABCD"},
        {"^BT{r},2,2,40,2,{v}", "123456,ABCD"},
        {"^BU{r},{v}", "12345678901"},
        {"^BX{r},{v},200", "Data Matrix"},
        {"^BX{r},4,200,{v}", "Data Matrix"},
        {"^BX{r},4,200,,{v}", "Data Matrix"},
        {"^BZ{r},{v}", "12345"},
        {"^BZ{r},{v},,,3", "01234567094987654321"},
    };
    for (const auto& [cmd, data] : symbols) {
        // ^B7{r},4,{v} is named B7_4_v.
        std::string name;
        for (char ch : fill(cmd.substr(1), "v", 0)) {
            if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
            if (ch == ',') name += '_';
        }
        c.push_back({name, "^CVY" + symbol(cmd, data)});
    }
    return c;
}

struct Outcome {
    std::vector<bitmap::Bitmap> labels;
    std::vector<std::string> warnings;
    std::string err;
    bool operator==(const Outcome&) const = default;
};

Outcome run(const Case& c, const std::string& job, int64_t dpmm, int turn) {
    zpl::Options o;
    o.DPMM = dpmm;
    o.Rotation = 90 * turn;
    o.ExpandCopies = c.copies;
    if (!c.sized) o.Width = o.Height = 2;
    auto p = zpl::NewPrinter(o);
    Outcome out;
    if (!p) {
        ADD_FAILURE() << p.error().message();
        return out;
    }
    auto r = (*p)->Render(job);
    for (const auto& img : r.Images) out.labels.push_back(img.Bitmap());
    for (const auto& w : r.Warnings) out.warnings.push_back(w.String());
    if (!r.Err) out.err = r.Err.error().message();
    return out;
}

struct Param {
    size_t index;
    int64_t dpmm;
};

class Extremes : public testing::TestWithParam<Param> {
public:
    static const std::vector<Case>& all() {
        static const std::vector<Case> c = cases();
        return c;
    }
};

TEST_P(Extremes, RenderTheSameEveryTime) {
    const Case& c = all()[GetParam().index];
    for (std::string_view v : extremes) {
        for (int turn = 0; turn < 4; ++turn) {
            const std::string job = "^XA^FW" + std::string(1, turns[turn]) + fill(c.body, v, turns[turn]) + "^XZ";
            const Outcome first = run(c, job, GetParam().dpmm, turn);
            const Outcome second = run(c, job, GetParam().dpmm, turn);
            // A job prints its label unless the label it asks for is too large to make.
            EXPECT_TRUE(!first.labels.empty() || !first.err.empty()) << job;
            EXPECT_TRUE(first == second) << job << " at " << GetParam().dpmm << " dots/mm, turn " << turn;
        }
    }
}

std::vector<Param> extremeParams() {
    std::vector<Param> out;
    for (size_t i = 0; i < Extremes::all().size(); ++i) {
        for (int64_t d : densities) out.push_back({i, d});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Numbers, Extremes, testing::ValuesIn(extremeParams()),
                         [](const testing::TestParamInfo<Param>& p) {
                             return Extremes::all()[p.param.index].name + "_" + std::to_string(p.param.dpmm) + "dpmm";
                         });

}  // namespace
}  // namespace zpl::engine
