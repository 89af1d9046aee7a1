// The emulated printer and the job run.
#include <algorithm>
#include <ctime>
#include <exception>
#include <optional>

#include "zpl/internal/engine/engine.h"

namespace zpl::engine {

namespace {

// isKey: c's key is key ("^XZ"), found without building the key, as every command is asked.
bool isKey(const lexer::Command& c, std::string_view key) {
    // The key must not be empty: its first byte is read unchecked and selects the prefix that
    // c.Control stands for.
    return key[0] == (c.Control ? '~' : '^') && c.Name == key.substr(1);
}

Error errCanceled() { return Error("engine: the job was cancelled", base::ErrKind::Canceled); }

// bareQuery: a host query that takes no parameters, so that what the tokeniser gives it as
// parameters is text to print, like that of any other printer language sent behind it.
bool bareQuery(const lexer::Command& c) {
    // The caret form of the same name does not count.
    if (!c.Control) return false;
    for (std::string_view q : {"HS", "HI", "HM", "HD", "HB", "HU"})
        if (c.Name == q) return true;
    return false;
}

bool blank(std::string_view data, int64_t from, int64_t to) {
    const auto n = static_cast<int64_t>(data.size());
    // Both ends are forced into the data and into order, so offsets past the end or a reversed
    // pair give an empty range, which counts as blank.
    from = std::clamp<int64_t>(from, 0, n);
    to = std::clamp<int64_t>(to, from, n);
    return lexer::trim(data.substr(static_cast<size_t>(from), static_cast<size_t>(to - from))).empty();
}

}  // namespace

Time wallClock() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // The offset is the one in force at this moment, daylight saving included.
    return Time{std::chrono::time_point_cast<std::chrono::nanoseconds>(now), std::chrono::seconds(local.tm_gmtoff)};
}

std::string Warning::String() const { return base::format("%s at byte %d: %s", Command, Offset, Message); }

Error unknownCommand(std::string_view key, int64_t) {
    return Error("engine: unknown command " + std::string(key), base::ErrKind::UnknownCommand);
}
Error errInternal() { return Error("engine: internal error while rendering", base::ErrKind::Internal); }
Error errLabelTooLarge() {
    return Error("engine: label larger than the supported maximum of 64 megapixels", base::ErrKind::LabelTooLarge);
}

Result<std::unique_ptr<Printer>> Printer::New(Options opt) {
    // Zero stands for a density that was not given.
    if (opt.DPMM == 0) opt.DPMM = 8;
    if (opt.DPMM != 6 && opt.DPMM != 8 && opt.DPMM != 12 && opt.DPMM != 24) {
        return base::fail(base::format("engine: unsupported density %d dots/mm", opt.DPMM));
    }
    if (!opt.Now) opt.Now = wallClock;
    std::unique_ptr<Printer> pr(new Printer());
    for (size_t i = 0; i < opt.FallbackFonts.size(); ++i) {
        auto f = font::ParseScalable(std::string_view(opt.FallbackFonts[i]));
        // The first font that cannot be read ends the construction; the half-built printer is
        // freed with its pointer.
        if (!f) return base::fail(base::errorf("engine: fallback font %d: %w", i, f.error()));
        pr->fallbacks.push_back(std::move(*f));
    }
    for (const auto& [letter, data] : opt.Fonts) {
        auto f = font::ParseScalable(std::string_view(data));
        if (!f) return base::fail(base::errorf("engine: font %q: %w", letter, f.error()));
        // Letters are stored in upper case, so entries for "a" and "A" share one slot and the one
        // visited later wins.
        pr->fontOver[lexer::upper(letter)] = std::move(*f);
    }
    // Moved last, because the loops above still read the fonts from opt.
    pr->opt = std::move(opt);
    return pr;
}

void Printer::warn(const lexer::Command& c, std::string message) {
    warnings.push_back(Warning{c.Offset, c.Key(), std::move(message)});
}

void Printer::warnAt(int64_t offset, std::string command, std::string message) {
    warnings.push_back(Warning{offset, std::move(command), std::move(message)});
}

format Printer::newFormat(int64_t copyIndex, int64_t replicates, fieldMemo* memo) {
    format f(*this);
    f.copyIndex = copyIndex;
    f.replicates = replicates;
    f.memo = memo;
    // A format starts from the printer's lasting barcode, font and rotation settings and works on
    // its own copies. A handler that wants a change to last must write it to p as well, as cmdBY
    // does.
    f.st.by = p.by;
    f.st.cf = p.cf;
    f.st.fw = p.fw;
    f.fld = newField();
    return f;
}

Printer::RunResult Printer::Run(std::string_view data, const Emit& emit, std::stop_token stopToken) {
    stop = std::move(stopToken);
    // Results and counters of the previous job are dropped here; the settings in p are left as
    // they were and carry over to this job.
    warnings.clear();
    outline = {};
    st.putThisJob.clear();
    st.downloaded = 0;
    Status err;
    // An exception from any handler or from emit becomes an error result, so the warnings and
    // outline gathered up to then still reach the caller.
    try {
        err = run(data, emit);
    } catch (const std::exception& e) {
        err = base::fail(base::errorf("%w: %v", errInternal(), e.what()));
    } catch (...) {
        err = base::fail(base::errorf("%w: %v", errInternal(), "unknown fault"));
    }
    stop = {};
    return RunResult{std::move(warnings), std::move(err), outline};
}

Status Printer::run(std::string_view data, const Emit& emit) {
    // Commands are read as they run, never all at once: a job of millions of commands holds one
    // at a time (a format with copies is read again for each copy).
    lexer::Lexer lx(data);
    int64_t at = 0;  // end of the last command, while text outside formats matters
    auto outside = [&](const lexer::Command& c) {
        // Once a format or a caret command has been seen, stray text no longer matters and the
        // check costs nothing.
        if (outline.formats || outline.commands) return;
        // Looks at the gap since the last command. "Hello~HS" has text in front; in "~HSHello" the
        // tokeniser may hand the text over as parameters, which a bare query does not take.
        if (!blank(data, at, c.Offset) || (bareQuery(c) && !lexer::trim(c.Params).empty())) outline.text = true;
        if (!c.Control) outline.commands = true;
        at = c.End;
    };
    while (auto c = lx.Next()) {
        if (stop.stop_requested()) return std::unexpected(errCanceled());
        if (!isKey(*c, "^XA")) {
            outside(*c);
            // Outside a format each command runs by itself, and a failing one ends the job.
            if (auto s = global(*c); !s) return s;
            continue;
        }
        outline.formats = true;
        if (auto s = runFormat(*c, lx, emit); !s) return s;
    }
    // Looks at the text behind the last command, or at the whole job if it held no command.
    if (!outline.formats && !outline.commands && !blank(data, at, static_cast<int64_t>(data.size())))
        outline.text = true;
    return {};
}

Status Printer::global(const lexer::Command& c) {
    // The format lives for one command and is never finished into a label, so only what the
    // command writes to the printer remains.
    format f = newFormat(0, 0, nullptr);
    f.global = true;
    return f.exec(c);
}

const lexer::Command* Printer::findPQ(std::span<const lexer::Command> cmds, int depth, std::set<std::string>& seen) {
    const lexer::Command* latest = nullptr;
    for (const auto& c : cmds) {
        const std::string key = c.Key();
        if (key == "^PQ") {
            // The search goes on after a hit: the last ^PQ in reading order wins, including one
            // inside a recalled format. The result points into cmds or a stored object and is
            // valid only as long as they are.
            latest = &c;
        } else if (key == "^XF") {
            const params ps(c);
            const std::string name = st.normalize(ps.str(0), "ZPL");
            // Each name is opened once per seen set, so formats that recall each other cannot
            // loop. The depth is tested first, so a name met too deep is not marked as seen.
            if (depth < MaxRecallDepth && seen.insert(name).second) {
                const object* o = st.get(name, "ZPL");
                if (o && o->commands) {
                    if (const auto* found = findPQ(*o->commands, depth + 1, seen)) latest = found;
                }
            }
        }
    }
    return latest;
}

Status Printer::runFormat(const lexer::Command& start, lexer::Lexer& lx, const Emit& emit) {
    // A copy of the reader placed just behind ^XA; assigning it back to lx rewinds to the start of
    // the format.
    const lexer::Lexer body = lx;
    int64_t copies = 1, replicates = 0;
    // The termination warning comes before the format's own: with copies the format is read
    // ahead anyway, else the warning goes in its place once the end is known.
    std::optional<size_t> unterminatedAt = warnings.size();
    // The number of copies must be known before the first one runs, yet ^PQ may stand anywhere in
    // the format, hence this extra pass up to ^XZ.
    if (opt.ExpandCopies) {
        lexer::Lexer ahead = body;
        std::optional<lexer::Command> pq;
        std::set<std::string> seen;
        bool terminated = false;
        while (auto c = ahead.Next()) {
            if (stop.stop_requested()) return std::unexpected(errCanceled());
            const std::string key = c->Key();
            if (key == "^XZ") {
                terminated = true;
                break;
            }
            if (key == "^PQ") {
                pq = std::move(*c);
            } else if (key == "^XF") {
                const lexer::Command one[] = {std::move(*c)};
                // The command is copied, since running the format may change the stored objects
                // that found points into.
                if (const lexer::Command* found = findPQ(one, 0, seen); found && found != &one[0]) pq = *found;
            }
        }
        if (!terminated) warn(start, "format not terminated by ^XZ");
        // Termination is settled by now; the empty value turns toEnd into a no-op.
        unterminatedAt.reset();
        if (pq) {
            const params ps(*pq);
            // "^PQ5,0,2" gives 5 copies with a replicate count of 2. A missing, zero or negative
            // quantity prints one label.
            int64_t q = ps.intAt(0, 1);
            if (q <= 0) q = 1;
            if (q > MaxCopies) {
                warn(*pq, base::format("^PQ quantity %d capped at %d", q, MaxCopies));
                q = MaxCopies;
            }
            copies = q;
            replicates = ps.intAt(2, 0);
            if (replicates < 0) replicates = 0;
        }
    }
    std::unique_ptr<fieldMemo> memo;
    // One memo serves all copies of this format; a single copy has nothing to share and passes
    // null.
    if (copies > 1) memo = std::make_unique<fieldMemo>();
    // Each copy must start from the same settings. Without the restore, a ^BY late in the format
    // would already apply to the fields at the start of the second copy. Changes by the last copy
    // stay for the next format.
    const persistent saved = p;
    for (int64_t i = 0; i < copies; ++i) {
        if (i > 0) p = saved;
        format f = newFormat(i, replicates, memo.get());
        lx = body;
        bool ended = false;
        // toEnd reads on to the ^XZ (or the end of the job) and puts the termination warning.
        auto toEnd = [&] {
            // Acts at most once per format, since the position is emptied at the end. Inserting at
            // the saved index puts the warning ahead of those the format's commands have added.
            if (!unterminatedAt) return;
            while (!ended) {
                auto c = lx.Next();
                if (!c) break;
                ended = isKey(*c, "^XZ");
            }
            if (!ended) {
                warnings.insert(warnings.begin() + static_cast<std::ptrdiff_t>(*unterminatedAt),
                                Warning{start.Offset, start.Key(), "format not terminated by ^XZ"});
            }
            unterminatedAt.reset();
        };
        while (auto c = lx.Next()) {
            if (stop.stop_requested()) return std::unexpected(errCanceled());
            if (isKey(*c, "^XZ")) {
                ended = true;
                break;
            }
            if (auto s = f.exec(*c); !s) {
                // The rest is still read, so that a missing ^XZ is reported even when a command
                // failed.
                toEnd();
                return s;
            }
        }
        toEnd();
        outline.unfinished = !ended;
        auto label = f.finish();
        if (!label) return base::fail(label.error());
        // Finishing can succeed without a label; such a copy is counted and emit is not called.
        if (!*label) {
            ++outline.unprinted;
            continue;
        }
        // Counted before emit, so a label that emit refuses is included. That refusal also ends
        // the remaining copies and the job.
        ++outline.labels;
        if (f.drew) ++outline.drawn;
        if (auto s = emit(std::move(**label)); !s) return s;
    }
    return {};
}

}  // namespace zpl::engine
