#include "app/printport/loop.h"

#include <linux/filter.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "zpl/internal/base/format.h"

namespace ostrelle::printport {

using zpl::base::ErrKind;
using zpl::base::fail;
using zpl::base::format;

namespace {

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

Result<std::unique_ptr<Loop>> Loop::Open() {
    std::unique_ptr<Loop> l(new Loop());
    l->ep_ = net::Socket(::epoll_create1(EPOLL_CLOEXEC));
    if (!l->ep_) return fail(format("epoll: %s", net::errnoText(errno)));
    l->waker_ = std::make_shared<Waker>();
    l->waker_->fd_ = net::Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!l->waker_->fd_) return fail(format("eventfd: %s", net::errnoText(errno)));
    if (!l->Add(l->waker_->fd(), kWakeTag, EPOLLIN)) return fail(format("epoll: %s", net::errnoText(errno)));
    l->ready_.reserve(kMaxEvents);
    return l;
}

Loop::~Loop() {
    if (waker_) waker_->Close();
}

bool Loop::Add(int fd, uint64_t tag, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    return epoll_ctl(ep_.fd(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

void Loop::Modify(int fd, uint64_t tag, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(ep_.fd(), EPOLL_CTL_MOD, fd, &ev);
}

std::span<const Readiness> Loop::Wait(std::chrono::milliseconds timeout) {
    epoll_event evs[kMaxEvents];
    int n = epoll_wait(ep_.fd(), evs, kMaxEvents, static_cast<int>(timeout.count()));
    ready_.clear();
    for (int i = 0; i < n; ++i) {
        if (evs[i].data.u64 == kWakeTag) {
            uint64_t v;
            [[maybe_unused]] auto r = ::read(waker_->fd(), &v, sizeof v);
        }
        ready_.push_back({evs[i].data.u64, evs[i].events});
    }
    return ready_;
}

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
    net::Socket ln(::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, res->ai_protocol));
    if (!ln) return listenError(errno);
    // A stop and start on the same port must not trip over connections still closing.
    int one = 1;
    setsockopt(ln.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // What a host has sent and the port has not read yet waits in the system's buffers, and a stop
    // reads it all: a modest buffer for each connection (the accepted ones take the listener's)
    // slows a host that the port holds back sooner, and keeps that read short.
    int buffer = kReceiveBuffer;
    setsockopt(ln.fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (::bind(ln.fd(), res->ai_addr, res->ai_addrlen) != 0) return listenError(errno);
    if (::listen(ln.fd(), SOMAXCONN) != 0) return listenError(errno);
    return ln;
}

std::optional<Accepted> AcceptOne(int listener, int& err) {
    for (;;) {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            err = 0;
            return Accepted{net::Socket(fd), hostOf(ss), net::sockaddrText(reinterpret_cast<sockaddr*>(&ss), len)};
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        err = errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        return std::nullopt;
    }
}

void HoldBackNewHosts(int listener) {
    // Only a connection's first packet is dropped (SYN set, at byte 13 of the TCP header). The
    // rest must pass: the last packet of a handshake and the data after it come through the
    // listener's filter, and a host whose handshake was answered has already sent its job.
    sock_filter synOnly[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 13),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x02, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(synOnly)), synOnly};
    setsockopt(listener, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog);
}

}  // namespace ostrelle::printport
