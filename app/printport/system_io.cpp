#include "app/printport/system_io.h"

#include <linux/filter.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "zpl/internal/base/format.h"

namespace ostrelle::printport {

using zpl::base::ErrKind;
using zpl::base::fail;
using zpl::base::format;

namespace {

constexpr uint64_t kWakeTag = ~uint64_t{0};
constexpr uint64_t kListenerTag = ~uint64_t{0} - 1;
constexpr uint32_t kConnEvents = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
constexpr int kMaxEvents = 512;
constexpr int kReceiveBuffer = 256 * 1024;

Host hostOf(const sockaddr_storage& ss) {
    Host k;
    if (ss.ss_family == AF_INET) {
        k.family = AF_INET;
        memcpy(k.addr.data(), &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, 4);
    } else if (ss.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(ss).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            k.family = AF_INET;
            memcpy(k.addr.data(), a.s6_addr + 12, 4);
        } else {
            k.family = AF_INET6;
            memcpy(k.addr.data(), a.s6_addr, 16);
        }
    }
    return k;
}

bool add(int ep, int fd, uint64_t tag, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
}

Moved moved(ssize_t n) {
    if (n > 0) return {Outcome::Done, static_cast<size_t>(n)};
    if (n == 0) return {Outcome::End, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return {Outcome::WouldBlock, 0};
    return {Outcome::Failed, 0};
}

}  // namespace

void Waker::Wake() {
    std::lock_guard lock(mu_);
    if (!fd_) return;
    uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(fd_.fd(), &one, sizeof one);
}

void Waker::Close() {
    std::lock_guard lock(mu_);
    fd_.reset();
}

Result<std::unique_ptr<SystemIO>> SystemIO::Open() {
    std::unique_ptr<SystemIO> io(new SystemIO());
    io->ep_ = net::Socket(::epoll_create1(EPOLL_CLOEXEC));
    if (!io->ep_) return fail(format("epoll: %s", net::errnoText(errno)));
    io->waker_ = std::make_shared<Waker>();
    io->waker_->fd_ = net::Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!io->waker_->fd_) return fail(format("eventfd: %s", net::errnoText(errno)));
    if (!add(io->ep_.fd(), io->waker_->fd_.fd(), kWakeTag, EPOLLIN)) return fail(format("epoll: %s", net::errnoText(errno)));
    io->ready_.reserve(kMaxEvents);
    return io;
}

SystemIO::~SystemIO() {
    if (waker_) waker_->Close();
}

int SystemIO::fdOf(ConnId id) const {
    auto it = conns_.find(id);
    return it == conns_.end() ? -1 : it->second.fd();
}

// ---- the listener -------------------------------------------------------------------------------

Result<std::string> SystemIO::Listen(std::string_view address) {
    if (listener_) return fail("the print port is listening already");
    auto ln = printport::Listen(address);
    if (!ln) return std::unexpected(ln.error());
    std::string addr = net::localAddress(ln->fd());
    listener_ = std::move(*ln);
    watchingBacklog_ = add(ep_.fd(), listener_.fd(), kListenerTag, EPOLLIN);
    return addr;
}

void SystemIO::WatchBacklog(bool on) {
    if (!listener_ || watchingBacklog_ == on) return;
    epoll_event ev{};
    ev.events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
    ev.data.u64 = kListenerTag;
    epoll_ctl(ep_.fd(), EPOLL_CTL_MOD, listener_.fd(), &ev);
    watchingBacklog_ = on;
}

void SystemIO::HoldBackNewHosts() {
    if (!listener_) return;
    // Only a connection's first packet is dropped (SYN set, at byte 13 of the TCP header). The
    // rest must pass: the last packet of a handshake and the data after it come through the
    // listener's filter, and a host whose handshake was answered has already sent its job. A new
    // host tries again, reaching a listener started meanwhile on the port, or finding it closed.
    sock_filter synOnly[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x02, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(synOnly)), synOnly};
    setsockopt(listener_.fd(), SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog);
}

void SystemIO::CloseListener() {
    listener_.reset();  // closing it also leaves the epoll set
    watchingBacklog_ = false;
}

std::optional<Accepted> SystemIO::Accept(int& err) {
    err = 0;
    if (!listener_) return std::nullopt;
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return Accepted{fd, hostOf(ss), net::sockaddrText(reinterpret_cast<sockaddr*>(&ss), len)};
        if (errno == EINTR || errno == ECONNABORTED) continue;
        err = errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        return std::nullopt;
    }
}

// ---- connections --------------------------------------------------------------------------------

bool SystemIO::Watch(Handle h, ConnId id) {
    net::Socket s(static_cast<int>(h));
    if (!add(ep_.fd(), s.fd(), id, kConnEvents)) return false;
    conns_[id] = std::move(s);
    return true;
}

Moved SystemIO::Read(ConnId id, std::span<char> into) {
    const int fd = fdOf(id);
    if (fd < 0) return {Outcome::Failed, 0};
    return moved(::recv(fd, into.data(), into.size(), MSG_DONTWAIT));
}

Moved SystemIO::Peek(ConnId id, std::span<char> into) {
    const int fd = fdOf(id);
    if (fd < 0) return {Outcome::Failed, 0};
    return moved(::recv(fd, into.data(), into.size(), MSG_PEEK | MSG_DONTWAIT));
}

size_t SystemIO::Unread(ConnId id) {
    int n = 0;
    const int fd = fdOf(id);
    if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0) return 0;
    return static_cast<size_t>(std::max(n, 0));
}

Moved SystemIO::Write(ConnId id, std::string_view bytes) {
    const int fd = fdOf(id);
    if (fd < 0) return {Outcome::Failed, 0};
    if (!quick_[id]) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        quick_[id] = true;
    }
    Moved m = moved(::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL));
    return m.outcome == Outcome::End ? Moved{Outcome::WouldBlock, 0} : m;
}

void SystemIO::Shut(ConnId id) {
    if (int fd = fdOf(id); fd >= 0) ::shutdown(fd, SHUT_WR);
}

void SystemIO::Close(ConnId id) {
    conns_.erase(id);  // closing the socket also leaves the epoll set
    quick_.erase(id);
}

// ---- time ---------------------------------------------------------------------------------------

Time SystemIO::Now() { return net::Clock::now(); }

Woken SystemIO::Wait(Time due) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Now());
    const int timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
    epoll_event evs[kMaxEvents];
    int n = epoll_wait(ep_.fd(), evs, kMaxEvents, timeout);
    ready_.clear();
    Woken w;
    for (int i = 0; i < n; ++i) {
        const uint64_t tag = evs[i].data.u64;
        const uint32_t e = evs[i].events;
        if (tag == kWakeTag) {
            uint64_t v;
            [[maybe_unused]] auto r = ::read(waker_->fd_.fd(), &v, sizeof v);
            w.wake = true;
        } else if (tag == kListenerTag) {
            w.backlog = true;
        } else {
            Ready r;
            r.id = tag;
            r.readable = e & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);
            r.ended = e & (EPOLLRDHUP | EPOLLHUP | EPOLLERR);
            r.writable = e & EPOLLOUT;
            ready_.push_back(r);
        }
    }
    w.ready = ready_;
    return w;
}

// ---- listening ----------------------------------------------------------------------------------

namespace {

// listenOn binds a new socket to the address and listens; 0, or the error code.
int listenOn(net::Socket& ln, const sockaddr* addr, socklen_t len) {
    // A stop and start on the same port must not trip over connections still closing.
    int one = 1;
    setsockopt(ln.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // What a host has sent and the port has not read yet waits in the system's buffers: a modest
    // buffer for each connection (the accepted ones take the listener's) slows a host that the
    // port holds back sooner, and keeps what a stop owes it small.
    int buffer = kReceiveBuffer;
    setsockopt(ln.fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (::bind(ln.fd(), addr, len) != 0) return errno;
    if (::listen(ln.fd(), SOMAXCONN) != 0) return errno;
    return 0;
}

// bothFamilies: a socket on IPv6's every interface that takes IPv4 hosts too, whatever the
// system's default; none where the system has no IPv6.
net::Socket bothFamilies() {
    net::Socket s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    int off = 0;
    if (s && setsockopt(s.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) s.reset();
    return s;
}

}  // namespace

Result<net::Socket> Listen(std::string_view address) {
    auto listenError = [&](int code) {
        return fail(zpl::base::Error(format("listen on %s: %s", address, net::errnoText(code)),
                                     code == EADDRINUSE ? ErrKind::AddressInUse : ErrKind::None));
    };
    auto hp = net::splitHostPort(address);
    if (!hp) return fail(zpl::base::errorf("listen on %s: %w", address, hp.error()));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int g = getaddrinfo(hp->first.empty() ? nullptr : hp->first.c_str(), hp->second.c_str(), &hints, &res);
    if (g != 0) return fail(format("listen on %s: %s", address, gai_strerror(g)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(res, freeaddrinfo);
    net::Socket ln;
    const sockaddr* at = res->ai_addr;
    socklen_t atLen = res->ai_addrlen;
    sockaddr_in v4{};
    const bool everyInterface = res->ai_family == AF_INET6 &&
                                IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(at)->sin6_addr);
    if (everyInterface) {
        ln = bothFamilies();
        if (!ln) {
            // Without IPv6 every interface is every IPv4 one: what other computers can reach.
            v4.sin_family = AF_INET;
            v4.sin_port = reinterpret_cast<const sockaddr_in6*>(at)->sin6_port;
            v4.sin_addr.s_addr = htonl(INADDR_ANY);
            at = reinterpret_cast<const sockaddr*>(&v4);
            atLen = sizeof v4;
        }
    }
    if (!ln) ln = net::Socket(::socket(at->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!ln) return listenError(errno);
    if (int e = listenOn(ln, at, atLen); e != 0) return listenError(e);
    return ln;
}

}  // namespace ostrelle::printport
