// The emulated label printer: its persistent settings and object store, the job run, the format
// being executed with its fields, the drawing operations a label is composed from, and placement.
// Command handlers of every family are operations on the running format.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "zpl/internal/barcode/barcode.h"
#include "zpl/internal/base/error.h"
#include "zpl/internal/base/format.h"
#include "zpl/internal/base/saturate.h"
#include "zpl/internal/bitmap/bitmap.h"
#include "zpl/internal/encoding/encoding.h"
#include "zpl/internal/engine/params.h"
#include "zpl/internal/font/font.h"
#include "zpl/internal/lexer/lexer.h"

namespace zpl::engine {

using base::Error;
using base::Result;
using base::Status;
using bitmap::Bitmap;
using bitmap::Mode;
using bitmap::Point;
using bitmap::Rect;
using bitmap::Rotation;

// Budgets that bound one label whatever the job asks.
inline constexpr int64_t LabelBudget = bitmap::PixelBudget;       // dots of one label bitmap
inline constexpr int64_t OpsBudget = int64_t{134217728};          // pixels of drawing per copy
inline constexpr int64_t RectOpCap = bitmap::PixelBudget;         // a rectangle counts at most this
inline constexpr int64_t MaxRecalled = 100000;                    // ^XF commands replayed per copy
inline constexpr int64_t MaxRecallDepth = 8;                      // ^XF nesting
inline constexpr int64_t SymbolDataBudget = int64_t{1} << 18;     // bytes of barcode data encoded per copy
inline constexpr int64_t MaxCopies = 10000;                       // ^PQ quantity
inline constexpr int64_t MaxLength = 32000;                       // dots of ^PW and ^LL
inline constexpr int64_t MemoEntries = 4096;
inline constexpr int64_t MemoPixels = int64_t{134217728};
inline constexpr int64_t StoreBudget = int64_t{256} << 20;       // bytes of the object store
inline constexpr int64_t DownloadBudget = StoreBudget;           // bytes download commands build per job

using base::satAdd;
using base::satMul;
using base::satNeg;
using base::satSub;

// An instant with the UTC offset of the zone it is read in.
struct Time {
    std::chrono::sys_time<std::chrono::nanoseconds> At{};
    std::chrono::seconds Offset{0};
};
using Clock = std::function<Time()>;
// wallClock: the machine's clock with its local zone offset.
Time wallClock();

// Options are fixed when the printer is made.
struct Options {
    int64_t DPMM = 0;    // 6, 8, 12 or 24; 0 means 8
    int64_t Width = 0;   // label width in dots; above 0 overrides ^PW
    int64_t Height = 0;  // label length in dots; above 0 overrides ^LL
    std::map<unsigned char, std::string> Fonts{};  // replacement outline fonts by letter
    Clock Now{};                                   // absent: the wall clock
    bool ExpandCopies = false;
    bool Strict = false;
    std::vector<std::string> FallbackFonts{};
    bool RFIDEncoder = false;
};

// A non-fatal diagnostic of a job.
struct Warning {
    int64_t Offset = 0;
    std::string Command;
    std::string Message;
    std::string String() const;  // "%s at byte %d: %s"
    bool operator==(const Warning&) const = default;
};

// What a run notes of its job for telling a user why it printed nothing, so that nobody reads
// the job again for it. What stood outside formats is noted until the first ^XA: it matters only
// to a job without formats.
struct jobOutline {
    bool formats = false;     // a ^XA opened a format
    bool unfinished = false;  // the last format ran to the end of the job without its ^XZ
    bool commands = false;    // a format command (^) stood outside every format
    bool text = false;        // before any format command: text to print besides white space and ~ commands
    int64_t labels = 0;       // labels handed out
    int64_t drawn = 0;        // of them, labels some drawing reached
    int64_t offLabel = 0;     // fields none of whose drawing reached their label
    int64_t unprinted = 0;    // formats that stored (^DF, ^IS with N) instead of printing
};

// unknownCommand is the strict-mode error "engine: unknown command ^QQ".
Error unknownCommand(std::string_view key, int64_t offset);
// The fixed error values of this package.
Error errInternal();        // engine: internal error while rendering
Error errLabelTooLarge();   // engine: label larger than the supported maximum of 64 megapixels

// ^BY, ^CF and ^FW defaults.
struct byDefaults {
    int64_t module = 2;
    double ratio = 3.0;
    int64_t height = 10;
    bool operator==(const byDefaults&) const = default;
};
struct cfDefaults {
    unsigned char font = 'A';
    int64_t h = 9;
    int64_t w = 5;
    bool operator==(const cfDefaults&) const = default;
};
struct fwDefaults {
    Rotation rot = Rotation::N;
    int64_t just = 0;
    bool operator==(const fwDefaults&) const = default;
};
struct advancedLayout {
    bool defGlyph = false, bidi = false, shape = false, features = false;
    bool operator==(const advancedLayout&) const = default;
};
struct clockOffset {
    int64_t months = 0, days = 0, years = 0, hours = 0, minutes = 0, seconds = 0;
    bool operator==(const clockOffset&) const = default;
};

// The printer settings that outlive formats and jobs.
struct persistent {
    int64_t pw = 0, ll = 0;
    int64_t lhX = 0, lhY = 0;
    int64_t ls = 0, lt = 0;
    bool invert = false, mirror = false, reverse = false;
    encoding::Charset charset;
    bool halfDense = false, keepImage = false, validate = false;
    std::map<unsigned char, std::string> cwAlias;
    std::map<std::string, std::vector<std::string>> links;
    advancedLayout pa;
    byDefaults by;
    cfDefaults cf;
    fwDefaults fw;
    std::shared_ptr<const std::map<uint16_t, char32_t>> encTable;  // none until ^SE
    std::chrono::seconds clockOff{0};
    std::array<clockOffset, 4> clockOffs{};
};

// One stored object; it carries one or more of its members.
struct object {
    std::shared_ptr<const Bitmap> graphic{};
    std::shared_ptr<const std::vector<lexer::Command>> commands{};  // a ^DF format
    font::ScalablePtr scalable{};                                   // a downloaded outline font
    std::shared_ptr<font::Downloaded> bitmapFt{};                   // a ~DB bitmap font
    std::shared_ptr<const std::string> raw{};
};

// The printer's memory of downloaded and saved objects, keyed DEVICE:NAME.EXT.
struct storage {
    std::map<std::string, object> objects;
    std::map<unsigned char, unsigned char> alias;  // ^CM device letters
    // Keys put since the current job started: a field that reads one of them is not memoised.
    std::set<std::string> putThisJob;
    int64_t bytes = 0;                // what the stored objects are charged
    int64_t budget = StoreBudget;
    // What download commands have decoded and built since the current job started: each command
    // is bounded on its own, and this bounds a job of many of them.
    int64_t downloaded = 0;
    int64_t downloadBudget = DownloadBudget;
    // The encoding table ^SE read last and the stored bytes it came from: a table selected again
    // is not parsed again.
    std::weak_ptr<const std::string> encFrom;
    std::shared_ptr<const std::map<uint16_t, char32_t>> encParsed;

    std::string normalize(std::string_view name, std::string_view defaultExt) const;
    // put stores under the normalised key and returns the key, or refuses an object that would
    // take the store past its budget and returns an empty key.
    std::string put(std::string_view name, std::string_view defaultExt, object o);
    std::vector<std::string> sortedKeys() const;
    // match lists the keys a shell-style pattern matches whole, ascending.
    std::vector<std::string> match(std::string_view pattern, std::string_view defaultExt) const;
    void erase(std::string_view pattern, std::string_view defaultExt);
    // transfer copies the objects source matches under destination; it returns the count matched
    // and adds to refused the keys the budget kept out.
    int64_t transfer(std::string_view source, std::string_view destination, std::vector<std::string>* refused = nullptr);
    void deleteGraphics();
    // get finds the normalised key, else the same name and extension on any device (first key).
    const object* get(std::string_view name, std::string_view defaultExt) const;
    // find is get that also reports the key found.
    const object* find(std::string_view name, std::string_view defaultExt, std::string* key) const;
};

// One graphic of a field, built by its command and placed unturned at the field's end.
struct graphic {
    std::shared_ptr<const Bitmap> mask;  // none for a rectangle graphic
    bool white = false;
    std::vector<Rect> rects;  // relative to the graphic's top-left corner
    int64_t w = 0, h = 0;     // size of a rectangle graphic
    int64_t refused = 0;      // pixels of a mask the format's budget refused unbuilt; charged where it stands
    int64_t times = 1;        // the same graphic given this many times in a row, each placed in turn
};

// addGraphic appends g to a field's graphics, or counts it once more when it repeats the last
// one: a job of millions of the same command then holds one.
void addGraphic(std::vector<graphic>& gs, graphic g);

// A font selection of ^A or ^GS.
struct fontSel {
    unsigned char name = 0;  // the letter; 0 for a named font
    std::string path{};        // the ^A@ name
    Rotation rot = Rotation::N;
    bool rotSet = false;
    int64_t h = 0, w = 0;
};

struct blockSpec {
    int64_t width = 0, lines = 1, spacing = 0;
    unsigned char just = 'L';
    int64_t indent = 0;
};

struct tbSpec {
    Rotation rot = Rotation::N;
    bool rotSet = false;
    int64_t width = 1, height = 1;
};

// A pending ^B command of a field.
struct barcodeSpec {
    std::string cmd;
    params ps;
    int64_t offset = 0;
};

struct serialSpec {
    unsigned char kind = 'N';  // 'N' ^SN, 'F' ^SF
    std::string start, inc;
    bool zeros = false;
    std::string mask;
};

// The field being built between its origin and its end.
struct field {
    bool originSet = false;
    int64_t x = 0, y = 0;
    bool typeset = false;  // ^FT: the origin is the baseline point
    bool ftNoPos = false;  // ^FT without coordinates
    int64_t just = 0;
    bool justSet = false;
    std::optional<fontSel> font;
    std::string data;
    bool hasData = false;
    std::string dataCmd = "^FD";  // the command that gave the data, and its offset, for warnings
    int64_t dataAt = 0;
    bool variable = false;
    unsigned char hexInd = 0;
    std::optional<blockSpec> block;
    std::optional<tbSpec> tb;
    unsigned char dir = 'H';
    int64_t gap = 0;
    bool reverse = false;
    std::optional<barcodeSpec> barcode;
    std::optional<fontSel> symbol;
    std::vector<graphic> graphics;
    int64_t fn = 0;
    bool hasFN = false;
    int64_t originAt = 0;  // offset of the ^FO or ^FT that gave the origin
    bool rfid = false;
    std::optional<serialSpec> serial;
    std::optional<std::array<unsigned char, 3>> clock;
    std::vector<Point> fm;
    std::vector<bool> fmSkip;
    // The content reads an object stored in this job (^XG of an ^IS label, say): copies may differ,
    // so the field is never replayed from the copy memo.
    bool noMemo = false;

    bool empty() const;
};
field newField();

// The per-format defaults fields are drawn with.
struct fieldState {
    byDefaults by;
    cfDefaults cf;
    fwDefaults fw;
    unsigned char fePos = 0;
};

// What drawing code hands to placement; points are in the shape's own unturned coordinates.
struct shape {
    std::shared_ptr<const Bitmap> mask;    // present (even 0 x 0) means "has a mask"
    std::optional<std::vector<Rect>> rects;  // in label orientation, used without a mask
    Point size;
    Rect box;
    Point anchor, ranchor, advance;
    bool white = false;
};

// One drawing operation of a label.
struct op {
    std::shared_ptr<const Bitmap> mask;  // none: a rectangle operation
    Rect rect;                           // label coordinates
    int64_t x = 0, y = 0;
    Mode mode = Mode::Set;
    bool variable = false;
    // What the budget counts for a mask: the whole mask's dots, also where only the part a label
    // can show was kept. 0: the mask's own size.
    int64_t charge = 0;
    bool cut = false;  // the mask is the part of a turned one that a label can show
    void apply(Bitmap& dst) const;
    // reaches: some of the operation's ink falls on a label of the given size; inked: it has ink
    // somewhere (a cut mask is taken to have had it beyond the cut).
    bool reaches(Point label) const;
    bool inked() const;
};

// The copy memo of a ^PQ run. A field is replayed only when everything that decides its drawing
// is the same: its ordinal, data, origin and the ^FT chaining position it starts from.
struct fieldKey {
    int64_t seq = 0;
    std::string data;
    int64_t x = 0, y = 0;
    bool originSet = false, typeset = false, ftNoPos = false;
    int64_t ftX = 0, ftY = 0;
    bool hasFT = false;
    auto operator<=>(const fieldKey&) const = default;
};
struct fieldResult {
    std::vector<op> ops;
    Point nextFT;
    bool hasFT = false;
};
struct fieldMemo {
    std::map<fieldKey, fieldResult> fields;
    // Masks that commands build from their parameters alone, shared by the copies.
    std::map<std::string, std::shared_ptr<const Bitmap>, std::less<>> masks;
    int64_t pixels = 0;
};

class Printer;
struct format;

// boxShape is the shape of one barcode raster: box the whole raster, anchor its bottom-left and
// ranchor its bottom-right corner.
shape boxShape(Bitmap mask);
// matrixShape is the shape of a module matrix drawn at moduleW x moduleH dots a module: box the
// whole raster, anchor its bottom-left and ranchor its bottom-right corner.
shape matrixShape(const barcode::Matrix& m, int64_t moduleW, int64_t moduleH);
// offsetShape draws s's mask at (dx, dy) into a mask that much larger; only the mask, box and
// anchors are kept.
shape offsetShape(int64_t dx, int64_t dy, const shape& s);
// symbolOverBudget: the pixel budget left the symbol undrawn (its mask came out empty).
bool symbolOverBudget(const shape& s);

// A command handler: records what its command says; returns an error only for what ends the job.
using handler = Status (*)(format& f, const lexer::Command& c, const params& p);
// commandTable maps command keys ("^FO", "~DG", "^A") to handlers; built once, read-only.
using commandTable = std::map<std::string, handler, std::less<>>;
const commandTable& commands();
// A served command: its handler, and whether the handler reads the command's bytes itself
// (payloads of megabytes are not cut into parameters nobody reads, repeats not read again).
struct command {
    handler fn = nullptr;
    bool raw = false;
};
// findCommand is the command that serves c, or nullptr; it builds no key, since every command of
// a job is looked up.
const command* findCommand(const lexer::Command& c);
Status noop(format&, const lexer::Command&, const params&);

// A field waiting for ^FN data.
struct fieldTemplate {
    int64_t n = 0;
    std::function<void(format&, std::string_view)> render;
};

// The working state of one copy of one format, or of one command outside formats.
struct format {
    Printer& pr;
    bool global = false;
    int64_t copyIndex = 0;
    int64_t replicates = 0;
    fieldState st;
    field fld;
    std::vector<op> ops;
    Point nextFT;
    bool hasFT = false;
    bool capturing = false;
    std::string capName;
    std::vector<lexer::Command> captured;
    std::map<int64_t, std::string> fnData;
    std::vector<fieldTemplate> templates;
    int64_t opPixels = 0;
    bool opsFull = false;
    int64_t fieldSeq = 0;
    fieldMemo* memo = nullptr;
    int64_t symbolData = 0;  // bytes of barcode data encoded in this copy
    bool symbolsRefused = false;
    int64_t recallDepth = 0;
    int64_t recalled = 0;
    std::string store;
    bool storePrint = true;
    int64_t storeAt = 0, capAt = 0;  // offsets of the ^IS and ^DF commands
    std::string lastA;
    // Mask pixels built for the current field and not yet added; they count against the budget
    // before the work of building the next mask is done.
    int64_t pending = 0;
    // Fields none of whose operations reached the label as it stood when they were drawn, checked
    // again at the end against the label as composed: their operations, and where the warning goes.
    struct offField {
        size_t from = 0, to = 0;
        int64_t at = 0;
        std::string cmd;
        Point origin;
    };
    std::vector<offField> offLabel;
    bool drew = false;  // finish composed some drawing onto the label
    // The last ^GB as read: its parameter bytes, the delimiter and the largest size they were
    // read against, and what they gave. Jobs repeat one box millions of times, and reading it
    // again would cost more than counting it does.
    struct boxRead {
        std::string bytes;
        char delim = 0;
        int64_t maxDim = 0;
        int64_t w = 0, h = 0, t = 0, r = 0;
        bool white = false;
    };
    std::optional<boxRead> lastGB;

    explicit format(Printer& p) : pr(p) {}

    // exec runs one command.
    Status exec(const lexer::Command& c);
    // addOp offers one drawing operation within the budgets.
    void addOp(op o);
    // reserve asks to build a mask of px pixels for the current field. False means the mask would
    // be dropped anyway: do not build it (the budget warning has been given).
    bool reserve(int64_t px);
    // reserveGraphic asks, in a graphic command's handler, to build a w x h mask for the current
    // field. A mask over the pixel budget would be empty: false, and it costs nothing. A mask the
    // format's budget would drop: false, and the field keeps its place, so that it is charged
    // after the graphics placed before it rather than ahead of them.
    bool reserveGraphic(int64_t w, int64_t h);
    // sharedMask builds a mask that depends only on key (a command and its parameters), or takes
    // the one an earlier copy of the same run built.
    std::shared_ptr<const Bitmap> sharedMask(std::string key, const std::function<Bitmap()>& build);
    // finish ends the format: a label, or none (stored format, ^IS without printing).
    Result<std::optional<Bitmap>> finish();
    // recall replays a stored format for the ^XF command c.
    Status recall(std::string_view name, const lexer::Command& c);

    Point labelSize() const;  // X width, Y height
    Point composedSize() const;  // labelSize, halved under ^JM
    int64_t maxDim() const;
    int64_t dpmm() const;
    int64_t fit(int64_t units, int64_t want) const;
    int64_t defaultMagnification() const;

    // Fields and placement.
    void endField();
    void renderField(const field& f, const fieldState& s);
    void place(const field& f, Rotation rot, const fieldState& s, const shape& sh);

    // The seams that field data, text and barcodes fill.
    std::string fieldData(const field& f, const fieldState& s);
    void drawText(const field& f, std::string_view data, const fieldState& s);
    void drawSymbol(const field& f, std::string_view data, const fieldState& s);
    void drawBarcode(const field& f, std::string_view data, const fieldState& s);

    // Faces: the face and orientation of a field's font selection, with links and fallbacks.
    std::pair<font::FacePtr, Rotation> resolveFace(const std::optional<fontSel>& sel, const fieldState& s);
    font::FacePtr faceFor(unsigned char letter, std::string name, int64_t h, int64_t w);
    font::FacePtr objectFace(std::string_view name, int64_t h, int64_t w) const;
    font::FacePtr withLinks(font::FacePtr face, std::string_view name, int64_t h, int64_t w) const;
    font::FacePtr withFallbacks(font::FacePtr face, int64_t h, int64_t w) const;
    // Text: field data as characters, and the shapes of a single line, a ^FB block and a ^TB box.
    std::u32string decodeText(std::string_view data) const;
    // With measured, the line is not laid out or drawn: its mask is known to be refused.
    struct lineSize {
        int64_t count = 0, width = 0, maxAdvance = 0;
    };
    void drawLine(const field& f, const font::Face& face, Rotation rot, std::u32string_view text,
                  const fieldState& s, const lineSize* measured = nullptr);
    bool drawLongLine(const field& f, const font::Face& face, Rotation rot, std::string_view data,
                      const fieldState& s);
    void drawBlock(const field& f, const font::Face& face, Rotation rot, std::u32string_view text,
                   const fieldState& s);
    void drawTB(const field& f, const font::Face& face, Rotation rot, std::u32string_view text, const fieldState& s);

    // Barcodes: the command path, the builders of each family, interpretation lines.
    void placeMulti(const field& f, const std::vector<shape>& shapes, Rotation rot, const fieldState& s);
    void barcodeError(const field& f, const barcodeSpec& spec, const Error& err, const fieldState& s);
    // One warning for a barcode command whose symbol the pixel budget leaves undrawn.
    void warnIfOverBudget(const barcodeSpec& spec, std::span<const shape> shapes);
    Result<shape> qrShape(const params& ps, std::string_view data);
    Result<shape> dataMatrixShape(const barcodeSpec& spec, std::string_view data, const fieldState& s);
    Result<shape> aztecShape(const params& ps, std::string_view data);
    Result<shape> maxiShape(const params& ps, std::string_view data);
    Result<std::vector<shape>> otherBarcode(const field& f, const barcodeSpec& spec, std::string_view data,
                                            const fieldState& s);
    Result<std::vector<shape>> stackedBarcode(const field& f, const barcodeSpec& spec, std::string_view data,
                                              const fieldState& s);
    // The stacked and composite families behind stackedBarcode.
    Result<std::vector<shape>> pdfFamily(const field& f, const barcodeSpec& spec, std::string_view data,
                                         const fieldState& s);
    Result<std::vector<shape>> pdf417Shapes(const field& f, const barcodeSpec& spec, std::string_view data,
                                            const fieldState& s);
    Result<std::vector<shape>> microPdfShapes(const field& f, const barcodeSpec& spec, std::string_view data,
                                              const fieldState& s);
    Result<std::vector<shape>> tlc39(const field& f, const barcodeSpec& spec, std::string_view data,
                                     const fieldState& s);
    Result<std::vector<shape>> codablock(const field& f, const barcodeSpec& spec, std::string_view data,
                                         const fieldState& s);
    Result<std::vector<shape>> code49(const field& f, const barcodeSpec& spec, std::string_view data,
                                      const fieldState& s);
    Result<std::vector<shape>> dataBar(const params& ps, std::string_view data);
    Result<std::vector<shape>> composite(int64_t type, int64_t m, int64_t sep, const params& ps,
                                         std::string_view data);
    struct lpResult {
        int64_t height = 0;
        bool text = false, above = false;
    };
    lpResult lp(const params& ps, size_t heightIndex, size_t textIndex, size_t aboveIndex, bool textDefault,
                bool aboveDefault, const fieldState& s) const;
    shape linearShape(const field& f, int64_t height, bool text, bool above, int style, const fieldState& s,
                      const barcode::Linear& lin);
    shape upcShape(const Bitmap& bars, int64_t height, bool above, int64_t module, const barcode::Linear& lin);
    shape postalShape(const field& f, std::span<const barcode::BarState> states, std::string_view text, bool imb,
                      const fieldState& s, int64_t height, bool textOn, bool above);
    shape addText(const field& f, std::string_view text, bool above, bool centre, const fieldState& s, const shape& sh);

    // warn records a warning on command c.
    template <class... A>
    void warn(const lexer::Command& c, std::string_view fmt, const A&... args);

private:
    void overBudget();
    // noteOffLabel keeps field f in offLabel when none of its operations from `from` on reach the label.
    void noteOffLabel(const field& f, size_t from);
    // chargeRefused counts a graphic that reserveGraphic refused, where the field places it.
    void chargeRefused(int64_t px);
    // labelBound: no label of this printer is wider or longer than this.
    Point labelBound() const;
    // One turned mask kept for reuse: a shape placed at many positions is turned once.
    std::shared_ptr<const Bitmap> turnedFrom_, turned_;
    int turnedBy_ = 0;
    Rect turnedPart_;  // the part of the turned mask kept
};

// The emulated printer.
class Printer {
public:
    // New makes a printer, or fails for an unsupported density or an unparsable font.
    static Result<std::unique_ptr<Printer>> New(Options opt);

    struct RunResult {
        std::vector<Warning> warnings;
        Status err;
        jobOutline outline;
    };
    using Emit = std::function<Status(Bitmap)>;
    // Run runs one job, handing each finished label to emit in order. A stop request ends the job
    // between commands with an error of kind Canceled.
    RunResult Run(std::string_view data, const Emit& emit, std::stop_token stop = {});

    // warn appends a warning for command c.
    void warn(const lexer::Command& c, std::string message);
    void warnAt(int64_t offset, std::string command, std::string message);

    format newFormat(int64_t copyIndex, int64_t replicates, fieldMemo* memo);
    Status global(const lexer::Command& c);
    // runFormat runs the format that start (^XA) opens, reading its commands from lx up to and
    // including its ^XZ.
    Status runFormat(const lexer::Command& start, lexer::Lexer& lx, const Emit& emit);
    const lexer::Command* findPQ(std::span<const lexer::Command> cmds, int depth, std::set<std::string>& seen);

    Options opt;
    storage st;
    persistent p;
    std::map<unsigned char, font::ScalablePtr> fontOver;  // Options.Fonts, parsed, by upper-case letter
    std::vector<font::ScalablePtr> fallbacks;            // Options.FallbackFonts, parsed
    std::shared_ptr<const Bitmap> bg;  // ^MC background for the next label
    std::vector<Warning> warnings;
    jobOutline outline;    // of the job running
    std::stop_token stop;  // of the job running

private:
    Printer() = default;
    Status run(std::string_view data, const Emit& emit);
};

template <class... A>
void format::warn(const lexer::Command& c, std::string_view fmt, const A&... args) {
    pr.warn(c, base::format(fmt, args...));
}

// Mask builders of the graphic commands.
std::vector<Rect> boxRects(int64_t w, int64_t h, int64_t t);
Bitmap boxMask(int64_t w, int64_t h, int64_t t, int64_t r);
bool inRoundRect(double px, double py, double x0, double y0, double x1, double y1, double radius);

// Text helpers. runeWidth: the advances plus one gap between neighbours.
int64_t runeWidth(const font::Face& face, std::u32string_view text, int64_t gap);
std::u32string reverseRunes(std::u32string_view text);
std::u32string fbEscapes(std::u32string_view text);
// How wrap measures a line: additive widths are a sum of per-character steps less one gap, which
// lets long words be cut by binary search over prefix sums.
struct lineMeasure {
    std::function<int64_t(std::u32string_view)> width;
    std::function<int64_t(char32_t)> step;  // set for additive widths: advance + gap
    int64_t gap = 0;
};
// wrap breaks text into lines no wider than limit (limit - indent after the first line); it stops
// after maxLines lines.
std::vector<std::u32string> wrap(const lineMeasure& m, std::u32string_view text, int64_t limit, int64_t indent,
                                 bool hyphenate, size_t maxLines = SIZE_MAX);
// scalableFace sizes an outline font, filling in a missing dimension.
font::FacePtr scalableFace(const font::ScalablePtr& f, int64_t h, int64_t w);
// residentScalable: a printer-resident scalable font name drawn as font 0 without a warning.
bool residentScalable(std::string_view name);
// parseDAT reads an encoding table: records of a 16-bit character and a 16-bit code, big-endian.
std::map<uint16_t, char32_t> parseDAT(std::string_view data);
// Default sizes of the scalable letters P to V: {height, width}, or none for another letter.
std::optional<std::pair<int64_t, int64_t>> scalableDefaults(unsigned char letter);

// Registration of the handlers of each command family, called once when the table is built.
void registerFieldCommands(commandTable& t);      // ^FO ^FT ^FD ... (fields)
void registerLayoutCommands(commandTable& t);     // ^LH ^LL ^PW ... (layout)
void registerFontCommands(commandTable& t);       // ^A ^CF ^CW ^FL ^PA ^CI ^SE (fonts)
void registerGraphicCommands(commandTable& t);    // ^GB ^GC ^GE ^GD ^GF ^GS (graphics)
void registerStoreCommands(commandTable& t);      // ^XG ^IM ^IL ^IS ^ID ^EG ^TO ^DF ^XF (storage)
void registerFieldDataCommands(commandTable& t);  // ^SN ^SF ^SO ^ST (fielddata)
void registerDownloadCommands(commandTable& t);   // ~DG ~DY ~DU ~DT ~DS ~DE ~DB (downloads)
void registerBarcodeCommands(commandTable& t);    // the ^B commands (barcode)

// More mask builders: an ellipse ring, a diagonal line (w + t wide) and packed rows.
Bitmap ellipseMask(int64_t w, int64_t h, int64_t t);
Bitmap diagonalMask(int64_t w, int64_t h, int64_t t, bool rightLeaning);
Bitmap rowsMask(std::string_view data, int64_t bytesPerRow);

// splitHead cuts a command's raw parameters into at most n parameters and the data after them,
// which keeps any further delimiters.
std::pair<std::vector<std::string>, std::string> splitHead(const lexer::Command& c, size_t n);
// withExt appends "." and ext when the name part (after the first ":") has no dot.
std::string withExt(std::string_view name, std::string_view ext);
// decodePCX reads a PCX image into grey levels.
Result<bitmap::GrayImage> decodePCX(std::string_view data);

// matchPattern: "*", "?", "[...]" classes with ranges and "^" negation, "\" escapes; "*" and "?"
// never match "/"; a malformed pattern matches nothing.
bool matchPattern(std::string_view pattern, std::string_view s);
// charged is what an object costs the store's budget.
int64_t charged(const object& o);
// image is the bitmap stored under name (GRF, then PNG for a name without a dot), or none with the
// warning "image %s not found" on c.
std::shared_ptr<const Bitmap> image(format& f, const lexer::Command& c, std::string_view name);
// putObject stores o for command c, warning when the store is full; false when refused.
bool putObject(format& f, const lexer::Command& c, std::string_view name, std::string_view ext, object o);

// Field data.
std::string serialNumber(std::string_view start, std::string_view inc, bool zeros, int64_t n);
std::string serialMask(std::string_view data, std::string_view mask, std::string_view inc, int64_t n);
struct maskValue {
    int64_t base = 0, value = 0;
    bool ok = false;
};
maskValue maskDigit(char32_t m, char32_t c);
std::string insertFN(const format& f, std::string_view data, unsigned char indicator);
std::optional<std::string> fnRef(const format& f, std::string_view ref);
std::string decodeFH(std::string_view data, unsigned char indicator);
// A clock reading in whole seconds of UTC with its zone offset.
struct clockTime {
    int64_t sec = 0;     // seconds since 1970-01-01 UTC
    int64_t offset = 0;  // seconds east of UTC
};
clockTime now(const format& f, int index);
std::string clockText(const format& f, std::string_view data, unsigned char primary, unsigned char secondary,
                      unsigned char third);
std::optional<std::string> clockCode(unsigned char letter, clockTime t);

}  // namespace zpl::engine
