// The front-end methods that go past the settings and the print port: the history, the editor's
// jobs and previews, resends and tests of printers, the store's printers and groups, and the
// desktop's dialogs. Each that may wait on something outside the program ends at the quit.
#include <nlohmann/json.hpp>

#include "app/detached.h"
#include "app/files.h"
#include "app/jobs/reply.h"
#include "app/jobs/targets.h"
#include "app/memory.h"
#include "app/preview.h"
#include "app/service.h"
#include "zpl/internal/base/format.h"

namespace ostrelle {

using zpl::base::fail;
using zpl::base::format;


Stats EmulatorService::GetStats() { return pipeline_->GetStats(); }

// The history is emptied before memory is handed back, so what the labels held can be part of it,
// and the event goes out last, so a listener that reads the history on it finds the old labels
// gone.
void EmulatorService::ClearLabels() {
    history_->Clear();
    ReturnFreeMemory();
    emit("labels:cleared", nullptr);
}

Result<std::string> EmulatorService::JobZPL(int64_t jobID) {
    auto z = history_->ZPL(jobID);
    if (!z) return fail("this job is no longer in the history");
    return *z;
}

// Sends the ZPL kept in the history, not the labels made at the time, under the settings of now. A
// delivery that did not go through becomes an error, so a returned Delivery has ok set.
Result<Delivery> EmulatorService::ResendJob(int64_t jobID, int64_t printerID) {
    auto z = history_->ZPL(jobID);
    if (!z) return fail("this job is no longer in the history");
    auto p = store_->GetPrinter(printerID);
    if (!p) return std::unexpected(p.error());
    Settings s = settingsCopy();
    RenderOutput r;
    // Only an IPP printer needs rendered labels here. For other types r stays empty and Deliver
    // works from the ZPL. A render error is not checked here but handed on in r.err.
    if (TypeOf(*p) == PrinterType::IPP) r = renderer_->Render(*z, s, quit_.get_token());
    Delivery d = jobs::Deliver(*p, *z, r.err, r.labels, s, {limits_.delivery, limits_.forward}, quit_.get_token());
    if (!d.ok) return fail(d.error);
    return d;
}

Result<Job> EmulatorService::PrintZPL(std::string_view text, bool preview) {
    {
        // The lock covers only this check, because Push and Wait below can block and must not hold
        // mu_. A quit that begins after it is caught by the failed Push or the empty reply.
        std::lock_guard lock(mu_);
        if (quitting_) return fail(std::string(QuittingText));
    }
    auto reply = std::make_shared<jobs::JobReply>();
    jobs::Arrival a;
    // The text is only a view, so the job gets its own copy of the bytes.
    a.data = std::make_shared<const std::string>(text);
    a.source = std::string(preview ? jobs::EditorPreviewSource : jobs::EditorSource);
    a.reply = reply;
    if (!intake_->Push(a, quit_.get_token())) return fail(std::string(QuittingText));
    // Answered once its deliveries are done, or dropped by the quit.
    auto job = reply->Wait();
    if (!job) return fail(std::string(QuittingText));
    return *job;
}

std::pair<EditorPreview, Status> EmulatorService::PreviewZPL(std::string_view text) {
    return Preview(text, settingsCopy(), quit_.get_token());
}

void EmulatorService::ResetPrinterMemory() { renderer_->Reset(); }

// Returns the time the check took in whole milliseconds, rounded down: 41.9 ms gives 41. Normalize
// runs before the clock starts and is not counted.
Result<int64_t> EmulatorService::TestPrinter(const Printer& in) {
    auto [p, err] = Normalize(in);
    if (!err) return std::unexpected(err.error());
    const auto start = Clock::now();
    const auto deadline = start + limits_.printerTest;
    // Everything is captured by value, since the check may still run after a quit has ended this
    // call. The result has two layers: an empty outer one means the quit, an inner error is the
    // printer's own.
    auto checked = RunDetached<Status>(
        [p, deadline, f = limits_.forward] { return CheckPrinter(deadline, p, f); }, std::nullopt, quit_.get_token());
    if (!checked) return fail(std::string(QuittingText));
    if (!*checked) return std::unexpected(checked->error());
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Status EmulatorService::OpenSaveDirectory() {
    std::string dir = settingsCopy().saveDir;
    if (dir.empty()) return fail("no save folder is set");
    auto d = desktop();
    if (!d) return fail("no desktop to open the folder on");
    return d->OpenFolder(dir);
}

// No desktop and a failed query both read as off.
bool EmulatorService::AutoStartEnabled() {
    auto d = desktop();
    if (!d) return false;
    auto r = d->AutoStartEnabled();
    return r && *r;
}

Status EmulatorService::SetAutoStart(bool on) {
    auto d = desktop();
    if (!d) return fail("no desktop to register the start at login with");
    return d->SetAutoStart(std::string(shell::AppName), on);
}

Result<std::string> EmulatorService::SaveLabelAs(int64_t labelID) {
    // Fetched before the dialog opens, so a label that leaves the history while the user picks a
    // name is still saved.
    auto png = history_->PNG(labelID);
    if (!png) return fail("this label is no longer in the history");
    auto d = desktop();
    if (!d) return fail("no desktop to show a dialog on");
    auto path = d->SaveFile("Save label", format("label-%d.png", labelID), settingsCopy().saveDir);
    if (!path) return std::unexpected(path.error());
    // An empty path is a success with an empty string, and no file is written.
    if (path->empty()) return std::string();
    std::string p = *path;
    // Only the last part of the path is searched for a dot, with either kind of slash:
    // "/a.b/label" becomes "/a.b/label.png", while "label.txt" stays.
    size_t slash = p.find_last_of("/\\");
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (last.find('.') == std::string::npos) p += ".png";
    // A folder on a share that hangs holds the write, not the quit.
    auto w = RunDetached<Status>([p, png] { return WriteFileWhole(p, *png); }, std::nullopt, quit_.get_token());
    if (!w) return fail(std::string(QuittingText));
    if (!*w) return fail(format("save %s: %s", p, w->error().message()));
    return p;
}

Status EmulatorService::DeletePrinter(int64_t id) {
    // The store goes first, so a refused delete leaves the settings alone. An error from
    // UpdateSettings comes after the printer is already deleted.
    if (auto d = store_->DeletePrinter(id); !d) return d;
    Settings s = settingsCopy();
    if (s.forwardPrinterID != id) return {};
    // Zero stands for no printer. With forwarding set to 7, deleting 7 clears it, while deleting 5
    // returned above.
    s.forwardPrinterID = 0;
    if (auto u = UpdateSettings(s); !u) return std::unexpected(u.error());
    return {};
}

// Works as DeletePrinter does, with the relay group the settings point to.
Status EmulatorService::DeleteRelayGroup(int64_t id) {
    if (auto d = store_->DeleteRelayGroup(id); !d) return d;
    Settings s = settingsCopy();
    if (s.relayGroupID != id) return {};
    s.relayGroupID = 0;
    if (auto u = UpdateSettings(s); !u) return std::unexpected(u.error());
    return {};
}

Result<RelayGroup> EmulatorService::SaveRelayGroup(const RelayGroup& g) {
    if (g.printerIDs.empty()) return fail("pick at least one printer");
    return store_->SaveRelayGroup(g);
}

}  // namespace ostrelle
