// The barcode command path: ^B commands record the barcode on the field; the field's end draws
// it, turned and placed at the field's origin or its ^FM positions, or reports why it cannot.
#include <cmath>
#include <memory>

#include "zpl/internal/barcode/aztec/aztec.h"
#include "zpl/internal/barcode/datamatrix/datamatrix.h"
#include "zpl/internal/barcode/maxicode/maxicode.h"
#include "zpl/internal/barcode/qr/qr.h"
#include "zpl/internal/barcode/raster/raster.h"
#include "zpl/internal/base/utf8.h"
#include "zpl/internal/engine/engine.h"
#include "zpl/internal/font/font.h"

namespace zpl::engine {

namespace {

constexpr std::string_view barcodeKeys[] = {
    "^B0", "^B1", "^B2", "^B3", "^B4", "^B5", "^B7", "^B8", "^B9", "^BA", "^BB", "^BC", "^BD", "^BE", "^BF",
    "^BI", "^BJ", "^BK", "^BL", "^BM", "^BO", "^BP", "^BQ", "^BR", "^BS", "^BT", "^BU", "^BX", "^BZ",
};

Status cmdBarcode(format& f, const lexer::Command& c, const params& p) {
    f.fld.barcode = barcodeSpec{c.Key(), p, c.Offset};
    return {};
}

}  // namespace

// Symbologies of their own subsystems; until they are built each reports itself unavailable,
// which the path turns into a warning and the ^CV mark like any encoder error.
Error errSymbologyUnavailable() { return Error("symbology not available", base::ErrKind::Unavailable); }

shape boxShape(Bitmap mask) {
    shape s;
    const int64_t w = mask.W, h = mask.H;
    s.mask = std::make_shared<const Bitmap>(std::move(mask));
    s.box = Rect{{0, 0}, {w, h}};
    s.anchor = Point{0, h};
    s.ranchor = Point{w, h};
    return s;
}

shape matrixShape(const barcode::Matrix& m, int64_t moduleW, int64_t moduleH) {
    return boxShape(barcode::raster::Matrix(m, moduleW, moduleH));
}

shape offsetShape(int64_t dx, int64_t dy, const shape& s) {
    const int64_t w = s.mask ? s.mask->W : 0, h = s.mask ? s.mask->H : 0;
    Bitmap out = bitmap::New(std::max<int64_t>(satAdd(w, dx), 0), std::max<int64_t>(satAdd(h, dy), 0));
    if (s.mask) out.Draw(*s.mask, dx, dy, Mode::Set);
    return boxShape(std::move(out));
}

bool symbolOverBudget(const shape& s) {
    return !s.rects && s.mask && (s.mask->W == 0 || s.mask->H == 0);
}

// ^BQ: QR Code.
namespace {

// qrECLetter is the level a letter names (case-sensitive), and whether it names one.
std::pair<barcode::qr::ECLevel, bool> qrECLetter(unsigned char c) {
    switch (c) {
        case 'H': return {barcode::qr::LevelH, true};
        case 'L': return {barcode::qr::LevelL, true};
        case 'M': return {barcode::qr::LevelM, true};
        case 'Q': return {barcode::qr::LevelQ, true};
        default: return {barcode::qr::LevelL, false};
    }
}

// qrFieldHasEC: the field data, past any structured-append block, begins with a level letter,
// which then wins over the command's level.
bool qrFieldHasEC(std::string_view data) {
    if (!data.empty() && data[0] == 'D') {
        const size_t comma = data.find(',');
        if (comma == std::string_view::npos) return false;
        data.remove_prefix(comma + 1);
    }
    return !data.empty() && qrECLetter(static_cast<unsigned char>(data[0])).second;
}

}  // namespace

Result<shape> format::qrShape(const params& ps, std::string_view data) {
    namespace qr = barcode::qr;
    qr::Options o;
    o.Model = ps.intAt(1, 2) == 1 ? 1 : 2;
    o.Level = qr::LevelQ;
    if (ps.has(3)) {
        const auto [level, ok] = qrECLetter(ps.charAt(3, 0));
        o.Level = ok ? level : qr::LevelM;
    }
    const int64_t ci = pr.p.charset.ID;
    o.NoKanji = ci == 28 || ci == 29 || ci == 30;
    auto in = qr::ParseZPL(data);
    if (!in) return std::unexpected(in.error());
    if (qrFieldHasEC(data)) o.Level = in->Level;
    o.StructuredAppend = in->StructuredAppend;
    auto m = qr::Encode(in->Segments, o);
    if (!m) return std::unexpected(m.error());
    const int64_t module = fit(m->Width(), clamp(ps.intAt(2, defaultMagnification()), 1, 100));
    // The printer leaves 10 empty rows above the symbol at any density and magnification.
    return offsetShape(0, 10, matrixShape(*m, module, module));
}


// ^BX: Data Matrix. Only ECC 200 is drawn; a job asking for another quality gets it with a warning.
Result<shape> format::dataMatrixShape(const barcodeSpec& spec, std::string_view data, const fieldState& s) {
    const params& p = spec.ps;
    barcode::datamatrix::Options o;
    o.Quality = p.intAt(2, 0);
    o.Columns = p.intAt(3, 0);
    o.Rows = p.intAt(4, 0);
    o.FormatID = p.intAt(5, 6);
    if (!p.raw(6).empty()) o.Escape = static_cast<unsigned char>(p.raw(6)[0]);
    o.Rectangular = p.intAt(7, 1) == 2;
    if (o.Columns > 49) o.Columns = 0;
    if (o.Rows > 49) o.Rows = 0;
    if (o.Quality != 200) {
        pr.warnAt(spec.offset, spec.cmd,
                  p.has(2) ? base::format("ECC %03d is not supported; rendered as ECC 200", o.Quality)
                           : std::string("no quality given, so a printer would print ECC 000, which is not supported; "
                                         "rendered as ECC 200 (add quality 200 to ^BX to match)"));
        o.Quality = 200;
    }
    auto m = barcode::datamatrix::Encode(data, o);
    if (!m) return std::unexpected(m.error());
    // Without a module size the symbol stands about as tall as the ^BY bar height.
    int64_t module = p.intAt(1, 0);
    if (module < 1) module = std::max<int64_t>(s.by.height / std::max<int64_t>(m->Height(), 1), 1);
    module = fit(std::max(m->Width(), m->Height()), module);
    return matrixShape(*m, module, module);
}


// ^BO and ^B0: Aztec Code. The module size is never lowered to fit the label: the largest
// symbol at the largest magnification is 1,510 dots square.
Result<shape> format::aztecShape(const params& ps, std::string_view data) {
    barcode::aztec::ZPLParams zp;
    zp.ECI = ps.yes(2, false);
    zp.Value = ps.intAt(3, 0);
    zp.Menu = ps.yes(4, false);
    zp.Count = ps.intAt(5, 1, {1, 26});
    zp.ID = std::string(ps.str(6));
    auto m = barcode::aztec::EncodeZPL(data, zp);
    if (!m) return std::unexpected(m.error());
    const int64_t mag = ps.intAt(1, defaultMagnification(), {1, 10});
    return matrixShape(*m, mag, mag);
}


// ^BD: MaxiCode. The symbol's size follows the density alone: its module pitch is 5/6 of a
// millimetre's dots, never below 3.
Result<shape> format::maxiShape(const params& ps, std::string_view data) {
    const int64_t mode = ps.intAt(0, 2, {2, 6});
    const int64_t number = ps.intAt(1, 1, {1, 8});
    const int64_t total = ps.intAt(2, 1, {1, 8});
    auto m = barcode::maxicode::Encode(data, mode, number, total, true);
    if (!m) return std::unexpected(m.error());
    const double pitch = std::max(std::round(static_cast<double>(dpmm()) * 0.8333333333333334), 3.0);
    return boxShape(barcode::raster::MaxiCode(*m, pitch));
}


void format::drawBarcode(const field& f, std::string_view data, const fieldState& s) {
    const barcodeSpec& spec = *f.barcode;
    // Recalled formats may replay a symbol a hundred thousand times a copy; no label holds a
    // quarter of a mebibyte of symbol data, so past it the encoding work of a copy stops. A
    // symbol that starts within the budget is encoded whole.
    if (symbolData >= SymbolDataBudget) {
        if (!symbolsRefused) {
            pr.warnAt(spec.offset, spec.cmd,
                      base::format("barcode data past %d bytes in one label: further symbols not drawn", SymbolDataBudget));
        }
        symbolsRefused = true;
        return;
    }
    // A symbol costs its setup as well as its data: each counts as 256 bytes more than it holds.
    symbolData = satAdd(symbolData, static_cast<int64_t>(data.size()) + 256);
    Rotation rot = s.fw.rot;
    if (auto r = parseRotation(spec.ps.charAt(0, 0))) rot = *r;

    if (spec.cmd.size() == 3 && spec.cmd[0] == '^' && spec.cmd[1] == 'B') {
        std::optional<Result<shape>> one;
        Rotation placeRot = rot;
        switch (spec.cmd[2]) {
            case 'Q':
                one = qrShape(spec.ps, data);
                placeRot = Rotation::N;
                break;
            case 'X': one = dataMatrixShape(spec, data, s); break;
            case 'O':
            case '0': one = aztecShape(spec.ps, data); break;
            case 'D':
                one = maxiShape(spec.ps, data);
                placeRot = s.fw.rot;
                break;
            default: break;
        }
        if (one) {
            if (!*one) return barcodeError(f, spec, one->error(), s);
            warnIfOverBudget(spec, std::span<const shape>(&**one, 1));
            place(f, placeRot, s, **one);
            return;
        }
    }
    auto shapes = otherBarcode(f, spec, data, s);
    if (!shapes) return barcodeError(f, spec, shapes.error(), s);
    warnIfOverBudget(spec, *shapes);
    placeMulti(f, *shapes, rot, s);
}

void format::warnIfOverBudget(const barcodeSpec& spec, std::span<const shape> shapes) {
    for (const shape& sh : shapes) {
        if (symbolOverBudget(sh)) {
            pr.warnAt(spec.offset, spec.cmd, base::format("symbol larger than %d dots not drawn", bitmap::PixelBudget));
            return;
        }
    }
}

void format::placeMulti(const field& f, const std::vector<shape>& shapes, Rotation rot, const fieldState& s) {
    for (size_t i = 0; i < shapes.size(); ++i) {
        field copy = f;
        if (!f.fm.empty()) {
            if (i >= f.fm.size()) break;
            if (i < f.fmSkip.size() && f.fmSkip[i]) continue;
            copy.originSet = true;
            copy.x = f.fm[i].X;
            copy.y = f.fm[i].Y;
        } else if (i >= 1) {
            break;
        }
        place(copy, rot, s, shapes[i]);
    }
}

void format::barcodeError(const field& f, const barcodeSpec& spec, const Error& err, const fieldState& s) {
    pr.warnAt(spec.offset, spec.cmd, err.message());
    if (!pr.p.validate) return;
    const font::BitmapSpec* a = font::BitmapFont('A', dpmm());
    if (a == nullptr) return;
    field mark = f;
    mark.font.reset();
    mark.barcode.reset();
    // The mark is a one-line text field in the ^FW rotation, whatever the barcode's orientation.
    drawLine(mark, *a->Face(0, 0), s.fw.rot, base::toUTF32("INVALID - " + spec.cmd.substr(1)), s);
}

void registerBarcodeCommands(commandTable& t) {
    for (auto k : barcodeKeys) t[std::string(k)] = cmdBarcode;
}

}  // namespace zpl::engine
