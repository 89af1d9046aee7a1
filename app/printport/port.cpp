// The print port's task: the loop on this system's kernel, and the calls that reach it.
#include "app/printport/port.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/printport/loop.h"
#include "app/printport/reception.h"
#include "app/printport/system_io.h"

namespace ostrelle::printport {

namespace {

// One thread turns the loop that serves the connections, and callers reach it only through the
// shared State. Start, Stop and Abandon each leave a command there, wake the loop and block until
// it has been carried out; UseAnswers leaves new replies the same way but waits two seconds at
// most. After each turn the loop publishes its counts, which Held, Waiting and WaitHandedOn read
// without disturbing it. Abandon is final: it ends the thread, and a later Start fails.
enum class Command { None, Start, Stop, Abandon };

}  // namespace

struct PrintPort::State {
    std::shared_ptr<jobs::Intake> intake;
    PortOptions opt;
    Status opened;

    // The loop's own.
    std::unique_ptr<SystemIO> io;
    std::unique_ptr<Reception> rec;
    // Built on io and rec, so declared after them: members are destroyed in reverse order, and the
    // loop goes first.
    std::unique_ptr<PortLoop> loop;

    // Between the callers and the loop.
    std::mutex callMu;  // one command at a time
    std::mutex mu;
    std::condition_variable cv;
    Command cmd = Command::None;
    uint64_t posted = 0, done = 0;  // commands posted and carried out
    std::string startAddress;
    Result<std::string> started;
    std::optional<HostAnswers> handedAnswers;
    uint64_t answersHanded = 0, answersTaken = 0;
    std::vector<jobs::Unprocessed> abandoned;
    // ended is set when the system's side cannot be opened or after Abandon, and is never cleared.
    bool listening = false, ended = false;
    std::atomic<size_t> held{0}, waiting{0};
    std::atomic<bool> stopping{false};
    std::thread thread;

    void run();
    bool command();  // false: the loop ends
    void publish();
};

void PrintPort::State::publish() {
    held = rec->Held();
    waiting = rec->WaitingJobs();
    stopping = loop->Stopping();
    if (held == 0 && !stopping) {
        // The counts are stored without mu, so the notice is given under it: otherwise it could
        // fall between WaitHandedOn's check and its sleep, and be lost.
        std::lock_guard lock(mu);
        cv.notify_all();
    }
}

bool PrintPort::State::command() {
    std::unique_lock lock(mu);
    if (handedAnswers) {
        rec->UseAnswers(std::move(*std::exchange(handedAnswers, std::nullopt)));
        // Of several sets handed over before this turn only the newest is left, and taking it
        // releases every caller: with 3 handed and 1 taken, taken becomes 3.
        answersTaken = answersHanded;
        cv.notify_all();
    }
    const Command c = std::exchange(cmd, Command::None);
    // A wake without a command is normal: new answers and room in the intake wake the loop too.
    if (c == Command::None) return true;
    switch (c) {
        case Command::Start: {
            const std::string address = startAddress;
            // mu is free while the loop works, so Listening and the other readers are not held up;
            // callMu keeps a second command from being posted meanwhile.
            lock.unlock();
            auto r = loop->Start(address);
            lock.lock();
            listening = bool(r);
            started = std::move(r);
            break;
        }
        case Command::Stop:
            lock.unlock();
            loop->BeginStop();
            lock.lock();
            listening = false;
            break;
        case Command::Abandon:
            lock.unlock();
            abandoned = loop->Abandon();
            lock.lock();
            listening = false;
            ended = true;
            break;
        case Command::None: break;
    }
    // publish may lock mu itself, so it must be free here. Publishing comes before done is raised,
    // so that a caller back from Stop finds stopping already set and WaitHandedOn does not return
    // early.
    lock.unlock();
    publish();
    lock.lock();
    done = posted;
    cv.notify_all();
    return c != Command::Abandon;
}

void PrintPort::State::run() {
    for (;;) {
        const auto t = loop->Turn();
        if (t.woken) {
            if (!command()) break;
            // A wake does not say who sent it, so each one is also treated as news of room in the
            // intake.
            loop->RoomFreed();
        }
        publish();
    }
    publish();
}

// ---- the interface ---------------------------------------------------------------------------

std::shared_ptr<PrintPort> PrintPort::New(std::shared_ptr<jobs::Intake> intake, HostAnswers answers,
                                          PortOptions options) {
    auto st = std::make_shared<State>();
    st->intake = intake;
    st->opt = options;
    st->rec = std::make_unique<Reception>(intake, std::move(answers), options);
    auto io = SystemIO::Open();
    if (!io) {
        st->opened = std::unexpected(io.error());
        // With no thread to carry out commands, a post would wait forever; ended and opened make
        // the calls return before they reach one.
        st->ended = true;
    } else {
        st->io = std::move(*io);
        st->loop = std::make_unique<PortLoop>(*st->io, *st->rec, options);
        // Held weakly, so the intake's callback does not keep the waker alive and does nothing
        // once it is gone.
        std::weak_ptr<Waker> waker = st->io->waker();
        if (intake) intake->OnRoom([waker] {
            if (auto w = waker.lock()) w->Wake();
        });
        // Started last, when all that run uses is in place; the thread's own reference keeps State
        // alive until run returns.
        st->thread = std::thread([st] { st->run(); });
    }
    return std::shared_ptr<PrintPort>(new PrintPort(std::move(st)));
}

// Joins the thread, which must not be joinable when it is destroyed. The list of leftovers is
// dropped here, so a caller who wants it calls Abandon first.
PrintPort::~PrintPort() { (void)Abandon(); }

namespace {

// post hands the loop a command and waits until it is carried out.
void post(PrintPort::State& st, Command c);

}  // namespace

Result<std::string> PrintPort::Start(std::string_view address) {
    std::lock_guard call(st_->callMu);
    if (!st_->opened) return std::unexpected(st_->opened.error());
    {
        std::lock_guard lock(st_->mu);
        if (st_->ended) return zpl::base::fail("the print port is closed");
        if (st_->listening) return zpl::base::fail("the print port is listening already");
        st_->startAddress = std::string(address);
    }
    post(*st_, Command::Start);
    std::lock_guard lock(st_->mu);
    return std::exchange(st_->started, zpl::base::fail("the print port is closed"));
}

void PrintPort::Stop() {
    std::lock_guard call(st_->callMu);
    {
        std::lock_guard lock(st_->mu);
        if (!st_->listening || st_->ended) return;
    }
    // Returns once the stop has begun, not once everything delivered has been read; WaitHandedOn
    // waits for that.
    post(*st_, Command::Stop);
}

void PrintPort::UseAnswers(HostAnswers answers) {
    std::unique_lock lock(st_->mu);
    if (st_->ended || !st_->io) return;
    st_->handedAnswers = std::move(answers);
    const uint64_t mine = ++st_->answersHanded;
    st_->io->waker()->Wake();
    // A query that comes once the settings have changed is answered from them. The loop takes
    // them at its next turn; a turn is short, and the wait is bounded all the same.
    st_->cv.wait_for(lock, std::chrono::seconds(2), [&] { return st_->ended || st_->answersTaken >= mine; });
}

bool PrintPort::Listening() const {
    std::lock_guard lock(st_->mu);
    return st_->listening;
}

bool PrintPort::WaitHandedOn(Clock::time_point deadline) {
    std::unique_lock lock(st_->mu);
    return st_->cv.wait_until(lock, deadline,
                              [&] { return st_->ended || (st_->held.load() == 0 && !st_->stopping.load()); });
}

std::vector<jobs::Unprocessed> PrintPort::Abandon() {
    std::lock_guard call(st_->callMu);
    {
        std::lock_guard lock(st_->mu);
        // A repeated call, or one on a port that never opened, has no loop to ask; the list was
        // moved out by the first call, so a second gets an empty one.
        if (st_->ended && !st_->thread.joinable()) return std::exchange(st_->abandoned, {});
    }
    if (st_->thread.joinable()) {
        post(*st_, Command::Abandon);
        // The loop fills abandoned without holding mu; joining first makes it complete and visible
        // here.
        st_->thread.join();
    }
    std::lock_guard lock(st_->mu);
    return std::exchange(st_->abandoned, {});
}

size_t PrintPort::Held() const { return st_->held.load(); }

size_t PrintPort::Waiting() const { return st_->waiting.load(); }

namespace {

// The caller holds callMu and not mu. The wait has no time limit and goes by number, so a stray
// notice cannot end it: if 4 were posted before, this is 5, and it returns when done reaches 5.
void post(PrintPort::State& st, Command c) {
    std::unique_lock lock(st.mu);
    st.cmd = c;
    const uint64_t seq = ++st.posted;
    st.io->waker()->Wake();
    st.cv.wait(lock, [&] { return st.done >= seq; });
}

}  // namespace

}  // namespace ostrelle::printport
