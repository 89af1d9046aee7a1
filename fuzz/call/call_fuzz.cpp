// The front end's calls as the page sends them, {"method": ..., "args": [...]}, through the call
// bridge into the real service (a store in a scratch folder, a desktop that cancels every
// dialog). Calls that would reach outside the process keep their argument decoding but not their
// effect: Start (it listens on the print port) is not made, and TestPrinter only with a printer
// that fails its checks (else it dials). After every call the state goes back to where it
// started, so that each input is a call on the same program and no printer is ever kept.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/models.h"
#include "app/service.h"
#include "app/shell/bridge.h"
#include "app/store.h"

using namespace ostrelle;

namespace {

class CancellingDesktop : public shell::Desktop {
public:
    void Emit(std::string_view, const nlohmann::json& payload) override { (void)shell::Dump(payload); }
    Result<std::string> ChooseFolder(const std::string&, const std::string&) override { return std::string(); }
    Result<std::string> SaveFile(const std::string&, const std::string&, const std::string&) override {
        return std::string();
    }
    Status OpenFolder(const std::string&) override { return {}; }
    Result<bool> AutoStartEnabled() override { return false; }
    Status SetAutoStart(const std::string&, bool) override { return {}; }
};

struct World {
    std::shared_ptr<EmulatorService> svc;
    Settings start;
};

World& world() {
    static World* w = [] {
        char dir[] = "/tmp/ostrelle-fuzz-call-XXXXXX";
        if (!mkdtemp(dir)) abort();
        auto store = OpenStore(std::string(dir) + "/ostrelle.db");
        if (!store) abort();
        auto* nw = new World;
        nw->svc = NewEmulatorService(std::shared_ptr<Store>(std::move(*store)));
        nw->svc->Bind(std::make_shared<CancellingDesktop>());
        nw->start = nw->svc->GetSettings();
        return nw;
    }();
    return *w;
}

// Whether the call may be made as it is: decided on the same reading of the message as the bridge's.
bool harmless(std::string_view message) {
    auto msg = nlohmann::json::parse(message, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) return true;
    auto m = msg.find("method");
    if (m == msg.end() || !m->is_string()) return true;
    const auto& method = m->get_ref<const std::string&>();
    if (method == "Start") return false;
    if (method != "TestPrinter") return true;
    auto a = msg.find("args");
    if (a == msg.end() || !a->is_array() || a->empty()) return true;
    auto p = DecodePrinter((*a)[0]);
    if (!p) return true;
    return !Normalize(*p).second;
}

void restore(World& w) {
    EmulatorService& s = *w.svc;
    if (!(s.GetSettings() == w.start)) {
        if (!s.UpdateSettings(w.start)) abort();
    }
    auto printers = s.Call("Printers", nlohmann::json::array());
    if (printers && printers->is_array()) {
        for (const auto& p : *printers) (void)s.DeletePrinter(p.value("printerID", int64_t{0}));
    }
    auto groups = s.Call("RelayGroups", nlohmann::json::array());
    if (groups && groups->is_array()) {
        for (const auto& g : *groups) (void)s.DeleteRelayGroup(g.value("groupID", int64_t{0}));
    }
    if (!s.History()->Labels().empty() || !s.History()->Jobs().empty()) s.History()->Clear();
    s.ResetPrinterMemory();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    std::string_view message(reinterpret_cast<const char*>(data), size);
    if (!harmless(message)) return 0;
    std::string reply = shell::HandleCall(*w.svc, message, shell::DesktopInfo{});
    auto r = nlohmann::json::parse(reply, nullptr, false);
    if (r.is_discarded() || !r.is_object() || !r.contains("ok") || !r["ok"].is_boolean()) abort();
    restore(w);
    return 0;
}
