// Ostrelle: finds the configuration folder, opens the database, creates the service and runs the
// desktop shell until the user quits.
#include <unistd.h>

#include <string>

#include "app/shell/assets.h"
#include "app/shell/shell.h"
#include "app/memory.h"
#include "app/notice.h"
#include "app/service.h"
#include "app/store.h"

namespace {

// fatal writes one stamped line and ends the process without clean-up.
[[noreturn]] void fatal(const std::string& message) {
    ostrelle::Notice(message);
    _exit(1);
}

}  // namespace

int main(int, char** argv) {
    using namespace ostrelle;
    PreferHugePages(argv);
    TuneAllocator();
    auto dir = shell::ConfigDir();
    if (!dir) fatal(dir.error().message());
    auto store = OpenStore(*dir + "/Ostrelle.db");
    if (!store) fatal("open database: " + store.error().message());

    std::shared_ptr<Store> db = std::move(*store);
    auto service = NewEmulatorService(db);

    auto files = shell::ReadPack(shell::FrontEndPack());
    if (!files) fatal(files.error().message());
    shell::Options opts;
    opts.service = service.get();
    opts.router = service->History()->Middleware(shell::Assets(std::move(*files)));
    if (auto run = shell::Run(opts); !run) fatal(run.error().message());
    (void)db->Close();
    return 0;
}
